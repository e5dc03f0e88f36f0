// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-send over the radio, end to end: the real binary's AGW link to a
// real Direwolf modem, the audio to a second one, and a throwaway F6FBB
// behind it. What the BBS holds is read back with its own commands; what the
// modem was asked comes from the rig's recorder. Each case sends one or two
// messages, since a message takes some seconds on the air.
#include "radio_rig.hpp"

#include "send/throwaway_bbs.hpp"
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

struct Outcome {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

/// The sender, run in `folder` with no terminal and no standard input, its output in files.
class Sender {
public:
    Sender(const TempFolder& folder, const std::vector<std::string>& arguments) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            if (::chdir(folder.path().c_str()) != 0) ::_exit(120);
            int in = ::open("/dev/null", O_RDONLY);
            int out = ::open((output_.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = ::open((output_.path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> argv{const_cast<char*>(VELMORA_SEND_BINARY)};
            for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(VELMORA_SEND_BINARY, argv.data());
            ::_exit(121);
        }
    }
    ~Sender() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void signal(int number) const { ::kill(pid_, number); }

    /// Waits for the end; a sender that hangs past `limit` is killed and the failure said.
    Outcome wait(std::chrono::seconds limit = 150s) {
        Outcome o;
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                o.err = "(killed: no end in time)\n";
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        pid_ = -1;
        o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        o.out = output_.read("out");
        o.err += output_.read("err");
        return o;
    }

private:
    TempFolder output_;
    pid_t pid_ = -1;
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
