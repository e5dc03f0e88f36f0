// SPDX-License-Identifier: GPL-3.0-or-later
// The real velmora-take against a real throwaway F6FBB: messages put there by
// another station (N1ABC) through its own login, taken by N0CALL, kept byte
// for byte in received.out, killed on the BBS; a rerun takes nothing. And the
// program killed (SIGKILL, or SIGTERM) at each step of a message by a relay
// between it and the BBS, or the BBS gone at a step: before the read ends,
// between keeping and the kill, during the kill; afterwards no message is both
// killed and not kept, and after a rerun each is kept exactly once and killed.
// And a disk too full for the first record: nothing kept, nothing killed.
#include "killing_relay.hpp"
#include "loopback_bbs.hpp"
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"
#include "take/listing.hpp"
#include "take/received.hpp"
#include "throwaway_bbs.hpp"

#include "send/bbs_session.hpp"
#include "send/link.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include <signal.h>
#include <sys/resource.h>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

#define SKIP_WITHOUT_FBB()                                                                                            \
    if (auto why = ThrowawayBbs::why_not()) GTEST_SKIP() << *why

/// velmora-take in `folder`, as every test starts a program (an environment of its own, no terminal, nothing
/// on standard input), the size of a file it writes limited to `file_size_limit`.
StartedProgram start_taker(const TempFolder& folder, const std::vector<std::string>& arguments,
                           rlim_t file_size_limit = RLIM_INFINITY) {
    return StartedProgram(VELMORA_TAKE_BINARY, folder.path(), arguments, {.file_size_limit = file_size_limit});
}

