// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-send over the radio, end to end: the real binary's AGW link to a
// real Direwolf modem, the audio to a second one, and a throwaway F6FBB
// behind it. What the BBS holds is read back with its own commands; what the
// modem was asked comes from the rig's recorder. Each case sends one or two
// messages, since a message takes some seconds on the air.
#include "radio_rig.hpp"

#include "send/loopback_bbs.hpp"
#include "send/throwaway_bbs.hpp"
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"
#include "traffic/blocks.hpp"
#include "send/outbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <thread>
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

/// A message longer than a window of frames: twenty-five lines of five words.
std::string long_message() {
    std::string text;
    for (int line = 1; line <= 25; ++line)
        text += "LINE " + std::to_string(line) + " OF THE LONG TEXT\r\n";
    return "ST 62702 @ NTSIL\r\nDECATUR IL 217-555-0101\r\n\r\nNR 13 R HXG N0CALL 125 ANYTOWN IL FEB 07\r\n\r\n"
           "JANE ROE\r\n42 ELM ST\r\nDECATUR IL 62521\r\n217-555-0101 BT\r\n\r\n" +
           text + "BT JOHN AR\r\n\r\n/EX\r\n";
}

traffic::TrafficContents put_traffic(const TempFolder& station, const std::string& traffic) {
    station.write("traffic.out", traffic);
    return traffic::read_blocks(station.read("traffic.out"));
}

std::vector<RadioRig::Recorded> asked_by_sender(const RadioRig& rig) {
    std::vector<RadioRig::Recorded> asked = rig.recorded();
    std::erase_if(asked, [](const RadioRig::Recorded& r) { return r.from != From::sender; });
    return asked;
}

