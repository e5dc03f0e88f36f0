// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogue against recorded F6FBB sessions (tests/fixtures/bbs), played by a
// scripted link: a fake BBS, used here because only a fake can drop the link
// at every chosen step or cut what the BBS sends into single bytes. The same
// dialogues run against the real F6FBB in bbs_session_fbb_test.
#include "send/bbs_session.hpp"

#include "scripted_link.hpp"

#include <gtest/gtest.h>

namespace velmora::send {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedLink;
using testing::Transcript;
using testing::message;
using testing::radiogram;
using Result = Delivery::Result;

SessionOptions options(std::chrono::milliseconds timeout = 2s) {
    SessionOptions o;
    o.call = "N0CALL";
    o.timeout = timeout;
    return o;
}

struct Expected {
    OutgoingMessage message;
    Result result;
    std::string words;
};

struct Dialogue {
    const char* fixture;
    std::vector<Expected> messages;
};

const std::vector<Dialogue> dialogues = {
    {"stored.txt",
     {{message("T1A2B3C4D5E6", "SPRINGFIELD IL 217-555-0100", radiogram), Result::stored,
       "Bid: T1A2B3C4D5E6  Size: 155 bytes"}}},
    {"duplicate.txt",
     {{message("DUP123", "SPRINGFIELD IL 217-555-0100", radiogram), Result::duplicate,
       "Message for 62701 has been cancelled (message has no title)."},
      {message("DUP124", "NEXT", {"ONE"}), Result::stored, "Bid: DUP124  Size: 4 bytes"}}},
    // A title "B" and a text line "K 101" that the BBS would run as commands.
    {"refused.txt",
     {{message("KEEP1", "KEEP ME", {"HELLO"}), Result::stored, "Bid: KEEP1  Size: 6 bytes"},
      {message("BAD1", "B", {"K 101", "B"}, "ST 1234567 @ NTSIL"), Result::refused,
       "*** Error : The field 1234567 is too long."},
      {message("AFTER1", "AFTER", {"STILL HERE"}), Result::stored, "Bid: AFTER1  Size: 11 bytes"}}},
    {"refused_read_only.txt",
     {{message("RO1", "B", {"B"}), Result::refused, "*** Error : read-only mode Message to SYSOP only !"},
      {message("RO2", "B", {"B"}), Result::refused, "*** Error : read-only mode Message to SYSOP only !"}}},
};

/// The recording with every BBS chunk cut into single bytes, as a slow link may give them (blanks and line
/// ends go with the byte before them: a prompt is complete without them).
Transcript byte_by_byte(const Transcript& t) {
    Transcript out;
    out.closed = t.closed;
    for (const auto& c : t.chunks) {
        if (c.direction == '>') {
            out.chunks.push_back(c);
            continue;
        }
        for (char b : c.bytes) {
            bool blank = b == ' ' || b == '\r' || b == '\n';
            if (blank && !out.chunks.empty() && out.chunks.back().direction == '<') out.chunks.back().bytes += b;
            else out.chunks.push_back({'<', std::string(1, b)});
        }
    }
    return out;
}

void play(const Dialogue& d, const Transcript& transcript) {
    ScriptedLink link(transcript);
    BbsSession session(link, options());
    session.log_in();
    for (const auto& e : d.messages) {
        Delivery delivery = session.send(e.message);
        EXPECT_EQ(delivery.result, e.result) << e.message.bid;
        EXPECT_EQ(delivery.bbs_words, e.words) << e.message.bid;
    }
    session.log_out();
    // Byte for byte what we sent to the real BBS, each line only after the BBS asked for it.
    EXPECT_EQ(link.sent(), transcript.sent());
    EXPECT_EQ(link.early(), std::vector<std::string>{});
}

TEST(BbsSession, RecordedDialogues) {
    for (const auto& d : dialogues) {
        SCOPED_TRACE(d.fixture);
        play(d, Transcript::fixture(d.fixture));
    }
}

TEST(BbsSession, RecordedDialoguesArrivingAByteAtATime) {
    for (const auto& d : dialogues) {
        SCOPED_TRACE(d.fixture);
        play(d, byte_by_byte(Transcript::fixture(d.fixture)));
    }
}

// The link drops after each chunk of the recording up to the BBS's last answer: the session reports a
// LinkError, has sent only what the recording has sent up to there, and nothing before its prompt.
TEST(BbsSession, LinkDropAtEachStep) {
    for (const auto& d : dialogues) {
        Transcript whole = Transcript::fixture(d.fixture);
        std::size_t last_answer = 0;
        for (std::size_t i = 0; i < whole.chunks.size(); ++i)
            if (whole.chunks[i].direction == '<') last_answer = i;
        for (std::size_t cut = 0; cut <= last_answer; ++cut) {
            SCOPED_TRACE(std::string(d.fixture) + " cut after chunk " + std::to_string(cut));
            Transcript t = whole.cut_after(cut);
            ScriptedLink link(t);
            BbsSession session(link, options());
            EXPECT_THROW(
                {
                    session.log_in();
                    for (const auto& e : d.messages) session.send(e.message);
                },
                LinkError);
            EXPECT_EQ(whole.sent().substr(0, link.sent().size()), link.sent());
            // What the session may send: up to the first BBS answer it never got.
            std::size_t unanswered = cut;
            while (unanswered < whole.chunks.size() && whole.chunks[unanswered].direction == '>') ++unanswered;
            EXPECT_LE(link.sent().size(), whole.cut_after(unanswered).sent().size());
            EXPECT_EQ(link.early(), std::vector<std::string>{});
        }
    }
}

TEST(BbsSession, EachStepHasItsTimeout) {
    Transcript whole = Transcript::fixture("stored.txt");
    // The BBS goes quiet after the send line, after the title, and after "/EX".
    for (auto [keep, step] : {std::pair{4, "after the send line"}, {6, "after the title"}, {8, "after /EX"}}) {
        SCOPED_TRACE(step);
        Transcript t = whole.cut_after(static_cast<std::size_t>(keep));
        t.closed = false;
        ScriptedLink link(t);
        BbsSession session(link, options(200ms));
        session.log_in();
        try {
            session.send(message("T1A2B3C4D5E6", "SPRINGFIELD IL 217-555-0100", radiogram));
            ADD_FAILURE() << "no timeout";
        } catch (const LoginError&) {
            ADD_FAILURE() << "a timeout while sending is no login error";
        } catch (const LinkError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("no answer from the BBS ") + step + " within 0 s");
        }
    }
}