std::string address(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

ProgramRun take_from(const TempFolder& station, std::uint16_t port, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--call", "N0CALL", "--zip", "627", "--timeout", "20"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(address(port));
    return start_taker(station, args).wait();
}

struct Put {
    std::string send_line, bid, title;
    std::vector<std::string> text;
};

// Three for the station (one longer than F6FBB's page, one whose text ends in no empty line) and one for
// another state's ZIP.
const std::vector<Put> traffic = {
    {"ST 62701 @ NTSIL", "TK62701A", "SPRINGFIELD IL 217-555-0100",
     {"", "NR 101 R HXG N1ABC 6 PEORIA IL DEC 24", "", "JOHN DOE", "123 MAIN ST", "SPRINGFIELD IL 62701",
      "217-555-0100 BT", "", "HAPPY HOLIDAYS FROM ALL OF US", "BT JANE AR", ""}},
    {"ST 94105 @ NTSCA", "TK94105A", "SAN FRANCISCO CA 415-555-0199",
     {"NR 103 R N1ABC 4 PEORIA IL DEC 24", "ANN LEE", "9 MARKET ST", "SAN FRANCISCO CA 94105", "415-555-0199", "BT",
      "ALL WELL HERE LOVE", "BT", "TOM", ""}},
    {"ST 62702 @ NTSIL", "TK62702A", "SPRINGFIELD IL 217-555-0142",
     {"NR 102 P N1ABC 30 PEORIA IL DEC 24", "MARY SMITH", "45 OAK AVE", "SPRINGFIELD IL 62702", "217-555-0142", "BT",
      "ARRIVING", "TUESDAY", "NOON", "PLEASE", "MEET", "AT", "THE", "STATION", "NEAR", "THE", "OLD", "MILL", "BRING",
      "THE", "BLUE", "CAR", "AND", "TWO", "COATS", "IT", "WILL", "BE", "COLD", "LOVE", "TO", "ALL", "BT", "BOB", ""}},
    {"ST 62703 @ NTSIL", "TK62703A", "SPRINGFIELD IL 217-555-0177",
     {"NR 104 W N1ABC 7 PEORIA IL DEC 24", "PAUL JONES", "8 ELM ST", "SPRINGFIELD IL 62703", "217-555-0177", "BT",
      "CONGRATULATIONS ON YOUR NEW BABY GIRL STOP", "BT", "UNCLE ED AR"}},
};

std::string text_of(const Put& p) {
    std::string t;
    for (const auto& l : p.text) t += l + "\r\n";
    return t;
}

/// N1ABC puts the traffic on the BBS with its own login; the BBS's numbers for it, in order.
void put_traffic(const ThrowawayBbs& bbs) {
    auto link = send::open_telnet("127.0.0.1", bbs.port(), 5s);
    send::SessionOptions o;
    o.call = "N1ABC";
    o.timeout = 10s;
    send::BbsSession session(*link, o);
    session.log_in();
    for (const Put& p : traffic) {
        auto d = session.send(send::OutgoingMessage::of(p.send_line, p.bid, p.title, p.text));
        ASSERT_EQ(d.result, send::Delivery::Result::stored) << d.bbs_words;
    }
    session.log_out();
}

/// The T messages the BBS lists now, by their BIDs' ZIPs: what LT shows to N0CALL.
std::vector<std::string> listed(const ThrowawayBbs& bbs) {
    std::vector<std::string> lines;
    std::string said = bbs.talk("N0CALL", {"LT"});
    for (std::size_t at = 0; at < said.size();) {
        std::size_t end = said.find_first_of("\r\n", at);
        if (end == std::string::npos) end = said.size();
        lines.push_back(said.substr(at, end - at));
        at = end + 1;
    }
    std::vector<std::string> to;
    for (const auto& m : take::parse_listing(take::Kind::f6fbb, lines).messages) to.push_back(m.to);
    std::sort(to.begin(), to.end());
    return to;
}

/// received.out's records, by destination.
std::vector<std::string> kept_to(const TempFolder& station) {
    std::vector<std::string> to;
    if (!station.exists("received.out")) return to;
    for (const auto& k : take::parse_received(station.read("received.out")).kept) to.push_back(k.to);
    return to;
}

/// received.out with what differs from run to run (the port, the dates, the time taken) masked.
std::string masked(std::string bytes) {
    bytes = std::regex_replace(bytes, std::regex("127\\.0\\.0\\.1:[0-9]+"), "127.0.0.1:PORT");
    bytes = std::regex_replace(bytes, std::regex("Taken: [^\n]*"), "Taken: WHEN");
    bytes = std::regex_replace(bytes, std::regex("Date: [^\n]*"), "Date: WHEN");
    bytes = std::regex_replace(bytes, std::regex("[0-9]{4}/[0-9]{4}"), "MMDD/HHMM");
    bytes = std::regex_replace(bytes, std::regex("Number: [0-9]+"), "Number: N");
    bytes = std::regex_replace(bytes, std::regex("Listed: [0-9]+ "), "Listed: N ");
    return bytes;
}

TEST(TakeOnFbb, TakesThreeKeepsThemByteExactKillsThemAndARerunTakesNothing) {
    SKIP_WITHOUT_FBB();
    ThrowawayBbs bbs;
    put_traffic(bbs);
    TempFolder station;
    ProgramRun first = take_from(station, bbs.port());
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("Found 3 messages for this station: 3 kept in received.out and killed on the BBS."),
              std::string::npos)
        << first.out;
    const std::string kept = station.read("received.out");
    EXPECT_EQ(masked(kept), fixture("take/expected/fbb_live.out"));
    const auto records = take::parse_received(kept).kept;
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].text, text_of(traffic[0]));
    EXPECT_EQ(records[1].text, text_of(traffic[2]));
    EXPECT_EQ(records[2].text, text_of(traffic[3]));
    EXPECT_EQ(listed(bbs), std::vector<std::string>{"94105"});

    ProgramRun again = take_from(station, bbs.port());
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("Found 0 messages for this station"), std::string::npos) << again.out;
    EXPECT_EQ(station.read("received.out"), kept);
}