/// Waits (20 s at most) until the sender has asked the modem for a frame of `kind`.
bool sender_asked(const RadioRig& rig, char kind) {
    for (int i = 0; i < 400; ++i) {
        for (const auto& r : asked_by_sender(rig))
            if (r.frame.kind == kind) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

/// What the sender asked of the modem once the recorder has passed on `count` frames of it (20 s at most):
/// the sender's exit comes before the recorder's thread has read its last frames off the socket.
std::vector<RadioRig::Recorded> asked_by_sender(const RadioRig& rig, std::size_t count) {
    std::vector<RadioRig::Recorded> asked = asked_by_sender(rig);
    for (int i = 0; i < 400 && asked.size() < count; ++i) {
        std::this_thread::sleep_for(50ms);
        asked = asked_by_sender(rig);
    }
    return asked;
}

TEST(SendByRadio, StoredByteExactAndBookedInFramesOfThePacketLengthWithinTheWindow) {
    SKIP_WITHOUT_RIG();
    ThrowawayBbs bbs;
    RadioRig rig({.bbs_port = bbs.port()});
    TempFolder station;
    const std::string traffic = fixture("dialogue/emergency.out") + long_message();
    const traffic::TrafficContents reading = put_traffic(station, traffic);
    const std::vector<Block>& blocks = reading.blocks;
    ASSERT_EQ(blocks.size(), 2u);

    Outcome run = Sender(station, radio_arguments(rig)).wait();
    EXPECT_EQ(run.status, 0) << run.out << run.err << rig.log();
    expect_held_once(bbs, blocks);
    EXPECT_EQ(file_or_empty(station, "sent.out"), traffic);
    EXPECT_EQ(file_or_empty(station, "traffic.out"), "");
    EXPECT_NE(file_or_empty(station, "session.log").find("modem: *** CONNECTED With Station N0BBS-1"),
              std::string::npos);

    // The last thing asked is the call taken back; wait for the recorder to have passed it on.
    EXPECT_TRUE(sender_asked(rig, 'x')) << rig.log();
    // What the modem was asked: data in frames of 128 bytes at most, never more than 4 of them beyond what the
    // modem last said was unacknowledged, and the call taken back at the end.
    std::size_t beyond = 0, most = 0, data_frames = 0;
    for (const auto& r : rig.recorded()) {
        if (r.from == From::modem && r.frame.kind == 'Y' && r.frame.data.size() == 4)
            beyond = static_cast<unsigned char>(r.frame.data[0]);
        if (r.from == From::sender && r.frame.kind == 'D') {
            ++data_frames;
            EXPECT_LE(r.frame.data.size(), 128u);
            most = std::max(most, ++beyond);
        }
    }
    EXPECT_GT(data_frames, 4u);
    EXPECT_LE(most, 4u);
    auto asked = asked_by_sender(rig);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front().frame.kind, 'X');
    EXPECT_EQ(asked.back().frame.kind, 'x');
}

struct Impairment {
    const char* name;
    Side armed_by; // whose words arm it
    const char* words;
    Side falls_on;
    bool cut; // a frame cut, else a whole transmission dropped
};

void PrintTo(const Impairment& c, std::ostream* os) { *os << c.name; }

class SendByRadioImpaired : public ::testing::TestWithParam<Impairment> {};

TEST_P(SendByRadioImpaired, IsRecoveredAndTheMessageStoredOnce) {
    SKIP_WITHOUT_RIG();
    const auto& c = GetParam();
    ThrowawayBbs bbs;
    RadioRig rig({.bbs_port = bbs.port()});
    rig.when_said(c.armed_by, c.words, [&rig, c] {
        if (c.cut) rig.cut_next_frame(c.falls_on);
        else rig.drop_next_transmission(c.falls_on);
    });
    TempFolder station;
    const std::string traffic = fixture("dialogue/emergency.out");
    const traffic::TrafficContents reading = put_traffic(station, traffic);
    const std::vector<Block>& blocks = reading.blocks;

    Outcome run = Sender(station, radio_arguments(rig)).wait();
    EXPECT_EQ(run.status, 0) << run.out << run.err << rig.log();
    EXPECT_EQ(rig.drops_done() + rig.cuts_done(), 1) << rig.log();
    expect_held_once(bbs, blocks);
    EXPECT_EQ(file_or_empty(station, "sent.out"), traffic);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendByRadioImpaired,
    ::testing::Values(
        // The title prompt goes unheard: the BBS's modem sends it again.
        Impairment{"bbs_transmission_dropped", Side::bbs, "Enter the title", Side::bbs, false},
        // The sender's text goes unheard: its modem sends it again.
        Impairment{"sender_transmission_dropped", Side::bbs, "Enter the text", Side::sender, false},
        // One frame of the welcome, which takes several, is lost: only it is sent again.
        Impairment{"welcome_frame_cut", Side::sender, "N0CALL\r\n", Side::bbs, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SendByRadio, AFadeLongerThanTheRetriesIsALinkFailureAndTheRunAgainDelivers) {
    SKIP_WITHOUT_RIG();
    ThrowawayBbs bbs;
    // Three retries two seconds apart, and more for the frames' own time on the air, end within some 12 s.
    RadioRig rig({.bbs_port = bbs.port(), .retries = 3});
    // Falls on the acknowledgement of the title, before the BBS has anything of the text.
    rig.when_said(Side::sender, "SPRINGFIELD IL 217-555-0100\r\n", [&rig] { rig.fade(20s); });
    TempFolder station;
    const std::string traffic = fixture("dialogue/emergency.out");
    const traffic::TrafficContents reading = put_traffic(station, traffic);
    const std::vector<Block>& blocks = reading.blocks;

    Outcome faded = Sender(station, radio_arguments(rig)).wait();
    EXPECT_EQ(faded.status, 2) << faded.out << faded.err << rig.log();
    EXPECT_NE(faded.out.find("1/1 NR 12 ST 62701 @ NTSIL ... not confirmed, the link failed: retry-out: N0BBS-1 "
                             "stopped answering"),
              std::string::npos)
        << faded.out << rig.log();
    EXPECT_NE(file_or_empty(station, "session.log").find("the link to the BBS failed: retry-out"), std::string::npos);
    EXPECT_EQ(station.read("traffic.out"), traffic);
    EXPECT_EQ(file_or_empty(station, "sent.out"), "");
    EXPECT_EQ(rig.fades_done(), 1);

    rig.wait_for_fade_end();
    EXPECT_TRUE(bbs.messages().empty());
    Outcome again = Sender(station, radio_arguments(rig)).wait();
    EXPECT_EQ(again.status, 0) << again.out << again.err << rig.log();
    expect_held_once(bbs, blocks);
    EXPECT_EQ(file_or_empty(station, "sent.out"), traffic);
    EXPECT_EQ(file_or_empty(station, "traffic.out"), "");
}

TEST(SendByRadio, TheDigipeatersAndTheRadioPortGoToTheModemAsGiven) {
    SKIP_WITHOUT_RIG();
    ThrowawayBbs bbs;
    RadioRig rig({.bbs_port = bbs.port()});
    TempFolder station;
    const std::string traffic = fixture("dialogue/emergency.out");
    put_traffic(station, traffic);

    // No digipeater answers on this channel: once the modem was asked, the operator stops the run.
    {
        Sender sender(station, radio_arguments(rig, {"--via", "N0DIG,WIDE2-1", "--radio-port", "1"}));
        ASSERT_TRUE(sender_asked(rig, 'v')) << rig.log();
        sender.signal(SIGTERM);
        Outcome stopped = sender.wait();
        EXPECT_EQ(stopped.status, 128 + SIGTERM) << stopped.out << stopped.err;
    }
    auto asked = asked_by_sender(rig, 4);
    std::string kinds;
    for (const auto& r : asked) kinds += r.frame.kind;
    EXPECT_EQ(kinds, "Xvdx") << rig.log();
    for (const auto& r : asked) EXPECT_EQ(r.frame.port, 0) << r.frame.kind;
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[1].frame.from, "N0CALL");
    EXPECT_EQ(asked[1].frame.to, "N0BBS-1");
    EXPECT_EQ(asked[1].frame.data, std::string("\2N0DIG\0\0\0\0\0WIDE2-1\0\0\0", 21));

    // This modem has one radio port: asked for the second, it refuses, and the run ends at once.
    Outcome refused = Sender(station, radio_arguments(rig, {"--radio-port", "2"})).wait();
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("would not register N0CALL on radio port 2"), std::string::npos) << refused.err;
    asked = asked_by_sender(rig, 5);
    ASSERT_EQ(asked.size(), 5u);
    EXPECT_EQ(asked.back().frame.kind, 'X');
    EXPECT_EQ(asked.back().frame.port, 1);
    EXPECT_EQ(station.read("traffic.out"), traffic);
    EXPECT_EQ(file_or_empty(station, "sent.out"), "");
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

/// A and B are out of each other's range and both hear the digipeater: through it the message goes, without it
/// no link comes up. Short retries, so the case without the path ends within seconds.
struct ThroughTheDigipeater {
    const char* name;
    bool via; // --via N0DIG
};

void PrintTo(const ThroughTheDigipeater& c, std::ostream* os) { *os << c.name; }

class SendByRadioOutOfRange : public ::testing::TestWithParam<ThroughTheDigipeater> {};

TEST_P(SendByRadioOutOfRange, GoesThroughTheDigipeaterOnlyWhenAskedTo) {
    SKIP_WITHOUT_RIG();
    const auto& c = GetParam();
    ThrowawayBbs bbs;
    RadioRig rig({.bbs_port = bbs.port(), .retries = c.via ? 5 : 2, .digipeater = true, .direct_path = false});
    TempFolder station;
    const std::string traffic = fixture("dialogue/emergency.out");
    const traffic::TrafficContents reading = put_traffic(station, traffic);
    const std::vector<Block>& blocks = reading.blocks;
    std::vector<std::string> more;
    if (c.via) more = {"--via", RadioRig::digipeater_call};

    Outcome run = Sender(station, radio_arguments(rig, more)).wait(c.via ? 150s : 60s);
    const std::string heard_by_bbs = rig.modem_output(Side::bbs);
    if (c.via) {
        EXPECT_EQ(run.status, 0) << run.out << run.err << rig.log();
        expect_held_once(bbs, blocks);
        EXPECT_EQ(file_or_empty(station, "sent.out"), traffic);
        EXPECT_EQ(file_or_empty(station, "traffic.out"), "");
        // Every frame of ours the BBS's modem heard, and of its ours heard, came repeated by the digipeater, the
        // has-been-repeated mark set: none came direct.
        const std::string heard_by_sender = rig.modem_output(Side::sender);
        EXPECT_GT(occurrences(heard_by_bbs, "N0CALL>N0BBS-1,N0DIG*:"), 5u) << rig.log();
        EXPECT_EQ(occurrences(heard_by_bbs, "N0CALL>N0BBS-1"), occurrences(heard_by_bbs, "N0CALL>N0BBS-1,N0DIG*:"));
        EXPECT_GT(occurrences(heard_by_sender, "N0BBS-1>N0CALL,N0DIG*:"), 5u) << rig.log();
        EXPECT_EQ(occurrences(heard_by_sender, "N0BBS-1>N0CALL"),
                  occurrences(heard_by_sender, "N0BBS-1>N0CALL,N0DIG*:"));
    } else {
        EXPECT_EQ(run.status, 2) << run.out << run.err << rig.log();
        EXPECT_NE(run.err.find("retry-out: N0BBS-1 did not answer the connect request"), std::string::npos)
            << run.err << rig.log();
        EXPECT_TRUE(bbs.messages().empty());
        EXPECT_EQ(station.read("traffic.out"), traffic);
        EXPECT_EQ(file_or_empty(station, "sent.out"), "");
        // The BBS's modem heard nothing from ours: the digipeater heard the requests and left them alone.
        EXPECT_EQ(heard_by_bbs.find("N0CALL>N0BBS-1"), std::string::npos) << rig.log();
    }
    EXPECT_EQ(rig.bridged(), c.via ? 1 : 0) << rig.log();
}

INSTANTIATE_TEST_SUITE_P(Cases, SendByRadioOutOfRange,
                         ::testing::Values(ThroughTheDigipeater{"via_the_digipeater_delivers", true},
                                           ThroughTheDigipeater{"without_it_no_link", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NoModem {
    const char* name;
    bool bbs_port; // the address names the BBS's telnet port, where no modem is
    const char* says;
};

void PrintTo(const NoModem& c, std::ostream* os) { *os << c.name; }

class SendByRadioNoModem : public ::testing::TestWithParam<NoModem> {};

TEST_P(SendByRadioNoModem, IsALinkFailureSaidAtOnce) {
    if (auto why = ThrowawayBbs::why_not()) GTEST_SKIP() << *why;
    const auto& c = GetParam();
    ThrowawayBbs bbs;
    std::uint16_t port = bbs.port();
    if (!c.bbs_port) {
        testing::LoopbackListener nobody;
        port = nobody.port();
    }
    TempFolder station;
    const std::string traffic = fixture("dialogue/emergency.out");
    put_traffic(station, traffic);
    Outcome run = Sender(station, {"--call", "N0CALL", "agw::" + std::to_string(port) + "/N0BBS-1"}).wait(30s);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("velmora-send: no link to the BBS N0BBS-1 by radio (modem 127.0.0.1:" + std::to_string(port) +
                           ", radio port 1): "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(station.read("traffic.out"), traffic);
}

INSTANTIATE_TEST_SUITE_P(Cases, SendByRadioNoModem,
                         ::testing::Values(NoModem{"nothing_listens", false, "no AGW modem: cannot connect to 127.0.0.1:"},
                                           NoModem{"a_telnet_bbs", true, "this is no AGW modem"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::send
