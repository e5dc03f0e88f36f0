// SPDX-License-Identifier: GPL-3.0-or-later
// The real velmora-send against a real F6FBB on loopback: what the BBS holds
// afterwards (read back with its own list and read commands, the text from its
// message files), and what traffic.out and sent.out hold. Where F6FBB cannot be
// made to show a case (a miscounted size), a loopback BBS answers as it would. The sender is killed
// at each step of a message by a relay between it and the BBS that watches the
// bytes, and run again.
#include "send/bbs_session.hpp"
#include "send/outbox.hpp"
#include "traffic/blocks.hpp"

#include "support/program_run.hpp"
#include "support/temp_folder.hpp"
#include "killing_relay.hpp"
#include "loopback_bbs.hpp"
#include "throwaway_bbs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora::send {
namespace {

using namespace std::chrono_literals;
using testing::fixture;
using testing::KillingRelay;
using testing::LoopbackListener;
using testing::StoredMessage;
using testing::TempFolder;
using testing::ThrowawayBbs;
using traffic::Block;

#define SKIP_WITHOUT_FBB()                                                                                            \
    if (auto why = ThrowawayBbs::why_not()) GTEST_SKIP() << *why

using Outcome = testing::ProgramRun;

/// The sender, started in `folder` with no terminal and no standard input.
class Sender : public testing::StartedProgram {
public:
    Sender(const TempFolder& folder, const std::vector<std::string>& arguments)
        : StartedProgram(VELMORA_SEND_BINARY, folder.path(), arguments) {}
};

Outcome send_to(const TempFolder& folder, const std::string& where) {
    return Sender(folder, {"--call", "N0CALL", "--timeout", "20", where}).wait();
}

std::string address(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

/// The blocks read from `bytes`, with the copy of the bytes they point into.
traffic::TrafficContents contents_of(const std::string& bytes) { return traffic::read_blocks(bytes); }

/// Writes `traffic` as the station's traffic.out; its blocks.
traffic::TrafficContents put_traffic(const TempFolder& station, const std::string& traffic) {
    station.write("traffic.out", traffic);
    return contents_of(traffic);
}

/// What the BBS must hold for a block: its text, the lines after the title up to "/EX", each with CR LF.
std::string text_of(const Block& block) {
    std::string text;
    for (const std::string& line : block.text()) text += line + "\r\n";
    return text;
}

/// "NR 12 ST 62701 @ NTSIL", as the progress line names a block.
std::string message_of(const Block& block) { return "NR " + std::string(block.number()) + " " + block.send_line(); }

/// The title line with the line end before it, as the relay watches for it: then the BBS holds the title.
std::string title_line(const Block& block) {
    // Appended in steps: "\n" + title() trips gcc 12's -Wrestrict in a Release build.
    std::string line = "\n";
    line += block.title();
    line += "\r\n";
    return line;
}

std::string file_or_empty(const TempFolder& folder, const char* name) {
    return folder.exists(name) ? folder.read(name) : std::string();
}

/// Each block is held by the BBS exactly once, under its BID, to its destination, byte for byte.
void expect_held_once(const ThrowawayBbs& bbs, const std::vector<Block>& blocks) {
    std::map<std::string, std::vector<StoredMessage>> by_bid;
    for (auto& m : bbs.messages()) by_bid[m.bid].push_back(m);
    for (const Block& block : blocks) {
        std::string bid = bid_of(block.bytes);
        SCOPED_TRACE("block " + block.send_line() + " Bid " + bid);
        ASSERT_EQ(by_bid[bid].size(), 1u);
        const StoredMessage& m = by_bid[bid].front();
        EXPECT_EQ("ST " + m.to + " @ " + m.route, block.send_line());
        EXPECT_EQ(m.title, block.title());
        EXPECT_EQ(m.text, text_of(block));
    }
}

/// Every block either file holds, once: a block the BBS confirmed is in sent.out at
/// once and leaves traffic.out when the run ends, so a kill can leave it in both.
std::vector<std::string> all_blocks(const TempFolder& folder) {
    std::vector<std::string> bytes;
    for (const char* name : {"traffic.out", "sent.out"})
        for (const Block& b : contents_of(file_or_empty(folder, name)).blocks) bytes.emplace_back(b.bytes);
    std::sort(bytes.begin(), bytes.end());
    bytes.erase(std::unique(bytes.begin(), bytes.end()), bytes.end());
    return bytes;
}

std::vector<std::string> sorted_bytes(const std::vector<Block>& blocks) {
    std::vector<std::string> bytes;
    for (const Block& b : blocks) bytes.emplace_back(b.bytes);
    std::sort(bytes.begin(), bytes.end());
    return bytes;
}

// The composer's blocks: the three of the block reader's good file, and a ZIP+4, a Canadian postal code
// and an EMERGENCY precedence as the composer now writes them.
std::string composer_traffic() {
    return fixture("blocks/good.out") + fixture("dialogue/zip_plus_four.out") + fixture("dialogue/canadian_code.out") +
           fixture("dialogue/emergency.out");
}

TEST(SendToFbb, EveryBlockOnceAndTheOneTheBbsHoldsIsNotRunAgain) {
    SKIP_WITHOUT_FBB();
    ThrowawayBbs bbs;
    TempFolder station;
    const std::string traffic = composer_traffic();
    const traffic::TrafficContents reading = put_traffic(station, traffic);
    const std::vector<Block>& blocks = reading.blocks;
    ASSERT_EQ(blocks.size(), 6u);

    // The BBS already holds the third block's BID, with other words: its send line is refused as a
    // duplicate, and none of the block's own lines may reach the BBS.
    const Block& held = blocks[2];
    {
        auto link = open_telnet("127.0.0.1", bbs.port(), 5s);
        BbsSession session(*link, {.call = "N0XYZ", .password = {}, .timeout = 10s, .log = {}, .name = {}, .settle = 400ms});
        session.log_in();
        ASSERT_EQ(session.send(OutgoingMessage::of(held.send_line(), bid_of(held.bytes), "HELD BEFORE", {"AN EARLIER COPY"})).result,
                  Delivery::Result::stored);
        session.log_out();
    }

    Outcome run = send_to(station, address(bbs.port()));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("3/6 NR -5 ST 62701 @ NTSIL ... the BBS already holds it, Bid " + bid_of(held.bytes)),
              std::string::npos)
        << run.out;
    for (std::size_t i : {0u, 1u, 3u, 4u, 5u})
        EXPECT_NE(run.out.find(std::to_string(i + 1) + "/6 NR " + std::string(blocks[i].number()) + " " + blocks[i].send_line() +
                               " ... stored, Bid " + bid_of(blocks[i].bytes)),
                  std::string::npos)
            << run.out;

    std::vector<Block> sent_here = blocks;
    sent_here.erase(sent_here.begin() + 2);
    expect_held_once(bbs, sent_here);
    auto messages = bbs.messages();
    auto earlier = std::find_if(messages.begin(), messages.end(), [&](auto& m) { return m.bid == bid_of(held.bytes); });
    ASSERT_NE(earlier, messages.end());
    EXPECT_EQ(earlier->title, "HELD BEFORE");
    EXPECT_EQ(earlier->text, "AN EARLIER COPY\r\n");
    EXPECT_EQ(messages.size(), 6u);

    // Every block delivered: sent.out holds the whole file in order, traffic.out nothing.
    EXPECT_EQ(station.read("sent.out"), traffic);
    EXPECT_EQ(contents_of(file_or_empty(station, "traffic.out")).blocks.size(), 0u);
    EXPECT_EQ(file_or_empty(station, "traffic.out"), "");

    // Sent again, nothing goes: the BBS keeps what it has.
    Outcome again = send_to(station, address(bbs.port()));
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(bbs.messages().size(), 6u);
}

// A BBS that lets the caller read but not send refuses every send line. A title "B" run as a command
// would log off, so the next block would never be tried.
TEST(SendToFbb, RefusedBlocksAreKeptAndNoneOfTheirLinesRun) {
    SKIP_WITHOUT_FBB();
    ThrowawayBbs bbs({.read_only = true});
    TempFolder station;
    const std::string traffic = "ST 62701 @ NTSIL\r\nB\r\n\r\nNR 1 R HXG N0CALL 2 ANYTOWN IL FEB 07\r\n\r\n"
                                "JOHN DOE\r\nK 101\r\nBT\r\nB\r\n/EX\r\n" +
                                fixture("blocks/good.out");
    station.write("traffic.out", traffic);
    ASSERT_EQ(contents_of(traffic).blocks.size(), 4u);

    Outcome run = send_to(station, address(bbs.port()));
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    for (int i = 1; i <= 4; ++i)
        EXPECT_NE(run.out.find(std::to_string(i) + "/4 "), std::string::npos) << run.out;
    std::size_t refusals = 0;
    for (std::size_t at = 0; (at = run.out.find("refused: *** Error : read-only mode Message to SYSOP only !", at)) !=
                             std::string::npos;
         ++at)
        ++refusals;
    EXPECT_EQ(refusals, 4u) << run.out;
    EXPECT_EQ(station.read("traffic.out"), traffic);
    EXPECT_EQ(file_or_empty(station, "sent.out"), "");
    EXPECT_EQ(bbs.messages().size(), 0u);
}

TEST(SendToFbb, ConnectCommandIsTheLink) {
    SKIP_WITHOUT_FBB();
    ThrowawayBbs bbs;
    TempFolder station;
    const std::string traffic =
        fixture("dialogue/zip_plus_four.out") + fixture("dialogue/canadian_code.out") + fixture("dialogue/emergency.out");
    station.write("traffic.out", traffic);
    Outcome run = send_to(station, "--connect=" + std::string(VELMORA_TCP_RELAY) + " 127.0.0.1 " +
                                       std::to_string(bbs.port()));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const traffic::TrafficContents reading = contents_of(traffic);
    const std::vector<Block>& blocks = reading.blocks;
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].send_line(), "ST 62701 @ NTSIL");
    EXPECT_EQ(blocks[1].send_line(), "ST K1A0B1 @ NTSON");
    expect_held_once(bbs, blocks);
    EXPECT_EQ(bbs.messages().size(), 3u);
    EXPECT_EQ(station.read("sent.out"), traffic);
    EXPECT_EQ(file_or_empty(station, "traffic.out"), "");
}