TEST(TakeOnFbb, ListTakesNothingAndKeepKillsNothingTheRunAfterKillsWithoutKeepingAgain) {
    SKIP_WITHOUT_FBB();
    ThrowawayBbs bbs;
    put_traffic(bbs);
    TempFolder station;
    TempFolder logs;
    const std::string log = (logs.path() / "session.log").string();
    ProgramRun list = take_from(station, bbs.port(), {"--list", "--log", log});
    EXPECT_EQ(list.status, 0) << list.out << list.err;
    EXPECT_NE(list.out.find("Would take 3 messages."), std::string::npos) << list.out;
    EXPECT_FALSE(station.exists("received.out"));
    // The log has the whole session: the login, the list command, and what the BBS listed.
    const std::string logged = logs.read("session.log");
    EXPECT_NE(logged.find("> N0CALL"), std::string::npos) << logged;
    EXPECT_NE(logged.find("> LT"), std::string::npos) << logged;
    EXPECT_NE(logged.find("62703 @NTSIL"), std::string::npos) << logged;

    ProgramRun keep = take_from(station, bbs.port(), {"--keep"});
    EXPECT_EQ(keep.status, 0) << keep.out << keep.err;
    EXPECT_EQ(kept_to(station), (std::vector<std::string>{"62701", "62702", "62703"}));
    EXPECT_EQ(listed(bbs), (std::vector<std::string>{"62701", "62702", "62703", "94105"}));
    const std::string kept = station.read("received.out");

    ProgramRun take = take_from(station, bbs.port());
    EXPECT_EQ(take.status, 0) << take.out << take.err;
    EXPECT_NE(take.out.find("3 received.out held already (3 killed now)"), std::string::npos) << take.out;
    EXPECT_EQ(station.read("received.out"), kept);
    EXPECT_EQ(listed(bbs), std::vector<std::string>{"94105"});
}

// With no --timeout, a step may take as long as the sender's default allows, not no time at all.
TEST(TakeOnFbb, WithoutATimeoutTheLoginWaitsForTheBbs) {
    SKIP_WITHOUT_FBB();
    ThrowawayBbs bbs;
    put_traffic(bbs);
    TempFolder station;
    ProgramRun list = start_taker(station, {"--call", "N0CALL", "--zip", "627", "--list", address(bbs.port())}).wait();
    EXPECT_EQ(list.status, 0) << list.out << list.err;
    EXPECT_EQ(list.err, "");
    EXPECT_NE(list.out.find("Would take 3 messages."), std::string::npos) << list.out;
}

TEST(TakeOnFbb, AListLongerThanAPageIsReadThroughItsPages) {
    SKIP_WITHOUT_FBB();
    ThrowawayBbs bbs;
    {
        auto link = send::open_telnet("127.0.0.1", bbs.port(), 5s);
        send::SessionOptions o;
        o.call = "N1ABC";
        o.timeout = 10s;
        send::BbsSession session(*link, o);
        session.log_in();
        for (int i = 0; i < 30; ++i) {
            const std::string zip = std::to_string(62700 + i);
            auto d = session.send(send::OutgoingMessage::of("ST " + zip + " @ NTSIL", "TKPAGE" + std::to_string(i),
                                                            "SPRINGFIELD " + zip, {"NR 1 R N1ABC 1 PEORIA IL DEC 24",
                                                            "X", "BT", "HELLO", "BT", "Y", ""}));
            ASSERT_EQ(d.result, send::Delivery::Result::stored) << d.bbs_words;
        }
        session.log_out();
    }
    TempFolder station;
    ProgramRun list = take_from(station, bbs.port(), {"--list"});
    EXPECT_EQ(list.status, 0) << list.out << list.err;
    EXPECT_NE(list.out.find("Would take 30 messages."), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("not understood"), std::string::npos) << list.out;
}

/// The BBS's number of the first message its list shows for `zip`; 0 when it lists none.
int first_listed(const ThrowawayBbs& bbs, const std::string& zip) {
    const std::string said = bbs.talk("N0CALL", {"L> " + zip});
    std::smatch m;
    if (!std::regex_search(said, m, std::regex("\n([0-9]+) +T"))) return 0;
    return std::stoi(m[1]);
}

TEST(TakeOnFbb, AKillTheBbsRefusesIsReportedAndTheMessageStaysKept) {
    SKIP_WITHOUT_FBB();
    ThrowawayBbs bbs;
    put_traffic(bbs);
    TempFolder station;
    const int first = first_listed(bbs, "62701");
    ASSERT_GT(first, 0);
    // Between velmora-take's read and its kill, the station that sent the message kills it itself.
    KillingRelay relay(bbs.port(), true, "K " + std::to_string(first) + "\r\n", false, 0);
    relay.instead([&] { (void)bbs.talk("N1ABC", {"K " + std::to_string(first)}); });
    ProgramRun refused =
        start_taker(station, {"--call", "N0CALL", "--zip", "62701", "--timeout", "20", address(relay.port())}).wait();
    ASSERT_TRUE(relay.fired());
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("kept, but the BBS refused the kill: *** Error : You cannot kill message #" +
                               std::to_string(first) + "."),
              std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find("Kept, but the BBS refused the kill: 1."), std::string::npos) << refused.out;
    EXPECT_EQ(kept_to(station), std::vector<std::string>{"62701"});
}

