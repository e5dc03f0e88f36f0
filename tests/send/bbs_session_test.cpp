// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogue against recorded sessions of F6FBB, LinBPQ and JNOS
// (tests/fixtures/bbs), played by a scripted link, and against scripted BBSs
// that say what real ones may (welcome texts with ">", notices, echoes, a
// confirmation out of place). The link is a fake BBS, used here because LinBPQ
// and JNOS cannot run here and only a fake can drop the link at every chosen
// step; the F6FBB dialogues also run against the real one in
// bbs_session_fbb_test. A recording is replayed byte for byte: the session must
// send exactly what the recording's client sent, each line only once the BBS
// had answered the one before (the recordings end their lines in CR LF).
#include "send/bbs_session.hpp"

#include "loopback_bbs.hpp"
#include "scripted_link.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velmora::send {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedLink;
using testing::Transcript;
using testing::message;
using testing::radiogram;
using Result = Delivery::Result;

/// The session on the link's time: its quiet moments and timeouts take no real time.
SessionOptions options(ScriptedLink& link, std::chrono::milliseconds timeout = 2s) {
    SessionOptions o;
    o.call = "N0CALL";
    o.timeout = timeout;
    o.settle = 20ms;
    o.clock = link.clock();
    return o;
}

/// One message of a dialogue: what the session reports, or nullopt when it must refuse to send it.
struct Step {
    OutgoingMessage message;
    std::optional<Result> result;
    std::string words;
    std::string recorded = {}; // the recording sent this where the session sends its own send line or title
    std::string ours = {};
};

struct Recorded {
    const char* name;
    const char* fixture;
    std::vector<Step> steps;
    std::string family;
    std::string login_error = {};
    std::string call = "N0CALL";
    std::string password = "secret";
    std::string user_name = {};
    /// The BBS answered more than our lines after the last step: the session sends nothing more, not even "B".
    bool out_of_step_after = false;
};

void PrintTo(const Recorded& r, std::ostream* os) { *os << r.name; }

std::string send_line(const std::string& bid, const std::string& line = "ST 62701 @ NTSIL") {
    return line + " $" + bid + "\r\n";
}

const std::string fbb_syntax = "S command syntax error - format is: S[C|F] name [@ host] [< from_addr] "
                               "[$bulletin_id] SR [number]";