// F6FBB keeps 60 characters of a title: the dry run and the run's report say so, and the BBS holds the 60.
TEST(SendToFbb, ATitleOverSixtyIsWarnedAboutBeforeAndAfter) {
    SKIP_WITHOUT_FBB();
    ThrowawayBbs bbs;
    TempFolder station;
    std::string traffic = fixture("dialogue/zip_plus_four.out");
    const std::string title = "SPRINGFIELD IL 217-555-0100 ARRIVING TUESDAY NOON AT THE STATION";
    std::size_t begin = traffic.find("\r\n") + 2;
    traffic.replace(begin, traffic.find("\r\n", begin) - begin, title);
    const traffic::TrafficContents reading = put_traffic(station, traffic);
    const std::vector<Block>& blocks = reading.blocks;
    ASSERT_EQ(blocks.size(), 1u);
    const std::string warning = "the title is " + std::to_string(title.size()) + " characters long; F6FBB keeps the "
                                "first 60";

    Outcome dry = Sender(station, {"--dry-run"}).wait();
    EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
    EXPECT_NE(dry.out.find("  warning, line 2 (NR " + std::string(blocks[0].number()) + " ST 62701 @ NTSIL): " + warning),
              std::string::npos)
        << dry.out;

    Outcome run = send_to(station, address(bbs.port()));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("stored, Bid " + bid_of(blocks[0].bytes) + "; warning: " + warning), std::string::npos)
        << run.out;
    auto held = bbs.messages();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].title, title.substr(0, 60));
}

