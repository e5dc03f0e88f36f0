// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogue against a real F6FBB on loopback: what the session reports, and
// what the BBS then holds, read back with its own list and read commands.
// With VELMORA_RECORD_BBS=<folder> each session is also written there as a
// transcript; that is how tests/fixtures/bbs was made.
#include "send/bbs_session.hpp"

#include "scripted_link.hpp"
#include "throwaway_bbs.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <fstream>

namespace velmora::send {
namespace {

using namespace std::chrono_literals;
using testing::StoredMessage;
using testing::ThrowawayBbs;
using testing::Transcript;
using testing::message;
using testing::radiogram;

#define SKIP_WITHOUT_FBB()                                                                                            \
    if (auto why = ThrowawayBbs::why_not()) GTEST_SKIP() << *why

/// A session on a link to the BBS, its whole dialogue kept as a transcript.
struct Session {
    std::unique_ptr<Link> link;
    Transcript transcript;
    BbsSession session;
    std::string name;

    Session(const ThrowawayBbs& bbs, std::string recording, std::string call = "N0CALL")
        : link(open_telnet("127.0.0.1", bbs.port(), 5s)), session(*link, options(std::move(call))),
          name(std::move(recording)) {}
    ~Session() {
        if (const char* folder = std::getenv("VELMORA_RECORD_BBS"); folder && !name.empty())
            std::ofstream(std::string(folder) + "/" + name + ".txt", std::ios::binary)
                << "# Recorded from F6FBB 7.0.11 (Debian package fbb) on loopback telnet.\n"
                << transcript.format();
    }

    SessionOptions options(std::string call) {
        SessionOptions o;
        o.call = std::move(call);
        o.timeout = 10s;
        o.log = [this](char direction, std::string_view bytes) {
            auto& chunks = transcript.chunks;
            if (!chunks.empty() && chunks.back().direction == direction) chunks.back().bytes += bytes;
            else chunks.push_back({direction, std::string(bytes)});
        };
        return o;
    }
};

template <typename Lines>
std::string crlf_lines(const Lines& lines) {
    std::string out;
    for (const auto& l : lines) out.append(l).append("\r\n");
    return out;
}

TEST(BbsSessionOnFbb, StoresAMessageByteForByte) {
    SKIP_WITHOUT_FBB();
    ThrowawayBbs bbs;
    {
        Session s(bbs, "stored");
        s.session.log_in();
        auto delivery = s.session.send(message("T1A2B3C4D5E6", "SPRINGFIELD IL 217-555-0100", radiogram));
        EXPECT_EQ(delivery.result, Delivery::Result::stored);
        EXPECT_EQ(delivery.bbs_words, "Bid: T1A2B3C4D5E6 Size: 155 bytes");
        s.session.log_out();
    }
    auto held = bbs.messages();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].to, "62701");
    EXPECT_EQ(held[0].route, "NTSIL");
    EXPECT_EQ(held[0].from, "N0CALL");
    EXPECT_EQ(held[0].bid, "T1A2B3C4D5E6");
    EXPECT_EQ(held[0].title, "SPRINGFIELD IL 217-555-0100");
    EXPECT_EQ(held[0].text, crlf_lines(radiogram));
}

TEST(BbsSessionOnFbb, BytesTheTelnetLayerMustEscapeArriveWhole) {
    SKIP_WITHOUT_FBB();
    ThrowawayBbs bbs;
    // 0xFF is the telnet command byte; a lone one would eat the two bytes after it.
    // (F6FBB loses bytes after a 0xFF that opens a line, doubled or quadrupled, so no line here opens with one.)
    std::vector<std::string> text = {"CAF\x82 \xff\xff X", "A\xff" "BC", "  SPACED  ", "LAST"};
    {
        Session s(bbs, "");
        s.session.log_in();
        EXPECT_EQ(s.session.send(message("FF1", "TITLE \xff", text)).result, Delivery::Result::stored);
        s.session.log_out();
    }
    auto held = bbs.messages();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].title, "TITLE \xff");
    EXPECT_EQ(held[0].text, crlf_lines(text));
}

