// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-send over the radio, end to end: the real binary's AGW link to a
// real Direwolf modem, the audio to a second one, and a throwaway F6FBB
// behind it. What the BBS holds is read back with its own commands; what the
// modem was asked comes from the rig's recorder. Each case sends one or two
// messages, since a message takes some seconds on the air.
#include "radio_rig.hpp"

#include "send/throwaway_bbs.hpp"
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"
#include "traffic/blocks.hpp"
#include "send/outbox.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::send {
namespace {

using namespace std::chrono_literals;
using testing::fixture;
using testing::RadioRig;
using testing::StoredMessage;
using testing::TempFolder;
using testing::ThrowawayBbs;
using traffic::Block;
using Side = RadioRig::Side;
using From = RadioRig::From;

#define SKIP_WITHOUT_RIG()                                                                                            \
    if (auto why = ThrowawayBbs::why_not()) GTEST_SKIP() << *why;                                                     \
    if (auto why = RadioRig::why_not()) GTEST_SKIP() << *why

using Outcome = testing::ProgramRun;

/// The sender, run in `folder` with no terminal and no standard input, its output in files.
class Sender : public testing::StartedProgram {
public:
    Sender(const TempFolder& folder, const std::vector<std::string>& arguments)
        : StartedProgram(VELMORA_SEND_BINARY, folder.path(), arguments) {}
    void signal(int number) const { ::kill(pid(), number); }

    /// Waits for the end; a sender that hangs past `limit` is killed and the failure said.
    Outcome wait(std::chrono::seconds limit = 150s) { return StartedProgram::wait(limit); }
};

std::vector<std::string> radio_arguments(const RadioRig& rig, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{"--call", "N0CALL", "--log", "session.log"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.push_back(rig.bbs_address());
    return arguments;
}

std::string file_or_empty(const TempFolder& folder, const char* name) {
    return folder.exists(name) ? folder.read(name) : std::string();
}

std::string text_of(const Block& block) {
    std::string text;
    for (const std::string& line : block.text()) text += line + "\r\n";
    return text;
}

/// The BBS holds each block once under its BID, byte for byte.
void expect_held_once(const ThrowawayBbs& bbs, const std::vector<Block>& blocks) {
    std::vector<StoredMessage> held = bbs.messages();
    EXPECT_EQ(held.size(), blocks.size());
    for (const Block& block : blocks) {
        std::string bid = bid_of(block.bytes);
        SCOPED_TRACE("Bid " + bid);
        auto found = std::count_if(held.begin(), held.end(), [&](const StoredMessage& m) { return m.bid == bid; });
        ASSERT_EQ(found, 1);
        const StoredMessage& m = *std::find_if(held.begin(), held.end(), [&](auto& m) { return m.bid == bid; });
        EXPECT_EQ("ST " + m.to + " @ " + m.route, block.send_line());
        EXPECT_EQ(m.title, block.title());
        EXPECT_EQ(m.text, text_of(block));
    }
}

TEST(SendByRadio, StoredByteExactAndBooked) {
    SKIP_WITHOUT_RIG();
    ThrowawayBbs bbs;
    RadioRig rig({.bbs_port = bbs.port()});
    TempFolder station;
    const std::string traffic = fixture("dialogue/emergency.out");
    station.write("traffic.out", traffic);
    std::vector<Block> blocks = traffic::read_blocks(traffic).blocks;
    ASSERT_EQ(blocks.size(), 1u);

    Outcome run = Sender(station, radio_arguments(rig)).wait();
    EXPECT_EQ(run.status, 0) << run.out << run.err << rig.log();
    expect_held_once(bbs, blocks);
    EXPECT_EQ(file_or_empty(station, "sent.out"), traffic);
    EXPECT_EQ(file_or_empty(station, "traffic.out"), "");
}

} // namespace
} // namespace velmora::send