struct Login {
    const char* name;
    std::string transcript;       // a fixture name, or the BBS side itself
    bool with_password;
    std::string error;            // "" when the login succeeds
};

TEST(BbsSession, LogIn) {
    const std::vector<Login> cases = {
        {"no password prompt", "stored.txt", true, ""},
        {"password prompt", "login_password.txt", true, ""},
        {"password prompt and none given", "login_password.txt", false,
         "the BBS asks for a password and none was given"},
        {"read-only access", "login_read_only.txt", true, "the BBS lets N0CALL in only to read: Go on anyway (Y/N) ?"},
        {"unregistered", "login_unregistered.txt", true, "the BBS refused the login: Unregistered callsign \"N0CALL\" !"},
        {"hangs up on the call", "login_bad_call.txt", true, "the BBS closed the link after the call sign N0CALL"},
        // A radio link: the BBS knows the call from the connection and goes straight to its prompt.
        {"no call sign prompt", "< [FBB-7.0.11-AB1FHMRX$]\\r\\n(1) N0BBS BBS (H for help) >\\r\\n\n", true, ""},
        {"no prompt at all", "< N0BBS BBS. TELNET Access\\r\\n\n", true, "no answer from the BBS at login within 0 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Transcript t = c.transcript.ends_with(".txt") ? Transcript::fixture(c.transcript) : Transcript::parse(c.transcript);
        ScriptedLink link(t);
        std::string logged;
        bool asked = false;
        auto o = options(300ms);
        if (c.with_password)
            o.password = [&] {
                asked = true;
                return std::string("S3CRET");
            };
        o.log = [&](char direction, std::string_view bytes) { logged += std::string(1, direction) + std::string(bytes); };
        BbsSession session(link, o);
        if (c.error.empty()) {
            EXPECT_NO_THROW(session.log_in());
        } else {
            try {
                session.log_in();
                ADD_FAILURE() << "logged in";
            } catch (const LoginError& e) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
        }
        EXPECT_EQ(asked, c.transcript == "login_password.txt" && c.with_password);
        // The password goes on the link, never into the log.
        EXPECT_EQ(logged.find("S3CRET"), std::string::npos);
        if (asked) {
            EXPECT_NE(link.sent().find("N0CALL\rS3CRET\r"), std::string::npos);
            EXPECT_NE(logged.find(">********\r"), std::string::npos);
        }
        EXPECT_EQ(link.early(), std::vector<std::string>{});
    }
}

TEST(BbsSession, RefusesLinesThatWouldEndTheMessageEarly) {
    const std::vector<OutgoingMessage> bad = {
        message("X1", "TITLE", {"ONE", "/EX", "TWO"}),
        message("X2", "TITLE", {"/ab"}),
        message("X3", "TITLE", {"ONE\rK 101"}),
        message("X4", "TITLE", {"ONE\x1a"}),
        message("X5", "", {"ONE"}),
        message("X6", "TITLE\r", {"ONE"}),
    };
    for (const auto& m : bad) {
        SCOPED_TRACE(m.bid);
        ScriptedLink link(Transcript::fixture("stored.txt"));
        BbsSession session(link, options());
        session.log_in();
        std::size_t before = link.sent().size();
        EXPECT_THROW(session.send(m), std::invalid_argument);
        EXPECT_EQ(link.sent().size(), before);
    }
}

} // namespace
} // namespace velmora::send