struct Step {
    const char* name;
    bool towards_bbs;
    const char* pattern; // %d: the BBS's number of the second message taken
    bool pass_first;
    // Right after the kill: whether the second message is kept, and whether the BBS still lists it.
    bool kept;
    bool listed;
    int signal = SIGKILL; // 0: the BBS goes instead (the relay closes the link)
    int status = 128 + SIGKILL;
};

const Step steps[] = {
    {"before_the_read_ends", false, "--- End of message#: %d", false, false, true},
    {"between_keeping_and_the_kill", true, "K %d\r\n", false, true, true},
    {"during_the_kill", true, "K %d\r\n", true, true, false},
    {"terminated_between_keeping_and_the_kill", true, "K %d\r\n", false, true, true, SIGTERM, 128 + SIGTERM},
    {"bbs_gone_before_the_read_ends", false, "--- End of message#: %d", false, false, true, 0, 2},
    {"bbs_gone_during_the_kill", true, "K %d\r\n", true, true, false, 0, 2},
};

void PrintTo(const Step& step, std::ostream* out) { *out << step.name; }

class KilledAtAStep : public ::testing::TestWithParam<Step> {};

TEST_P(KilledAtAStep, NoMessageIsBothKilledAndLostNoneIsKeptTwice) {
    SKIP_WITHOUT_FBB();
    const Step& step = GetParam();
    ThrowawayBbs bbs;
    put_traffic(bbs);
    TempFolder station;
    // The second message for the station is the third put: the BBS numbers what it holds, and files a notice
    // to its sysop for every message it cannot route, so its number is read off the list.
    const int second = first_listed(bbs, "62702");
    ASSERT_GT(second, 0);
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, step.pattern, second);
    {
        KillingRelay relay(bbs.port(), step.towards_bbs, pattern, step.pass_first, step.signal);
        StartedProgram taker =
            start_taker(station, {"--call", "N0CALL", "--zip", "627", "--timeout", "20", address(relay.port())});
        relay.target(taker.pid());
        ProgramRun killed = taker.wait();
        ASSERT_TRUE(relay.fired()) << killed.out << killed.err;
        EXPECT_EQ(killed.status, step.status) << killed.out << killed.err;
    }
    // The first message was taken whole before; the second as the step left it; the third not reached.
    std::vector<std::string> kept = kept_to(station);
    std::vector<std::string> expected_kept{"62701"};
    if (step.kept) expected_kept.push_back("62702");
    EXPECT_EQ(kept, expected_kept);
    std::vector<std::string> expected_listed;
    if (step.listed) expected_listed.push_back("62702");
    expected_listed.insert(expected_listed.end(), {"62703", "94105"});
    EXPECT_EQ(listed(bbs), expected_listed);

    ProgramRun rerun = take_from(station, bbs.port());
    EXPECT_EQ(rerun.status, 0) << rerun.out << rerun.err;
    EXPECT_EQ(kept_to(station), (std::vector<std::string>{"62701", "62702", "62703"})) << rerun.out;
    EXPECT_EQ(listed(bbs), std::vector<std::string>{"94105"}) << rerun.out;
}

TEST(TakeOnFbb, AFullDiskKeepsNothingAndKillsNothing) {
    SKIP_WITHOUT_FBB();
    ThrowawayBbs bbs;
    put_traffic(bbs);
    TempFolder station;
    // The first record is longer than the file may grow: the write fails, and is cut back.
    ProgramRun full =
        start_taker(station, {"--call", "N0CALL", "--zip", "627", "--timeout", "20", address(bbs.port())}, 300).wait();
    EXPECT_EQ(full.status, 74) << full.out << full.err;
    EXPECT_NE(full.out.find("not kept, not killed"), std::string::npos) << full.out;
    EXPECT_EQ(station.read("received.out"), "");
    EXPECT_EQ(listed(bbs), (std::vector<std::string>{"62701", "62702", "62703", "94105"}));
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledAtAStep, ::testing::ValuesIn(steps),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::testing