/// A BBS on loopback that answers one message as F6FBB does, but confirms it with a size of its own: what
/// F6FBB cannot be made to do. It serves one caller and stops.
class MiscountingBbs {
public:
    MiscountingBbs() { thread_ = std::thread([this] { serve(); }); }
    ~MiscountingBbs() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return listener_.port(); }

private:
    /// Reads until `end` came (or the caller went); what came.
    std::string read_until(int fd, std::string_view end) const { return testing::read_until(fd, end, &stop_); }
    void say(int fd, std::string_view text) { (void)!::write(fd, text.data(), text.size()); }

    void serve() {
        pollfd p{listener_.fd(), POLLIN, 0};
        while (!stop_ && ::poll(&p, 1, 20) <= 0) {}
        if (stop_) return;
        int fd = listener_.accept();
        const std::string prompt = "(1) N0BBS BBS (H for help) >\r\n";
        say(fd, "\r\nN0BBS BBS. TELNET Access\r\n\r\nCallsign : ");
        read_until(fd, "\r\n");
        say(fd, "[FBB-7.0.11-AB1FHMRX$]\r\n" + prompt);
        std::string line = read_until(fd, "\r\n");
        std::string bid = line.substr(line.find('$') + 1, line.find("\r\n") - line.find('$') - 1);
        say(fd, "Enter the title for this message to 62701 : \r\n");
        read_until(fd, "\r\n");
        say(fd, "Enter the text for this message, end with Ctrl-Z or /EX on a blank line) : \r\n");
        read_until(fd, "/EX\r\n");
        say(fd, "  Bid: " + bid + "  Size: 3 bytes\r\n" + prompt);
        read_until(fd, "B\r\n");
        ::close(fd);
    }

    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A confirmation with our BID but another size than was sent: the BBS holds the message otherwise, so it is