// Every byte 0x80-0xFF opening, inside and closing a text line, alone on one, and inside a title, 32 bytes a
// message; the titles open and close with high bytes too. Each is stored byte for byte (the family's row says
// F6FBB carries them all, so the session sends them).
TEST(BbsSessionOnFbb, EveryHighByteArrivesWholeWhereverItStands) {
    SKIP_WITHOUT_FBB();
    ThrowawayBbs bbs;
    std::vector<OutgoingMessage> sent;
    for (int first = 0x80; first <= 0xff; first += 0x20) {
        const std::string opening(1, static_cast<char>(first));
        std::string title = opening + "TITLE ";
        std::vector<std::string> text;
        for (int b = first; b < first + 0x20; ++b) {
            const std::string x(1, static_cast<char>(b));
            title += x;
            text.insert(text.end(), {x + "LINE" + x + "MID" + x, x, "AFTER " + x});
        }
        char bid[16];
        std::snprintf(bid, sizeof bid, "HB%02X", first);
        sent.push_back(message(bid, title, text));
    }
    // The cases F6FBB lost bytes on with bare CR line ends: 0xFF opening a title and a line, alone, doubled
    // and tripled.
    sent.push_back(message("FF3", "\xff\xfe" "FIELD IL", {"BEFORE", "\xff\xff\xff", "\xff" "AFTER", "\xff\xff"}));
    {
        Session s(bbs, "");
        s.session.log_in();
        for (const auto& m : sent) {
            Delivery d = s.session.send(m);
            EXPECT_EQ(d.result, Delivery::Result::stored) << m.bid() << ": " << d.bbs_words;
        }
        s.session.log_out();
    }
    auto held = bbs.messages();
    EXPECT_EQ(held.size(), sent.size());
    std::map<std::string, StoredMessage> by_bid;
    for (auto& m : held) by_bid[m.bid] = m;
    for (const auto& m : sent) {
        SCOPED_TRACE(m.bid());
        EXPECT_EQ(by_bid[m.bid()].title, m.title());
        EXPECT_EQ(by_bid[m.bid()].text, crlf_lines(m.text_lines()));
    }
}

TEST(BbsSessionOnFbb, SameBidAgainIsADuplicateAndStoredOnce) {
    SKIP_WITHOUT_FBB();
    ThrowawayBbs bbs;
    auto m = message("DUP123", "SPRINGFIELD IL 217-555-0100", radiogram);
    {
        Session s(bbs, "");
        s.session.log_in();
        ASSERT_EQ(s.session.send(m).result, Delivery::Result::stored);
    }
    {
        Session s(bbs, "duplicate");
        s.session.log_in();
        auto again = s.session.send(m);
        EXPECT_EQ(again.result, Delivery::Result::duplicate);
        EXPECT_EQ(again.bbs_words, "Message for 62701 has been cancelled (message has no title).");
        // The session is back at the prompt and goes on.
        EXPECT_EQ(s.session.send(message("DUP124", "NEXT", {"ONE"})).result, Delivery::Result::stored);
        s.session.log_out();
    }
    auto held = bbs.messages();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[1].bid, "DUP123");
    EXPECT_EQ(held[1].text, crlf_lines(radiogram));
}

// A title "B" and a text line "K 101": run as commands they would log off and kill message 101.
TEST(BbsSessionOnFbb, RefusedSendLineSendsNothingMoreOfTheMessage) {
    SKIP_WITHOUT_FBB();
    ThrowawayBbs bbs;
    {
        Session s(bbs, "refused");
        s.session.log_in();
        ASSERT_EQ(s.session.send(message("KEEP1", "KEEP ME", {"HELLO"})).result, Delivery::Result::stored);
        auto refused = s.session.send(message("BAD1", "B", {"K 101", "B"}, "ST 1234567 @ NTSIL"));
        EXPECT_EQ(refused.result, Delivery::Result::refused);
        EXPECT_EQ(refused.bbs_words, "*** Error : The field 1234567 is too long.");
        EXPECT_EQ(s.session.send(message("AFTER1", "AFTER", {"STILL HERE"})).result, Delivery::Result::stored);
        s.session.log_out();
    }
    auto held = bbs.messages();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[1].number, 101);
    EXPECT_EQ(held[1].bid, "KEEP1");
    EXPECT_EQ(held[0].bid, "AFTER1");
}

TEST(BbsSessionOnFbb, ReadOnlyPortRefusesEverySendLine) {
    SKIP_WITHOUT_FBB();
    ThrowawayBbs bbs({.read_only = true});
    Session s(bbs, "refused_read_only");
    s.session.log_in();
    for (const char* bid : {"RO1", "RO2"}) {
        auto d = s.session.send(message(bid, "B", {"B"}));
        EXPECT_EQ(d.result, Delivery::Result::refused);
        EXPECT_EQ(d.bbs_words, "*** Error : read-only mode Message to SYSOP only !");
    }
    s.session.log_out();
}

TEST(BbsSessionOnFbb, LoginRefusals) {
    SKIP_WITHOUT_FBB();
    ThrowawayBbs bbs({.trust_loopback = false});
    auto refusal = [&](const std::string& recording, const std::string& call) -> std::string {
        Session s(bbs, recording, call);
        try {
            s.session.log_in();
        } catch (const LoginError& e) {
            return e.what();
        }
        return "logged in";
    };
    // A caller the BBS does not know, on a line it does not trust.
    EXPECT_EQ(refusal("login_unregistered", "N0CALL"), "the BBS refused the login: Unregistered callsign \"N0CALL\" !");
    // One it knows (it called once while the line was trusted) is offered read-only access: no use for sending.
    bbs.trust_loopback(true);
    bbs.talk("N0CALL", {});
    bbs.trust_loopback(false);
    EXPECT_EQ(refusal("login_read_only", "N0CALL"), "the BBS lets N0CALL in only to read: Go on anyway (Y/N) ?");
    // A call sign it cannot take at all: it hangs up.
    bbs.trust_loopback(true);
    EXPECT_EQ(refusal("login_bad_call", "12"), "the BBS closed the link after the call sign 12");
}

} // namespace
} // namespace velmora::send
