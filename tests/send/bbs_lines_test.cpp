// SPDX-License-Identifier: GPL-3.0-or-later
// The line layer under the dialogue: the three line ends a BBS on a radio link
// uses, however the reads cut them; the bounds; an answer that is whole before
// the bytes after it; the telnet rules against a peer that floods option
// requests and never reads (a real TCP link on loopback); the password masked.
#include "send/lines.hpp"
#include "send/telnet.hpp"

#include "loopback_bbs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::send {
namespace {

using namespace std::chrono_literals;

struct Framing {
    const char* name;
    std::vector<std::string> reads; // as the link gives them
    std::vector<std::string> lines; // complete lines, normalized
    std::string tail;               // the line under way
};

void PrintTo(const Framing& c, std::ostream* os) { *os << c.name; }

class LineEnds : public ::testing::TestWithParam<Framing> {};

TEST_P(LineEnds, EachOfCrLfAndCrLfEndsALineOnce) {
    BbsLines lines;
    std::vector<std::string> seen;
    lines.on_line = [&](const std::string& line) { seen.push_back(line); };
    for (const auto& bytes : GetParam().reads) lines.take(bytes, {});
    EXPECT_EQ(seen, GetParam().lines);
    EXPECT_EQ(std::vector<std::string>(lines.lines().begin(), lines.lines().end()), GetParam().lines);
    EXPECT_EQ(lines.tail(), GetParam().tail);
}

INSTANTIATE_TEST_SUITE_P(
    BbsLines, LineEnds,
    ::testing::Values(Framing{"cr_lf", {"ONE\r\nTWO\r\nde N0BBS>"}, {"ONE", "TWO"}, "de N0BBS>"},
                      Framing{"cr", {"ONE\rTWO\r"}, {"ONE", "TWO"}, ""},
                      Framing{"lf", {"ONE\nTWO\n"}, {"ONE", "TWO"}, ""},
                      Framing{"mixed", {"ONE\rTWO\nTHREE\r\nFOUR"}, {"ONE", "TWO", "THREE"}, "FOUR"},
                      // The LF of a CR LF in the next read is the same line end, not an empty line.
                      Framing{"cr_lf_split", {"ONE\r", "\nTWO\r", "\n"}, {"ONE", "TWO"}, ""},
                      Framing{"lf_cr_is_two_ends", {"ONE\n\rTWO\n"}, {"ONE", "TWO"}, ""},
                      Framing{"empty_lines_left_out", {"\r\n\r\n\rONE\n\n"}, {"ONE"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BbsLines, ALineEndCompletedAfterOurLineIsNoNewByte) {
    BbsLines lines;
    lines.take("PROMPT >\r", {});
    lines.start_over();
    lines.take("\n", {});
    EXPECT_EQ(lines.fresh_bytes(), 0u);
    lines.take("\n", {});
    EXPECT_EQ(lines.fresh_bytes(), 1u);
}

TEST(BbsLines, WhatComesAfterAWholeAnswerIsNotTakenAsPartOfIt) {
    BbsLines lines;
    // The answer is whole at its prompt; the confirmation after it in the same read is kept apart.
    lines.take("Enter text :\r\n  Bid: M1  Size: 4 bytes\r\nPROMPT >\r\n", {},
               [&] { return !lines.lines().empty() && lines.lines().back() == "Enter text :"; });
    EXPECT_EQ(std::vector<std::string>(lines.lines().begin(), lines.lines().end()), std::vector<std::string>{"Enter text :"});
    EXPECT_EQ(lines.unread(), "  Bid: M1  Size: 4 bytes\r\nPROMPT >\r\n");
    // Nothing after the prompt but the LF of its CR LF: nothing unread.
    BbsLines quiet;
    quiet.take("Enter text :\r\n", {}, [] { return true; });
    EXPECT_EQ(quiet.unread(), "");
}

TEST(BbsLines, HoldsNoMoreThanItsBounds) {
    BbsLines lines;
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "LINE " + std::to_string(i) + "\r";
    lines.take(many, {});
    EXPECT_EQ(lines.buffered().lines, BbsLines::max_lines);
    EXPECT_EQ(lines.lines().back(), "LINE 999");
    EXPECT_NO_THROW(lines.take(std::string(BbsLines::max_line_bytes, 'A'), {}));
    EXPECT_THROW(lines.take("A", {}), LineTooLong);
}

TEST(TelnetRules, CommandsOutDataInAndEachOptionRefusedOnce) {
    TelnetRules telnet;
    EXPECT_EQ(telnet.decode("\xff\xfb\x03\xff\xfb\x01user:"), "user:");
    EXPECT_EQ(telnet.replies(), "\xff\xfe\x03\xff\xfe\x01");
    telnet.replies().clear();
    // IAC IAC is a 0xFF; CR NUL a CR; a subnegotiation is no data; a command may be cut between reads.
    EXPECT_EQ(telnet.decode("A\xff\xff" "B\r"), "A\xff" "B\r");
    EXPECT_EQ(telnet.decode(std::string("\0C", 2)), "C");
    EXPECT_EQ(telnet.decode("\xff\xfa\x18\x01\xff\xf0" "D\xff"), "D");
    EXPECT_EQ(telnet.decode("\xfd\x18" "E"), "E");
    EXPECT_EQ(telnet.replies(), "\xff\xfc\x18");
    EXPECT_EQ(TelnetRules::encode("\xff" "A"), "\xff\xff" "A");

    // A flood of every request, many times over: what we owe is bounded by the options, not by the flood.
    TelnetRules flooded;
    std::string flood;
    for (int round = 0; round < 200; ++round)
        for (int option = 0; option < 256; ++option)
            for (char verb : {'\xfd', '\xfb', '\xfe', '\xfc'}) flood += {'\xff', verb, static_cast<char>(option)};
    EXPECT_EQ(flooded.decode(flood), "");
    EXPECT_EQ(flooded.replies().size(), 2u * 256u * 3u);
}

// A peer on a real loopback TCP link that floods option requests and never reads what we send: each receive
// ends in its own time, and what the link owes the peer stays bounded, however long the flood goes on.
TEST(TelnetRules, AFloodingPeerThatNeverReadsEndsEachWaitInTime) {
    testing::LoopbackListener listener;
    testing::TelnetFlood flood(listener, '\xfd');
    {
        auto link = open_telnet("127.0.0.1", listener.port(), 5s);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(link->receive(200ms), "");
        // Ours never goes, the peer never reading: the send times out instead of waiting for ever.
        EXPECT_THROW(
            {
                for (int i = 0; i < 10000; ++i) link->send(std::string(4096, 'X'), 200ms);
            },
            LinkError);
    }
}

TEST(MaskedLog, ThePasswordNeverReachesTheLogWhereverTheBytesAreCut) {
    std::string logged;
    {
        MaskedLog log([&](char direction, std::string_view bytes) { logged += std::string(1, direction) + std::string(bytes); });
        log.add('<', "Password : ");
        log.hide("S3CRET");
        log.add('>', "S3CRET\r\n");
        log.add('<', "S3");
        log.add('<', "CRET ok\r\n");
        log.add('<', "S3C");
    }
    EXPECT_EQ(logged.find("S3CRET"), std::string::npos) << logged;
    EXPECT_NE(logged.find("<******** ok"), std::string::npos) << logged;
    MaskedLog log({});
    log.hide("S3CRET");
    EXPECT_EQ(log.masked("it said: S3CRET Checking"), "it said: ******** Checking");
}

} // namespace
} // namespace velmora::send