// not booked, and the operator is told both figures and what to do.
TEST(SendToLoopbackBbs, StoredAlteredIsKeptWithBothFigures) {
    MiscountingBbs bbs;
    TempFolder station;
    const std::string traffic = fixture("dialogue/zip_plus_four.out");
    const traffic::TrafficContents reading = put_traffic(station, traffic);
    const std::vector<Block>& blocks = reading.blocks;
    ASSERT_EQ(blocks.size(), 1u);
    std::size_t size = 0;
    for (const auto& line : blocks[0].text()) size += line.size() + 1;

    Outcome run = send_to(station, address(bbs.port()));
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("stored altered: the BBS counts 3 bytes where " + std::to_string(size) +
                           " were sent (Bid: " + bid_of(blocks[0].bytes) + " Size: 3 bytes); kept: read it on the BBS"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(station.read("traffic.out"), traffic);
    EXPECT_EQ(file_or_empty(station, "sent.out"), "");
}

// A password file that is a FIFO with no writer is refused at once, not waited on; a log that cannot be
// written stops the run before any link is made.
TEST(SendBeforeAnyLink, FilesThatWouldHoldOrLoseTheRunAreRefusedFirst) {
    TempFolder station;
    station.write("traffic.out", fixture("dialogue/zip_plus_four.out"));
    std::string fifo = (station.path() / "password").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Outcome by_fifo = Sender(station, {"--call", "N0CALL", "--password-file", fifo, "127.0.0.1:9"}).wait();
    EXPECT_EQ(by_fifo.status, 64) << by_fifo.out << by_fifo.err;
    EXPECT_NE(by_fifo.err.find("the password file " + fifo + " is not a plain file"), std::string::npos) << by_fifo.err;

    std::string full = (station.path() / "full.log").string();
    ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
    Outcome by_log = Sender(station, {"--call", "N0CALL", "--log", full, "127.0.0.1:9"}).wait();
    EXPECT_EQ(by_log.status, 74) << by_log.out << by_log.err;
    EXPECT_NE(by_log.err.find("writing the log " + full), std::string::npos) << by_log.err;
    EXPECT_EQ(by_log.err.find("no link"), std::string::npos) << by_log.err;
    EXPECT_EQ(station.read("traffic.out"), fixture("dialogue/zip_plus_four.out"));
}

/// The sender run through `relay`, which is told whom to kill.
Outcome send_through(KillingRelay& relay, const TempFolder& station) {
    Sender sender(station, {"--call", "N0CALL", "--timeout", "20", address(relay.port())});
    relay.target(sender.pid());
    return sender.wait();
}

/// Sent again after a run that was cut short: each block is held by the BBS once, and sent.out holds the
/// whole file in order.
void expect_sent_again_whole(const ThrowawayBbs& bbs, const TempFolder& station, const std::string& traffic,
                             const std::vector<Block>& blocks) {
    Outcome again = send_to(station, address(bbs.port()));
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    expect_held_once(bbs, blocks);
    EXPECT_EQ(station.read("sent.out"), traffic);
}

struct KillStep {
    const char* name;
    bool towards_bbs;
    bool pass_first;
    /// What the relay waits for, given the second block.
    std::string (*pattern)(const Block& block);
};

void PrintTo(const KillStep& step, std::ostream* os) { *os << step.name; }

class SenderKilled : public ::testing::TestWithParam<KillStep> {};

TEST_P(SenderKilled, AtEachStepOfABlockNothingIsLostOrSentTwice) {
    SKIP_WITHOUT_FBB();
    const KillStep& step = GetParam();
    ThrowawayBbs bbs;
    TempFolder station;
    const std::string traffic = fixture("blocks/good.out");
    const traffic::TrafficContents reading = put_traffic(station, traffic);
    const std::vector<Block>& blocks = reading.blocks;
    ASSERT_EQ(blocks.size(), 3u);

    {
        KillingRelay relay(bbs.port(), step.towards_bbs, step.pattern(blocks[1]), step.pass_first);
        Outcome killed = send_through(relay, station);
        ASSERT_TRUE(relay.fired()) << killed.out << killed.err;
        EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    }
    // Whatever the moment, every block is in traffic.out or sent.out.
    EXPECT_EQ(all_blocks(station), sorted_bytes(blocks));
    // The first block was confirmed and booked before the kill.
    EXPECT_EQ(contents_of(file_or_empty(station, "sent.out")).blocks.size(), 1u);

    expect_sent_again_whole(bbs, station, traffic, blocks);
    EXPECT_EQ(bbs.messages().size(), 3u);
    EXPECT_EQ(file_or_empty(station, "traffic.out"), "");
}

// A signal (SIGTERM here; SIGINT and SIGHUP alike) while the BBS holds the second block's title:
// the run stops at once, and on its way out takes the block the BBS confirmed out of traffic.out.
TEST(SendToFbb, ASignalStopsTheRunAndTheBooksAreWrittenBack) {
    SKIP_WITHOUT_FBB();
    ThrowawayBbs bbs;
    TempFolder station;
    const std::string traffic = fixture("blocks/good.out");
    const traffic::TrafficContents reading = put_traffic(station, traffic);
    const std::vector<Block>& blocks = reading.blocks;
    ASSERT_EQ(blocks.size(), 3u);
    {
        KillingRelay relay(bbs.port(), true, title_line(blocks[1]), true, SIGTERM);
        Outcome stopped = send_through(relay, station);
        ASSERT_TRUE(relay.fired()) << stopped.out << stopped.err;
        EXPECT_EQ(stopped.status, 128 + SIGTERM) << stopped.out << stopped.err;
        EXPECT_NE(stopped.err.find("stopped by a signal"), std::string::npos) << stopped.err;
        EXPECT_NE(stopped.out.find("2/3 " + message_of(blocks[1]) + " ... not confirmed, stopped"), std::string::npos)
            << stopped.out;
    }
    EXPECT_EQ(station.read("sent.out"), std::string(blocks[0].bytes));
    EXPECT_EQ(station.read("traffic.out"), traffic.substr(blocks[0].bytes.size()));

    expect_sent_again_whole(bbs, station, traffic, blocks);
}

INSTANTIATE_TEST_SUITE_P(
    SendToFbb, SenderKilled,
    ::testing::Values(
        // The send line never reaches the BBS.
        KillStep{"before_the_send_line", true, false,
                 [](const Block& b) { return b.send_line() + " $" + bid_of(b.bytes) + "\r"; }},
        // The BBS has the title and waits for the text; the link drops and it drops the message.
        KillStep{"after_the_title", true, true, [](const Block& b) { return title_line(b); }},
        // The BBS stored it and confirms; the sender dies before it reads that, so it books nothing.
        KillStep{"after_ex_before_the_bookkeeping", false, false,
                 [](const Block& b) { return "Bid: " + bid_of(b.bytes); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::send