const std::vector<Recorded> recorded = {
    {"fbb_stored", "stored.txt",
     {{message("T1A2B3C4D5E6", "SPRINGFIELD IL 217-555-0100", radiogram), Result::stored,
       "Bid: T1A2B3C4D5E6 Size: 155 bytes"}},
     "F6FBB"},
    {"fbb_duplicate", "duplicate.txt",
     {{message("DUP123", "SPRINGFIELD IL 217-555-0100", radiogram), Result::duplicate,
       "Message for 62701 has been cancelled (message has no title)."},
      {message("DUP124", "NEXT", {"ONE"}), Result::stored, "Bid: DUP124 Size: 4 bytes"}},
     "F6FBB"},
    // A title "B" and a text line "K 101" that the BBS would run as commands.
    {"fbb_refused", "refused.txt",
     {{message("KEEP1", "KEEP ME", {"HELLO"}), Result::stored, "Bid: KEEP1 Size: 6 bytes"},
      {message("BAD1", "B", {"K 101", "B"}, "ST 1234567 @ NTSIL"), Result::refused,
       "*** Error : The field 1234567 is too long."},
      {message("AFTER1", "AFTER", {"STILL HERE"}), Result::stored, "Bid: AFTER1 Size: 11 bytes"}},
     "F6FBB"},
    {"fbb_refused_read_only", "refused_read_only.txt",
     {{message("RO1", "B", {"B"}), Result::refused, "*** Error : read-only mode Message to SYSOP only !"},
      {message("RO2", "B", {"B"}), Result::refused, "*** Error : read-only mode Message to SYSOP only !"}},
     "F6FBB"},
    {"fbb_password", "login_password.txt", {}, "F6FBB", "", "N0CALL", "S3CRET"},

    {"linbpq_stored", "linbpq/stored.txt",
     {{message("T1A2B3C4D5E6", "SPRINGFIELD IL 217-555-0100", radiogram), Result::stored,
       "Message: 2 Bid: T1A2B3C4D5E6 Size: 165"}},
     "LinBPQ"},
    {"linbpq_duplicate", "linbpq/duplicate.txt",
     {{message("T1A2B3C4D5E6", "SPRINGFIELD IL 217-555-0100", radiogram), Result::duplicate,
       "*** Error- Duplicate BID"}},
     "LinBPQ"},
    // The recording's send lines were bad ones; the session's own take their place, the BBS's answers stay.
    {"linbpq_refused", "linbpq/refused.txt",
     {{message("R1", "T", {"X"}), Result::refused, "*** Error: Invalid Format", "ST @ NTSIL\r\n", send_line("R1")},
      {message("R2", "T", {"X"}), Result::refused, "*** Error: The 'TO' callsign is missing", "ST\r\n", send_line("R2")},
      {message("R3", "T", {"X"}), Result::refused, "*** Error: Invalid Format", "ST 62701 NTSIL\r\n", send_line("R3")},
      {message("R4", "T", {"X"}), Result::refused, "*** Error: Invalid Send option X", "SX 62701 @ NTSIL\r\n",
       send_line("R4")},
      {message("R5", "T", {"X"}), Result::refused, "*** < can only be used by a BBS", "ST 62701 < W1AW @ NTSIL\r\n",
       send_line("R5")},
      {message("R6", "T", {"X"}), Result::refused, "*** Error: Invalid Format", "ST 62701 @ NTSIL $X5 EXTRA\r\n",
       send_line("R6")},
      {message("AFTER1", "AFTER", {"STILL HERE"}), Result::stored, "Message: 3 Bid: AFTER1 Size: 12"}},
     "LinBPQ"},
    {"linbpq_new_user", "linbpq/login_new_user.txt", {}, "LinBPQ", "", "N0CALL", "secret", "MARY"},
    {"linbpq_password", "linbpq/login_password.txt", {}, "LinBPQ"},
    {"linbpq_title_empty", "linbpq/title_empty.txt",
     {{message("EMPTY1", "NONE", {"X"}), Result::refused, "*** Message Cancelled", "\r\n", "NONE\r\n"}},
     "LinBPQ"},
    // LinBPQ cuts a destination over 6 characters without a word: the session sends nothing of it.
    {"linbpq_destination_too_long", "linbpq/destination_too_long.txt",
     {{message("X1", "SEVEN DIGIT ZIP", {"TEXT"}, "ST 1234567 @ NTSIL"), std::nullopt, ""}},
     "LinBPQ"},
    {"linbpq_bad_password", "linbpq/login_bad_password.txt", {}, "",
     "the BBS asked for the password again: it did not take it", "N0CALL", "WRONG0"},
    {"linbpq_unknown_call", "linbpq/login_unknown_call.txt", {}, "",
     "the BBS asked for the call sign again: it did not take W1AW", "W1AW"},

    {"jnos_stored", "jnos/stored.txt",
     {{message("T1A2B3C4D5E6", "SPRINGFIELD IL 217-555-0100", radiogram), Result::stored, "Msg queued"}},
     "JNOS"},
    {"jnos_duplicate", "jnos/duplicate.txt",
     {{message("T1A2B3C4D5E6", "SPRINGFIELD IL 217-555-0100", radiogram), Result::duplicate,
       "Already have t1a2b3c4d5e6"}},
     "JNOS"},
    {"jnos_refused", "jnos/refused.txt",
     {{message("R1", "T", {"X"}), Result::refused, fbb_syntax, "ST @ NTSIL\r\n", send_line("R1")},
      {message("R2", "T", {"X"}), Result::refused, fbb_syntax, "ST\r\n", send_line("R2")},
      {message("R3", "T", {"X"}), Result::refused, fbb_syntax, "ST 62701 NTSIL\r\n", send_line("R3")},
      {message("R4", "T", {"X"}), Result::refused, "S command syntax error.", "SX 62701 @ NTSIL\r\n", send_line("R4")},
      {message("R5", "T", {"X"}), Result::refused, fbb_syntax, "ST 62701 < W1AW @ NTSIL\r\n", send_line("R5")},
      {message("R6", "T", {"X"}), Result::refused, fbb_syntax, "ST 62701 @\r\n", send_line("R6")},
      {message("R7", "T", {"X"}, "ST 62701 @ NOWHERE"), Result::refused,
       "Bad user or hostname, please mail 'sysop' for help", "ST 62701 @ NOWHERE\r\n",
       send_line("R7", "ST 62701 @ NOWHERE")},
      {message("AFTER1", "AFTER", {"STILL HERE"}), Result::stored, "Msg queued"}},
     "JNOS"},
    // Its Send(N=no)? answered with a line end gives the prompt twice; with one key, as the session answers, the
    // second prompt cannot be taken for the answer to the next line. Here it comes all the same: the message is
    // proven by the first answer, and the second prompt, which answers no line of ours, stops the session.
    {"jnos_send_query_crlf", "jnos/send_query_crlf.txt",
     {{message("SQCRLF", "ANSWER WITH LINE END", {"TEXT"}), Result::stored, "Msg queued", "Y\r\n", "Y"}},
     "JNOS", "", "N0CALL", "secret", "", true},
    // JNOS takes the same BID twice in one session and keeps only the second: the session never sends it twice.
    {"jnos_duplicate_same_session", "jnos/duplicate_same_session.txt",
     {{message("SAME1", "FIRST COPY", {"ONE"}), Result::stored, "Msg queued"},
      {message("SAME1", "SECOND COPY", {"TWO"}), std::nullopt, ""}},
     "JNOS"},
    {"jnos_destination_too_long", "jnos/destination_too_long.txt",
     {{message("X1", "SEVEN DIGIT ZIP", {"TEXT"}, "ST 1234567 @ NTSIL"), Result::stored, "Msg queued"},
      {message("X2", "TWENTY CHARACTER TO", {"TEXT"}, "ST 1234567890ABCDEFGHIJ @ NTSIL"), Result::stored,
       "Msg queued"},
      {message("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "LONG BID", {"TEXT"}), std::nullopt, ""}},
     "JNOS"},
    {"jnos_new_user", "jnos/login_new_user.txt", {}, "JNOS"},
    {"jnos_password", "jnos/login_password.txt", {}, "JNOS"},
    {"jnos_bad_password", "jnos/login_bad_password.txt", {}, "", "the BBS refused the login: Login incorrect",
     "N0CALL", "WRONG0"},
    {"jnos_unknown_call", "jnos/login_unknown_call.txt", {}, "", "the BBS refused the login: Login incorrect", "W1AW",
     "anything"},
};

/// The recording with every BBS chunk cut into single bytes, as a slow link may give them.
Transcript byte_by_byte(const Transcript& t) {
    Transcript out;
    out.closed = t.closed;
    ScriptedLink decoder(t); // gives the BBS chunks as the session would see them
    for (const auto& c : t.chunks) {
        if (c.direction == '>') {
            out.chunks.push_back(c);
            decoder.send(c.bytes, 0ms);
            continue;
        }
        for (char b : decoder.receive(0ms)) out.chunks.push_back({'<', std::string(1, b)});
    }
    return out;
}

void play(const Recorded& r, const Transcript& transcript) {
    ScriptedLink link(transcript);
    auto o = options(link);
    o.call = r.call;
    o.name = r.user_name;
    o.password = [&] { return r.password; };
    BbsSession session(link, o);
    if (!r.login_error.empty()) {
        try {
            session.log_in();
            ADD_FAILURE() << "logged in";
        } catch (const LoginError& e) {
            EXPECT_EQ(std::string(e.what()), r.login_error);
        }
        // The recording's client tried again; the session gives up at the first refusal.
        EXPECT_EQ(transcript.sent().substr(0, link.sent().size()), link.sent());
        EXPECT_EQ(link.early(), std::vector<std::string>{});
        return;
    }
    session.log_in();
    EXPECT_EQ(session.family().name, r.family);
    for (const auto& step : r.steps) {
        SCOPED_TRACE(step.message.bid());
        if (!step.result) {
            // Nothing of it goes: the rest of the recording is not ours to replay.
            std::size_t before = link.sent().size();
            EXPECT_THROW(session.send(step.message), NotSent);
            EXPECT_EQ(link.sent().size(), before);
            EXPECT_EQ(transcript.sent().substr(0, before), link.sent());
            EXPECT_EQ(link.early(), std::vector<std::string>{});
            return;
        }
        Delivery delivery = session.send(step.message);
        EXPECT_EQ(delivery.result, *step.result) << delivery.bbs_words;
        EXPECT_EQ(delivery.bbs_words, step.words);
    }
    session.log_out();
    std::string expected = transcript.sent();
    if (r.out_of_step_after) {
        EXPECT_EQ(session.state(), BbsSession::State::out_of_step);
        ASSERT_TRUE(expected.ends_with("B\r\n"));
        expected.resize(expected.size() - 3);
    }
    EXPECT_EQ(link.sent(), expected);
    EXPECT_EQ(link.early(), std::vector<std::string>{});
    // Every line ends in CR LF (the one-key answer is no line). The line_ends_* recordings show what the
    // other line ends do to these BBSs; they are not ours to replay.
    const std::string& sent = link.sent();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(sent[i] != '\r' || (i + 1 < sent.size() && sent[i + 1] == '\n')) << "a bare CR at " << i;
        EXPECT_TRUE(sent[i] != '\n' || (i > 0 && sent[i - 1] == '\r')) << "a bare LF at " << i;
    }
}

class RecordedSession : public ::testing::TestWithParam<Recorded> {};

TEST_P(RecordedSession, BooksOnlyWhatTheBbsHoldsAndKeepsInStep) {
    const Recorded& r = GetParam();
    Transcript t = Transcript::fixture(r.fixture);
    for (const auto& step : r.steps)
        if (!step.recorded.empty()) t = t.sending(step.recorded, step.ours);
    {
        SCOPED_TRACE("as recorded");
        play(r, t);
    }
    {
        SCOPED_TRACE("a byte at a time");
        play(r, byte_by_byte(t));
    }
}

INSTANTIATE_TEST_SUITE_P(BbsSession, RecordedSession, ::testing::ValuesIn(recorded),
                         [](const auto& info) { return std::string(info.param.name); });

// Scripted BBSs: F6FBB's words with what else a BBS may say.
const std::string fbb_login = "< \\r\\nN0BBS BBS. TELNET Access\\r\\n\\r\\nCallsign : \n> N0CALL\\r\\n\n";
const std::string fbb_prompt = "(1) N0BBS BBS (H for help) >\\r\\n";
const std::string fbb_welcome = "< [FBB-7.0.11-AB1FHMRX$]\\r\\nN0BBS BBS, QTH EN59AT.\\r\\n" + fbb_prompt + "\n";

/// The whole dialogue of one message M<n> with the text "ONE", as F6FBB answers it, up to its confirmation.
std::string fbb_message(const std::string& bid, const std::string& confirmation) {
    return "> ST 62701 @ NTSIL $" + bid + "\\r\\n\n"
           "< We have no forwarding route for 62701. SYSOP will be advised.\\r\\n"
           "Enter the title for this message to 62701 : \\r\\n\n"
           "> TITLE " + bid + "\\r\\n\n"
           "< Enter the text for this message, end with Ctrl-Z or /EX on a blank line) : \\r\\n\n"
           "> ONE\\r\\n/EX\\r\\n\n"
           "< " + confirmation + "\n";
}

std::string stored(const std::string& bid) { return "  Bid: " + bid + "  Size: 4 bytes\\r\\n" + fbb_prompt; }

struct Scripted {
    const char* name;
    std::string transcript;
    std::vector<std::pair<std::string, Result>> messages; // BID and what the session reports
    std::string link_error = {};                          // the session ends with this LinkError instead
    std::string words = {};                               // the first message's words, when they matter
};

void PrintTo(const Scripted& s, std::ostream* os) { *os << s.name; }

const std::vector<Scripted> scripted = {
    // The old sender took the welcome's last line for the prompt and ran a step ahead of the BBS.
    {"welcome_line_ending_in_gt",
     fbb_login + "< [FBB-7.0.11-AB1FHMRX$]\\r\\n<<< Welcome to N0BBS >>>\\r\\nNTS traffic via <N0NTS>\\r\\n" +
         fbb_prompt + "\n" + fbb_message("M1", stored("M1")) + fbb_message("M2", stored("M2")) + "> B\\r\\n\n",
     {{"M1", Result::stored}, {"M2", Result::stored}}},
    {"notice_before_the_title_prompt",
     fbb_login + fbb_welcome + "> ST 62701 @ NTSIL $M1\\r\\n\n< Routing via <N0NTS>\\r\\n\n"
         "< Enter the title for this message to 62701 : \\r\\n\n> TITLE M1\\r\\n\n"
         "< Enter the text for this message, end with Ctrl-Z or /EX on a blank line) : \\r\\n\n> ONE\\r\\n/EX\\r\\n\n"
         "< " + stored("M1") + "\n" + fbb_message("M2", stored("M2")) + "> B\\r\\n\n",
     {{"M1", Result::stored}, {"M2", Result::stored}}},
    // Every line comes back before the answer, the password and a confirmation-like text line included.
    {"echoing_bbs",
     "< \\r\\nN0BBS BBS. TELNET Access\\r\\n\\r\\nCallsign : \n> N0CALL\\r\\n\n< N0CALL\\r\\nPassword : \n"
     "> S3CRET\\r\\n\n< S3C\n< RET\\r\\n" + fbb_welcome.substr(2) +
         "> ST 62701 @ NTSIL $M1\\r\\n\n< ST 62701 @ NTSIL $M1\\r\\nEnter the title for this message to 62701 : \\r\\n\n"
         "> TITLE M1\\r\\n\n< TITLE M1\\r\\nEnter the text for this message, end with Ctrl-Z or /EX on a blank line) : "
         "\\r\\n\n> ONE\\r\\n/EX\\r\\n\n< ONE\\r\\n/EX\\r\\n" + stored("M1") + "\n> B\\r\\n\n",
     {{"M1", Result::stored}}},
    // A confirmation before "/EX" was written proves nothing; the message stops at the prompt it came with.
    {"early_bid",
     fbb_login + fbb_welcome + "> ST 62701 @ NTSIL $M1\\r\\n\n< " + stored("M1") + "\n" +
         fbb_message("M2", stored("M2")) + "> B\\r\\n\n",
     {{"M1", Result::refused}, {"M2", Result::stored}}, "", "Bid: M1 Size: 4 bytes"},
    {"early_bid_before_the_text_prompt",
     fbb_login + fbb_welcome + "> ST 62701 @ NTSIL $M1\\r\\n\n"
         "< Enter the title for this message to 62701 : \\r\\n\n> TITLE M1\\r\\n\n< " + stored("M1") + "\n" +
         fbb_message("M2", stored("M2")) + "> B\\r\\n\n",
     {{"M1", Result::refused}, {"M2", Result::stored}}},
    {"confirmation_naming_another_bid",
     fbb_login + fbb_welcome + fbb_message("M1", stored("OTHER1")) + fbb_message("M2", stored("M2")) + "> B\\r\\n\n",
     {{"M1", Result::not_confirmed}, {"M2", Result::stored}}, "", "Bid: OTHER1 Size: 4 bytes"},
    {"confirmation_then_other_words",
     fbb_login + fbb_welcome + fbb_message("M1", "  Bid: M1  Size: 4 bytes\\r\\nBut not today.\\r\\n" + fbb_prompt) +
         "> B\\r\\n\n",
     {{"M1", Result::not_confirmed}}, "", "Bid: M1 Size: 4 bytes But not today."},
    {"size_mismatch",
     fbb_login + fbb_welcome + fbb_message("M1", "  Bid: M1  Size: 3 bytes\\r\\n" + fbb_prompt) + "> B\\r\\n\n",
     {{"M1", Result::stored_altered}}},
    // The BBS stops in the middle of its title prompt: the title is never sent.
    {"quiet_mid_prompt",
     fbb_login + fbb_welcome + "> ST 62701 @ NTSIL $M1\\r\\n\n< We have no forwarding route for 62701. SYSOP will "
                               "be advised.\\r\\nEnter the title for th\n",
     {{"M1", Result::stored}},
     "no prompt the sender knows came from the BBS after the send line within 0 s; it said: Enter the title for th"},
    // A text prompt where the title prompt belongs: nothing more is sent, and the BBS never comes back.
    {"prompt_out_of_place",
     fbb_login + fbb_welcome + "> ST 62701 @ NTSIL $M1\\r\\n\n"
         "< Enter the text for this message, end with Ctrl-Z or /EX on a blank line) : \\r\\n\n",
     {{"M1", Result::stored}},
     "the BBS answered \"Enter the text for this message, end with Ctrl-Z or /EX on a blank line) :\", which the "
     "sender does not know, and did not come back to its prompt within 0 s"},
    {"huge_line_after_the_call", fbb_login + "< " + std::string(30000, 'A') + "\n", {},
     "the BBS sent a line longer than 4096 bytes"},
    {"huge_line_after_the_title",
     fbb_login + fbb_welcome + "> ST 62701 @ NTSIL $M1\\r\\n\n< Enter the title for this message to 62701 : \\r\\n\n"
         "> TITLE M1\\r\\n\n< Enter the text" + std::string(30000, ' ') + "\n",
     {{"M1", Result::stored}}, "the BBS sent a line longer than 4096 bytes"},
};

class ScriptedSession : public ::testing::TestWithParam<Scripted> {};

TEST_P(ScriptedSession, BooksOnlyWhatTheBbsHoldsAndKeepsInStep) {
    const Scripted& s = GetParam();
    Transcript t = Transcript::parse(s.transcript);
    ScriptedLink link(t);
    std::string logged;
    auto o = options(link, 300ms);
    o.password = [] { return std::string("S3CRET"); };
    o.log = [&](char direction, std::string_view bytes) { logged += std::string(1, direction) + std::string(bytes); };
    std::vector<Delivery> deliveries;
    try {
        BbsSession session(link, o);
        session.log_in();
        for (const auto& [bid, result] : s.messages) deliveries.push_back(session.send(message(bid, "TITLE " + bid, {"ONE"})));
        session.log_out();
        EXPECT_EQ(s.link_error, "") << "no link failure";
    } catch (const LinkError& e) {
        EXPECT_EQ(std::string(e.what()), s.link_error);
    }
    if (s.link_error.empty()) {
        ASSERT_EQ(deliveries.size(), s.messages.size());
        for (std::size_t i = 0; i < deliveries.size(); ++i)
            EXPECT_EQ(deliveries[i].result, s.messages[i].second) << s.messages[i].first << ": " << deliveries[i].bbs_words;
        if (!s.words.empty()) {
            EXPECT_EQ(deliveries[0].bbs_words, s.words);
        }
    }
    // Nothing more and nothing sooner than the BBS asked for.
    EXPECT_EQ(link.sent(), t.sent());
    EXPECT_EQ(link.early(), std::vector<std::string>{});
    EXPECT_EQ(logged.find("S3CRET"), std::string::npos) << logged;
}

INSTANTIATE_TEST_SUITE_P(BbsSession, ScriptedSession, ::testing::ValuesIn(scripted),
                         [](const auto& info) { return std::string(info.param.name); });

// JNOS with its SID and banner taken out: the session cannot tell the family, and a "Msg queued" that names
// no BID proves nothing to it. The message is kept (its next run finds it a duplicate).
TEST(BbsSession, AnUntoldFamilyNeedsAConfirmationNamingTheBid) {
    std::string text = testing::fixture("bbs/jnos/stored.txt");
    for (std::string_view told : {"[JNOS-2.0o.2-B1FHIM$]", "JNOS (n0bbs)"})
        for (std::size_t at; (at = text.find(told)) != std::string::npos;) text.replace(at, told.size(), "WELCOME");
    Transcript t = Transcript::parse(text);
    t.telnet = true;
    ScriptedLink link(t);
    auto o = options(link);
    o.password = [] { return std::string("secret"); };
    BbsSession session(link, o);
    session.log_in();
    EXPECT_EQ(session.family().name, fallback_family().name);
    Delivery d = session.send(message("T1A2B3C4D5E6", "SPRINGFIELD IL 217-555-0100", radiogram));
    EXPECT_EQ(d.result, Result::not_confirmed);
    EXPECT_EQ(d.bbs_words, "Msg queued");
    session.log_out();
    EXPECT_EQ(link.sent(), t.sent());
}

TEST(BbsSession, StoredAlteredGivesBothFigures) {
    Transcript t = Transcript::parse(fbb_login + fbb_welcome +
                                     fbb_message("M1", "  Bid: M1  Size: 3 bytes\\r\\n" + fbb_prompt));
    ScriptedLink link(t);
    BbsSession session(link, options(link));
    session.log_in();
    Delivery d = session.send(message("M1", "TITLE M1", {"ONE"}));
    EXPECT_EQ(d.result, Result::stored_altered);
    EXPECT_EQ(d.sent_size, 4u);
    EXPECT_EQ(d.bbs_size, 3u);
}

// The link drops after each chunk of the recording up to the BBS's last answer: the session reports a
// LinkError, has sent only what the recording has sent up to there, and nothing before its prompt.
TEST(BbsSession, LinkDropAtEachStep) {
    for (const char* fixture : {"stored.txt", "linbpq/stored.txt", "jnos/stored.txt"}) {
        Transcript whole = Transcript::fixture(fixture);
        // The BBS's last answer before our "B".
        std::size_t last_answer = 0;
        for (std::size_t i = 0; i + 1 < whole.chunks.size(); ++i)
            if (whole.chunks[i].direction == '<' && whole.chunks[i + 1].bytes != "B\r\n") last_answer = i;
            else if (whole.chunks[i].direction == '<') break;
        for (std::size_t cut = 0; cut <= last_answer; ++cut) {
            SCOPED_TRACE(std::string(fixture) + " cut after chunk " + std::to_string(cut));
            Transcript t = whole.cut_after(cut);
            ScriptedLink link(t);
            auto o = options(link);
            o.password = [] { return std::string("secret"); };
            BbsSession session(link, o);
            EXPECT_THROW(
                {
                    session.log_in();
                    session.send(message("T1A2B3C4D5E6", "SPRINGFIELD IL 217-555-0100", radiogram));
                },
                LinkError);
            EXPECT_EQ(whole.sent().substr(0, link.sent().size()), link.sent());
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
        BbsSession session(link, options(link, 200ms));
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
    std::string transcript; // a fixture name, or the BBS side itself
    bool with_password;
    std::string error; // "" when the login succeeds
};

void PrintTo(const Login& l, std::ostream* os) { *os << l.name; }

class LogIn : public ::testing::TestWithParam<Login> {};

TEST_P(LogIn, AsTheBbsAsks) {
    const Login& c = GetParam();
    Transcript t = c.transcript.ends_with(".txt") ? Transcript::fixture(c.transcript) : Transcript::parse(c.transcript);
    ScriptedLink link(t);
    std::string logged;
    bool asked = false;
    auto o = options(link, 300ms);
    if (c.with_password)
        o.password = [&] {
            asked = true;
            return std::string("S3CRET");
        };
    o.log = [&](char direction, std::string_view bytes) { logged += std::string(1, direction) + std::string(bytes); };
    {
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
    }
    if (c.transcript == "login_password.txt") {
        EXPECT_EQ(asked, c.with_password);
    }
    // The password goes on the link, never into the log.
    EXPECT_EQ(logged.find("S3CRET"), std::string::npos);
    if (asked) {
        EXPECT_NE(link.sent().find("N0CALL\r\nS3CRET\r\n"), std::string::npos);
        EXPECT_NE(logged.find(">********\r\n"), std::string::npos);
    }
    EXPECT_EQ(link.early(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    BbsSession, LogIn,
    ::testing::Values(
        Login{"no_password_prompt", "stored.txt", true, ""},
        Login{"password_prompt", "login_password.txt", true, ""},
        Login{"password_prompt_and_none_given", "login_password.txt", false,
              "the BBS asks for a password and none was given"},
        Login{"read_only_access", "login_read_only.txt", true,
              "the BBS lets N0CALL in only to read: Go on anyway (Y/N) ?"},
        Login{"unregistered", "login_unregistered.txt", true,
              "the BBS refused the login: Unregistered callsign \"N0CALL\" !"},
        Login{"hangs_up_on_the_call", "login_bad_call.txt", true, "the BBS closed the link after the call sign N0CALL"},
        // A radio link: the BBS knows the call from the connection and goes straight to its prompt.
        Login{"no_call_sign_prompt", "< [FBB-7.0.11-AB1FHMRX$]\\r\\n(1) N0BBS BBS (H for help) >\\r\\n\n", true, ""},
        Login{"no_prompt_at_all", "< N0BBS BBS. TELNET Access\\r\\n\n", true,
              "no prompt the sender knows came from the BBS at login within 0 s; it said: N0BBS BBS. TELNET Access"},
        // The BBS echoes the password and says no more: the words it said are shown with the password masked.
        Login{"echoed_password_then_nothing",
              "< Callsign : \n> N0CALL\\r\\n\n< Password : \n> S3CRET\\r\\n\n< S3CRET Checking your call\\r\\n\n", true,
              "no prompt the sender knows came from the BBS at login within 0 s; it said: ******** Checking your call"},
        // Measured on the live LinBPQ: a run that connects again at once gets the farewell of the session before
        // and its close, right after the login prompt.
        Login{"leftover_farewell", "< user:*** Disconnected from Stream 1\\r\\n\n! closed\n", true,
              "the BBS was still ending an earlier session (it said \"user:*** Disconnected from Stream 1\") and closed "
              "the link; try again in a moment"},
        // LinBPQ's new-user question ends in a bare ">": with no name to give it is never the command prompt.
        Login{"bare_gt_is_no_prompt", "< user:\n> N0CALL\\r\\n\n< password:\n> S3CRET\\r\\n\n< >\\r\\n\n", true,
              "no prompt the sender knows came from the BBS at login within 0 s; it said: >"}),
    [](const auto& info) { return std::string(info.param.name); });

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
        SCOPED_TRACE(m.bid());
        ScriptedLink link(Transcript::fixture("stored.txt"));
        BbsSession session(link, options(link));
        session.log_in();
        std::size_t before = link.sent().size();
        EXPECT_THROW(session.send(m), NotSent);
        EXPECT_EQ(link.sent().size(), before);
    }
}

// BBSs whose words do not follow our lines: a line and a prompt of their own after the login, an answer before
// its question. On the link's time, with the sender's own quiet moment, and each BBS answering after a lag.
// Whatever they say, a message is stored only on its own proof, and once the answers stop following our lines
// nothing more is sent.
struct OutOfStepCase {
    const char* name;
    std::string transcript;
    std::vector<std::pair<std::string, Result>> messages; // BID and what the session reports, up to the stop
    bool stops;                                           // the session ends out of step after them
};

void PrintTo(const OutOfStepCase& c, std::ostream* os) { *os << c.name; }

/// "= <ms>\n", a pause in the transcript.
std::string pause(int ms) { return "= " + std::to_string(ms) + "\n"; }

/// F6FBB's login and welcome, each answer `lag` ms late.
std::string fbb_login_lagging(int lag) {
    return "< \\r\\nN0BBS BBS. TELNET Access\\r\\n\\r\\nCallsign : \n> N0CALL\\r\\n\n" + pause(lag) + fbb_welcome;
}

const std::string fbb_title_prompt =
    "< We have no forwarding route for 62701. SYSOP will be advised.\\r\\nEnter the title for this message to 62701 : "
    "\\r\\n\n";
const std::string fbb_text_prompt =
    "< Enter the text for this message, end with Ctrl-Z or /EX on a blank line) : \\r\\n\n";
const std::string fbb_notice = "< *** New mail for N0CALL\\r\\n" + fbb_prompt + "\n";

const std::string jnos_prompt = "Area: n0call Current msg\\# 0.\\r\\n?,A,B,C,CONV,D,E,F,H,I,IH,IP,J,K,L,M,N,NR,O,P,PI,R,S,T,"
                                "U,V,W,X,Z >\\r\\n";
std::string jnos_login_lagging(int lag) {
    return "< \\r\\nJNOS (n0bbs)\\r\\n\\r\\nlogin: \n> N0CALL\\r\\n\n" + pause(lag) + "< Password: \n> S3CRET\\r\\n\n" +
           pause(lag) + "< \\r\\n[JNOS-2.0o.2-B1FHIM$]\\r\\n\\r\\nYou have 0 messages.\\r\\n" + jnos_prompt + "\n";
}

/// JNOS's whole dialogue of one message M<n> with the text "ONE", each answer `lag` ms late.
std::string jnos_message(const std::string& bid, int lag) {
    return "> ST 62701 @ NTSIL $" + bid + "\\r\\n\n" + pause(lag) + "< Subject:\\r\\n\n> TITLE " + bid + "\\r\\n\n" +
           pause(lag) + "< Enter message.  End with /EX or ^Z in first column (^A aborts):\\r\\n\n> ONE\\r\\n/EX\\r\\n\n" +
           pause(lag) + "< Send(N=no)?\n> Y\n" + pause(lag) + "< Msg queued\\r\\n" + jnos_prompt + "\n";
}

const std::vector<OutOfStepCase> out_of_step_cases = {
    // A notice and a prompt of the BBS's own, 50 ms after our first send line (450 ms after the BBS's prompt),
    // just before the BBS's answer to it: taken as a refusal, the title prompt that follows would have message
    // 2's send line taken for message 1's title.
    {"late_line_after_login_50ms",
     fbb_login_lagging(50) + "> ST 62701 @ NTSIL $M1\\r\\n\n" + pause(50) + fbb_notice + fbb_title_prompt,
     {}, true},
    // The same with a BBS that answers 500 ms late: its title prompt comes more than a quiet moment after the
    // notice, but no later than it has taken to answer before.
    {"late_line_after_login_500ms",
     fbb_login_lagging(500) + "> ST 62701 @ NTSIL $M1\\r\\n\n" + pause(50) + fbb_notice + pause(450) + fbb_title_prompt,
     {}, true},
    // The BBS's answer to a stray empty line: its prompt again, then its answer to our send line.
    {"answer_to_a_stray_line",
     fbb_login_lagging(50) + "> ST 62701 @ NTSIL $M1\\r\\n\n" + pause(50) + "< " + fbb_prompt + "\n" + fbb_title_prompt,
     {}, true},
    // JNOS proves a message with no BID: a late prompt would make the "Msg queued" of one message the proof of
    // the next. Message 1 goes in step; the late line comes after message 2's send line.
    {"jnos_late_line",
     jnos_login_lagging(50) + jnos_message("M1", 50) + "> ST 62701 @ NTSIL $M2\\r\\n\n" + pause(50) +
         "< \\x07Please type 'REGISTER' at the > prompt.\\r\\n" + jnos_prompt + "\n< Subject:\\r\\n\n",
     {{"M1", Result::stored}}, true},
    // A late line after a stored message, before the next send line is written: nothing more goes.
    {"late_line_between_messages",
     fbb_login_lagging(50) + fbb_message("M1", stored("M1")) + fbb_notice,
     {{"M1", Result::stored}}, true},
    // The text prompt and at once a confirmation naming our BID with the right size: it came before the text.
    {"answer_before_the_question",
     fbb_login_lagging(0) + "> ST 62701 @ NTSIL $M1\\r\\n\n" + fbb_title_prompt + "> TITLE M1\\r\\n\n" +
         fbb_text_prompt.substr(0, fbb_text_prompt.size() - 1) + "  Bid: M1  Size: 4 bytes\\r\\n" + fbb_prompt + "\n",
     {}, true},
    {"answer_before_the_question_apart",
     fbb_login_lagging(0) + "> ST 62701 @ NTSIL $M1\\r\\n\n" + fbb_title_prompt + "> TITLE M1\\r\\n\n" +
         fbb_text_prompt + "< " + stored("M1") + "\n",
     {}, true},
    // The same on JNOS: "Msg queued" before its one-key question was answered proves nothing.
    {"jnos_answer_before_the_key",
     jnos_login_lagging(0) + "> ST 62701 @ NTSIL $M1\\r\\n\n< Subject:\\r\\n\n> TITLE M1\\r\\n\n"
         "< Enter message.  End with /EX or ^Z in first column (^A aborts):\\r\\n\n> ONE\\r\\n/EX\\r\\n\n"
         "< Send(N=no)?\n< Msg queued\\r\\n" + jnos_prompt + "\n",
     {}, true},
    // In step throughout, with a lag: each message on its own proof, the bye at the end.
    {"lagging_in_step",
     fbb_login_lagging(500) + fbb_message("M1", stored("M1")) + fbb_message("M2", stored("M2")) + "> B\\r\\n\n",
     {{"M1", Result::stored}, {"M2", Result::stored}}, false},
    {"jnos_lagging_in_step",
     jnos_login_lagging(500) + jnos_message("M1", 500) + jnos_message("M2", 500) + "> B\\r\\n\n",
     {{"M1", Result::stored}, {"M2", Result::stored}}, false},
};

class OutOfStep : public ::testing::TestWithParam<OutOfStepCase> {};

TEST_P(OutOfStep, NothingMoreGoesAndNothingUnprovenIsStored) {
    const OutOfStepCase& c = GetParam();
    Transcript t = Transcript::parse(c.transcript);
    ScriptedLink link(t);
    SessionOptions o = options(link, 5s);
    o.settle = 400ms;
    o.password = [] { return std::string("S3CRET"); };
    std::vector<Delivery> deliveries;
    bool stopped = false;
    BbsSession session(link, o);
    try {
        session.log_in();
        for (const char* bid : {"M1", "M2"}) deliveries.push_back(session.send(message(bid, std::string("TITLE ") + bid, {"ONE"})));
        session.log_out();
    } catch (const send::OutOfStep& e) {
        stopped = true;
        EXPECT_EQ(session.state(), BbsSession::State::out_of_step);
        // Once out of step, nothing more: no message, no bye.
        EXPECT_THROW(session.send(message("M3", "TITLE M3", {"ONE"})), send::OutOfStep);
        std::size_t before = link.sent().size();
        session.log_out();
        EXPECT_EQ(link.sent().size(), before);
    }
    EXPECT_EQ(stopped, c.stops);
    ASSERT_EQ(deliveries.size(), c.messages.size());
    for (std::size_t i = 0; i < deliveries.size(); ++i)
        EXPECT_EQ(deliveries[i].result, c.messages[i].second) << c.messages[i].first << ": " << deliveries[i].bbs_words;
    EXPECT_EQ(link.sent(), t.sent());
    EXPECT_EQ(link.early(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(BbsSession, OutOfStep, ::testing::ValuesIn(out_of_step_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// LinBPQ's prompt is the sysop's to set, so any line with a word and a ">" at its end may be it: a welcome line
// "<<< ... >>>" after which the BBS pauses 0.6 s is learnt at login. The BBS's own prompt, which comes before
// its answer to our first send line, takes its place, and the messages go on.
TEST(BbsSession, AWelcomeLineWithAPauseIsNoPrompt) {
    std::string linbpq = testing::fixture("bbs/linbpq/stored.txt");
    const std::string welcome = "[BPQ-6.0.25.23-B2FWIHJM$]\\r\\n";
    const std::size_t at = linbpq.find(welcome);
    ASSERT_NE(at, std::string::npos);
    const std::size_t hello = at + welcome.size();
    // The greeting's rest comes after a pause, once our send line is on its way.
    linbpq = linbpq.substr(0, hello) + "<<< Welcome to N0BBS >>>\\r\\n\n= 600\n< " + linbpq.substr(hello);
    Transcript t = Transcript::parse(linbpq);
    t.telnet = true;
    // Our send line goes during the pause, before the rest of the greeting.
    for (std::size_t i = 0; i + 2 < t.chunks.size(); ++i)
        if (t.chunks[i].direction == '=') {
            std::swap(t.chunks[i + 1], t.chunks[i + 2]);
            break;
        }
    ScriptedLink link(t);
    SessionOptions o = options(link, 5s);
    o.settle = 400ms;
    o.password = [] { return std::string("secret"); };
    BbsSession session(link, o);
    session.log_in();
    EXPECT_EQ(session.command_prompt(), "<<< Welcome to N#BBS >>>");
    Delivery d = session.send(message("T1A2B3C4D5E6", "SPRINGFIELD IL 217-555-0100", radiogram));
    EXPECT_EQ(d.result, Result::stored) << d.bbs_words;
    EXPECT_EQ(session.command_prompt(), "de N#BBS>");
    session.log_out();
    EXPECT_EQ(link.sent(), t.sent());
}

// JNOS takes a second copy of a BID in one session; a first copy whose answer fit no form may be queued all the
// same, so the BID never goes twice, whatever its first answer was.
TEST(BbsSession, ABidGoesOnceInASessionWhateverItsAnswer) {
    std::string text = jnos_login_lagging(0) + jnos_message("M1", 0);
    text.replace(text.find("< Msg queued"), 12, "< Msg stacked");
    Transcript t = Transcript::parse(text);
    ScriptedLink link(t);
    SessionOptions o = options(link, 5s);
    o.password = [] { return std::string("S3CRET"); };
    BbsSession session(link, o);
    session.log_in();
    EXPECT_EQ(session.send(message("M1", "TITLE M1", {"ONE"})).result, Result::not_confirmed);
    const std::size_t before = link.sent().size();
    EXPECT_THROW(session.send(message("M1", "TITLE M1", {"ONE"})), NotSent);
    EXPECT_EQ(link.sent().size(), before);
}

// LinBPQ says its farewell after "B" and closes a second later; a run that left at once and connected again got
// both on its new connection. The session reads them before it goes, and waits no longer than a few seconds for
// a BBS that does not close.
TEST(BbsSession, LeavesAsTheBbsExpects) {
    for (auto [fixture, closes] : {std::pair{"linbpq/stored.txt", true}, {"stored.txt", false}}) {
        SCOPED_TRACE(fixture);
        ScriptedLink link(Transcript::fixture(fixture));
        std::string logged;
        auto o = options(link, 120s);
        o.password = [] { return std::string("secret"); };
        o.log = [&](char direction, std::string_view bytes) { logged += std::string(1, direction) + std::string(bytes); };
        auto clock = o.clock;
        BbsSession session(link, o);
        session.log_in();
        session.send(message("T1A2B3C4D5E6", "SPRINGFIELD IL 217-555-0100", radiogram));
        const auto before = clock();
        session.log_out();
        EXPECT_LE(clock() - before, 3s);
        if (closes) {
            EXPECT_TRUE(logged.ends_with("<*** Disconnected from Stream 1\r\n")) << logged;
        } else {
            EXPECT_GE(clock() - before, 3s);
        }
    }
}

// Live, JNOS cost 0.40 s a block in a quiet wait before the key that answers "Send(N=no)?", a question with no
// line end. It is a known whole: the key goes as soon as it stands there. On the link's time, which moves only
// while the session waits with nothing to read, the whole message takes no time at all.
TEST(BbsSession, JnosKeyQuestionIsAnsweredWithoutAQuietWait) {
    ScriptedLink link(Transcript::fixture("jnos/stored.txt"));
    auto o = options(link, 5s);
    o.settle = 400ms;
    o.password = [] { return std::string("secret"); };
    auto clock = o.clock;
    BbsSession session(link, o);
    session.log_in();
    const auto before = clock();
    EXPECT_EQ(session.send(message("T1A2B3C4D5E6", "SPRINGFIELD IL 217-555-0100", radiogram)).result, Result::stored);
    EXPECT_EQ(clock() - before, 0ms);
}

// A BBS on a real loopback TCP link that floods telnet option requests and never reads: the login's step ends
// with its timeout, whatever keeps coming.
TEST(BbsSession, AFloodOfTelnetOptionsEndsTheStepInItsTime) {
    testing::LoopbackListener listener;
    testing::TelnetFlood flood(listener, '\xfb');
    {
        auto link = open_telnet("127.0.0.1", listener.port(), 5s);
        SessionOptions o;
        o.call = "N0CALL";
        o.timeout = 1s;
        BbsSession session(*link, o);
        try {
            session.log_in();
            ADD_FAILURE() << "logged in";
        } catch (const LoginError& e) {
            EXPECT_EQ(std::string(e.what()), "no answer from the BBS at login within 1 s");
        }
    }
}

// The session's set of BIDs that went: as many as a large traffic.out has blocks, held as numbers when they
// are of the program's own form, as text otherwise; none may be lost, none taken for another, whether the
// table grew one BID at a time or had room made at once (before any BID, or for more after some).
TEST(SentBids, HoldsEachBidOnceAndNoOther) {
    const auto spelt = [](std::uint64_t value) {
        std::string bid(12, '0');
        for (std::size_t i = bid.size(); i-- > 0; value /= 36) bid[i] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[value % 36];
        return bid;
    };
    // Enough to make the table grow many times; spread as hashed BIDs are.
    constexpr std::uint64_t count = 60000, step = (1ull << 46) - 1; // step * (count + 1) stays below 36^12
    struct Room {
        const char* name;
        std::uint64_t made_after; // BIDs in when room is made; past count: never
        std::size_t more;
    };
    for (const Room& room : {Room{"grown one at a time", count + 1, 0}, Room{"room made at once", 0, count},
                             Room{"room for more made after some", count / 3, count}}) {
        SCOPED_TRACE(room.name);
        SentBids bids;
        // The ends of the number range and BIDs that are no numbers, which must not meet them.
        const std::vector<std::string> edges = {"000000000000", "ZZZZZZZZZZZZ", "00000000000",  "0000000000000",
                                                "00000000000a", "ABC",          "",             "00000000000 ",
                                                "ZZZZZZZZZZZz", "A-BC12345678"};
        for (const std::string& bid : edges) {
            EXPECT_FALSE(bids.contains(bid)) << bid;
            EXPECT_TRUE(bids.insert(bid)) << bid;
        }
        for (std::uint64_t i = 1; i <= count; ++i) {
            if (i - 1 == room.made_after) bids.reserve(room.more);
            EXPECT_TRUE(bids.insert(spelt(i * step))) << i;
        }
        EXPECT_EQ(bids.size(), count + edges.size());
        for (std::uint64_t i = 1; i <= count; ++i) {
            ASSERT_TRUE(bids.contains(spelt(i * step))) << i;
            ASSERT_FALSE(bids.contains(spelt(i * step + 1))) << i;
            ASSERT_FALSE(bids.insert(spelt(i * step))) << i;
        }
        for (const std::string& bid : edges) {
            EXPECT_TRUE(bids.contains(bid)) << bid;
            EXPECT_FALSE(bids.insert(bid)) << bid;
        }
        EXPECT_FALSE(bids.contains("000000000001"));
        EXPECT_FALSE(bids.contains("ZZZZZZZZZZZY"));
        EXPECT_EQ(bids.size(), count + edges.size());
    }
}

} // namespace
} // namespace velmora::send
