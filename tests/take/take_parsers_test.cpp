// SPDX-License-Identifier: GPL-3.0-or-later
// What velmora-take reads off a BBS, part by part: list lines, a message as
// read (the recorded answers, taken through the session as a run takes them,
// and the same bytes altered where a hostile or broken BBS would alter them),
// kill answers, the destination prefixes, and received.out read back.
#include "recorded_bbs.hpp"
#include "support/temp_folder.hpp"
#include "take/command_line.hpp"
#include "take/listing.hpp"
#include "take/reading.hpp"
#include "take/received.hpp"
#include "take/take_session.hpp"
#include "system/run_error.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using take::Kind;

// One list line and the fields it must give. An `at` of "" means the line shows no route, and a
// `type` of 0 means the layout has no type letter, as in the JNOS rows. `size` is the figure as
// listed, which is no measure of the text across families: one and the same text is 141 on F6FBB
// and 152 on LinBPQ.
struct ListCase {
    Kind kind;
    const char* line;
    int number;
    char type;
    const char* to;
    const char* at;
    const char* from;
    const char* date;
    std::size_t size;
    const char* title;
    bool killed;
};

// The rows come in pairs that differ where a layout can mislead: with a route and without, live
// and killed. On F6FBB the letter after the type tells a kill (T$L against TKL); on JNOS it is the
// D in front of the number. Letter case is kept as the BBS shows it, so the JNOS routes and calls
// stay in lower case.
const ListCase list_cases[] = {
    {Kind::f6fbb, "101    T$L    141 62701 @NTSIL  N1ABC  1225/1746 SPRINGFIELD IL 217-555-0100", 101, 'T', "62701",
     "NTSIL", "N1ABC", "1225/1746", 141, "SPRINGFIELD IL 217-555-0100", false},
    {Kind::f6fbb, "109    PNL     45 N0CALL        N1ABC  1225/1746 HELLO FROM N1ABC", 109, 'P', "N0CALL", "", "N1ABC",
     "1225/1746", 45, "HELLO FROM N1ABC", false},
    {Kind::f6fbb, "101    TKL    141 62701 @NTSIL  N1ABC  1225/1746 SPRINGFIELD IL 217-555-0100", 101, 'T', "62701",
     "NTSIL", "N1ABC", "1225/1746", 141, "SPRINGFIELD IL 217-555-0100", true},
    // A six-letter destination meets its route.
    {Kind::f6fbb, "111    T$L      6 K1A0B1@NTSON  N0CALL 1223/2252 OTTAWA ON 613-555-0100", 111, 'T', "K1A0B1", "NTSON",
     "N0CALL", "1223/2252", 6, "OTTAWA ON 613-555-0100", false},
    {Kind::linbpq, "3      25-Dec TN     152 62701  @NTSIL  N1ABC  SPRINGFIELD IL 217-555-0100", 3, 'T', "62701", "NTSIL",
     "N1ABC", "25-Dec", 152, "SPRINGFIELD IL 217-555-0100", false},
    {Kind::linbpq, "8      25-Dec BN      37 ALL            N1ABC  IL NTS NET TONIGHT", 8, 'B', "ALL", "", "N1ABC",
     "25-Dec", 37, "IL NTS NET TONIGHT", false},
    {Kind::jnos, "> N   1 62701@ntsil   n1abc    Dec 25  508 SPRINGFIELD IL 217-555-0100        ", 1, 0, "62701", "ntsil",
     "n1abc", "Dec 25", 508, "SPRINGFIELD IL 217-555-0100", false},
    {Kind::jnos, " DY   2 62702@ntsil   n1abc    Dec 25  496 SPRINGFIELD IL 217-555-0142        ", 2, 0, "62702", "ntsil",
     "n1abc", "Dec 25", 496, "SPRINGFIELD IL 217-555-0142", true},
};

// SCOPED_TRACE names the line that failed, as all rows share the same expectations.
TEST(ListLine, EachFamilysLayoutGivesItsFields) {
    for (const ListCase& c : list_cases) {
        SCOPED_TRACE(c.line);
        auto m = take::parse_list_line(c.kind, c.line);
        // A line that fits no layout gives an empty result, so the test must stop here before the
        // fields are reached through it.
        ASSERT_TRUE(m);
        EXPECT_EQ(m->number, c.number);
        EXPECT_EQ(m->type, c.type);
        EXPECT_EQ(m->to, c.to);
        EXPECT_EQ(m->at, c.at);
        EXPECT_EQ(m->from, c.from);
        EXPECT_EQ(m->date, c.date);
        EXPECT_EQ(m->size, c.size);
        EXPECT_EQ(m->title, c.title);
        EXPECT_EQ(m->killed, c.killed);
        // The line is kept byte for byte, with the padding JNOS puts at its end, while the title
        // above has lost that padding.
        EXPECT_EQ(m->line, c.line);
    }
}

TEST(ListLine, ALineThatStartsAsOneButFitsNoLayoutIsReportedTheRestPassedOver) {
    // One line fits (107). Three start with a number as a list line does but fail further on: 105,
    // 103 and the eleven-digit number, which is more than an int of 32 bits holds. The column
    // heading and the "You have" line start otherwise and are counted nowhere, so the result is
    // one message and three unfit.
    const std::vector<std::string> fbb = {
        "Msg#   TSLD  Size To    @Route  From   Date/Time Subject  [LC-choice: *]",
        "107    T$L    153 62701 @NTSIL  N1ABC  1225/1746 SPRINGFIELD IL 217-555-0177",
        "105    T$L    12x 94105 @NTSCA  N1ABC  1225/1746 SAN FRANCISCO CA 415-555-0199", // size no number
        "103    T$L    141 62702 @NTSIL  N1ABC  12/25 SPRINGFIELD IL 217-555-0142",       // no MMDD/HHMM
        "99999999999 T$L 1 62701 @NTSIL N1ABC 1225/1746 A NUMBER TOO LONG",
        "You have 1 new (unread) message(s).",
    };
    auto listing = take::parse_listing(Kind::f6fbb, fbb);
    ASSERT_EQ(listing.messages.size(), 1u);
    EXPECT_EQ(listing.messages[0].number, 107);
    EXPECT_EQ(listing.unfit.size(), 3u);

    // The area's name, the count, the empty line and the column heading are passed over, though "3
    // messages" starts with a digit. The last line has the start of a list line, but its month is
    // written out where three letters belong, so it is the one unfit.
    const std::vector<std::string> jnos = {"Mail area: ntsil", "3 messages  -  3 new", "",
                                           "St.  #  TO            FROM     DATE   SIZE SUBJECT",
                                           "> N   1 62701@ntsil   n1abc    Dec 25  508 SPRINGFIELD IL",
                                           "  N   2 62701@ntsil   n1abc    December 25  508 SPRINGFIELD IL"};
    listing = take::parse_listing(Kind::jnos, jnos);
    ASSERT_EQ(listing.messages.size(), 1u);
    EXPECT_EQ(listing.unfit.size(), 1u);
}

TEST(DestinationPrefix, ZipCodesAndCanadianPostalCodes) {
    // The lengths accepted are three or five digits for a ZIP code, and three or six characters
    // for a postal code, which alternates letter and digit. Lower case is accepted too.
    for (const char* good : {"627", "62701", "K1A", "k1a0b1", "M5V"}) EXPECT_TRUE(take::is_destination_prefix(good)) << good;
    // The lengths between are refused as well: "6270" and "K1A0" are codes broken off, not shorter
    // prefixes. ZIP+4 and a postal code with its space are refused too.
    for (const char* bad : {"", "6", "62", "6270", "627011", "62701-1234", "K1", "K1A0", "1A1", "KAA", "62A", "K1A 0B1"})
        EXPECT_FALSE(take::is_destination_prefix(bad)) << bad;
    // The destination must begin with the prefix, so 62701 is wanted under 627.
    EXPECT_TRUE(take::wanted("62701", {"627"}));
    // Letter case does not count here: a list in lower case still meets a prefix typed in
    // capitals.
    EXPECT_TRUE(take::wanted("k1a0b1", {"K1A"}));
    EXPECT_FALSE(take::wanted("62801", {"627", "94105"}));
    // The comparison runs one way only: a destination shorter than the prefix is not wanted, even
    // though the prefix begins with it.
    EXPECT_FALSE(take::wanted("6270", {"62701"}));
}

/// The answer a run reads to `command`, from the recording: through the session, its pages answered.
std::string recorded_answer(Kind kind, const std::string& family, const std::string& file, const std::string& command) {
    // Declared before the session, which works on this link and so must be destroyed first.
    RecordedBbs bbs(family, {file});
    take::SessionSettings settings;
    // The session's timeout is measured on the replay's clock, not on the time the test takes.
    settings.clock = bbs.clock();
    settings.timeout = std::chrono::seconds(30);
    // The # stands for a number that changes from prompt to prompt: TakeSession below is given
    // this same F6FBB form while its BBS sends "(1)". A prompt that did not match would leave the
    // session unable to tell where the answer ends.
    const std::string prompt = kind == Kind::f6fbb  ? "(#) N0BBS BBS (H for help) >"
                               : kind == Kind::linbpq ? "de N0BBS>"
                                                      : take::any_area_prompt("Area: n0call Current msg\\# #.\n?,A,B,C,CONV,*>");
    take::TakeSession session(bbs, kind, prompt, settings);
    // The raw bytes are returned rather than the lines, because the parser must give back the text
    // with its CR LF pairs and blank lines exactly as sent.
    return session.command(command, take::TakeSession::Holds::message).bytes;
}

// 152 bytes in 11 lines, each ended by CR LF. The empty lines at the start and the end belong to
// the message, so a parser that trims them fails each comparison with this text.
const std::string fbb_101_text =
    "\r\nNR 101 R HXG N1ABC 6 PEORIA IL DEC 24\r\n\r\nJOHN DOE\r\n123 MAIN ST\r\nSPRINGFIELD IL 62701\r\n217-555-0100 BT\r\n"
    "\r\nHAPPY HOLIDAYS FROM ALL OF US\r\nBT JANE AR\r\n\r\n";

TEST(ReadMessage, TheRecordedReadsGiveTheirHeadersAndTheTextAsSent) {
    // The text N1ABC sent, as F6FBB shows it through a page prompt, LinBPQ and JNOS whole.
    auto fbb = take::parse_read(Kind::f6fbb, 101, recorded_answer(Kind::f6fbb, "f6fbb", "read_traffic", "R 101"));
    // On failure `message` is empty and `problem` says why; the check must come before anything is
    // read through `message`.
    ASSERT_TRUE(fbb.message) << fbb.problem;
    EXPECT_EQ(fbb.message->text, fbb_101_text);
    EXPECT_EQ(fbb.message->bid, "NTS62701A");
    EXPECT_EQ(fbb.message->to, "62701");
    EXPECT_EQ(fbb.message->at, "NTSIL");
    EXPECT_EQ(fbb.message->status, "T$");
    EXPECT_FALSE(fbb.message->killed);
    // F6FBB counts each line end as one byte: 152 bytes less 11 line ends is 141, the size in its
    // list line for 101.
    EXPECT_EQ(take::listed_size(Kind::f6fbb, fbb.message->text), 141u);

    auto bpq = take::parse_read(Kind::linbpq, 3, recorded_answer(Kind::linbpq, "linbpq", "read_traffic", "R 3"));
    ASSERT_TRUE(bpq.message) << bpq.problem;
    EXPECT_EQ(bpq.message->text, fbb_101_text);
    EXPECT_EQ(bpq.message->bid, "NTS62701A");
    // LinBPQ counts both bytes of a line end, so the same text is listed at its full 152.
    EXPECT_EQ(take::listed_size(Kind::linbpq, bpq.message->text), 152u);

    auto jnos = take::parse_read(Kind::jnos, 1, recorded_answer(Kind::jnos, "jnos", "read_traffic", "R 1"));
    ASSERT_TRUE(jnos.message) << jnos.problem;
    EXPECT_EQ(jnos.message->text, fbb_101_text);
    // Unlike F6FBB's header, JNOS's gives calls and areas in lower case, and the parser leaves
    // them so. Code that compares a read with a list must allow for that.
    EXPECT_EQ(jnos.message->from, "n1abc");
    EXPECT_EQ(jnos.message->at, "ntsil");
    // JNOS's --more-- and what wipes it are no part of the text.
    auto verbose = take::parse_read(Kind::jnos, 1, recorded_answer(Kind::jnos, "jnos", "read_traffic", "V 1"));
    ASSERT_TRUE(verbose.message) << verbose.problem;
    EXPECT_EQ(verbose.message->text, fbb_101_text);
}

// F6FBB and JNOS still show a killed message, so the read succeeds and `killed` is the one sign
// that it must not be taken. LinBPQ refuses to show it, which gives no message and the BBS's own
// words as the problem.
TEST(ReadMessage, KilledMessagesAreToldByTheirStatus) {
    auto tk = take::parse_read(Kind::f6fbb, 101, recorded_answer(Kind::f6fbb, "f6fbb", "read_killed", "R 101"));
    ASSERT_TRUE(tk.message) << tk.problem;
    EXPECT_TRUE(tk.message->killed);
    auto deleted = take::parse_read(Kind::jnos, 1, recorded_answer(Kind::jnos, "jnos", "kill_traffic", "R 1"));
    ASSERT_TRUE(deleted.message) << deleted.problem;
    EXPECT_TRUE(deleted.message->killed);
    auto gone = take::parse_read(Kind::linbpq, 3, recorded_answer(Kind::linbpq, "linbpq", "read_killed", "R 3"));
    EXPECT_FALSE(gone.message);
    EXPECT_EQ(gone.problem, "the BBS answered \"Message 3 not for you\"");
    // Only the absence of a message is checked here, not the wording of the problem.
    auto past = take::parse_read(Kind::jnos, 9, recorded_answer(Kind::jnos, "jnos", "read_killed", "R 9"));
    EXPECT_FALSE(past.message);
}

// One edit to a recorded answer and what must come of it. When `problem` is set, `text` is not
// looked at.
struct Altered {
    const char* name;
    Kind kind;
    std::string from, to; // the first `from` in the recorded answer replaced by `to`
    const char* problem;  // "": still read, the text as `text`
    std::string text;
};

TEST(ReadMessage, AnAnswerAlteredWhereABbsCouldAlterItIsNotReadWholeOrKeepsTheTextAsSent) {
    const std::string fbb = recorded_answer(Kind::f6fbb, "f6fbb", "read_traffic", "R 101");
    const std::string bpq = recorded_answer(Kind::linbpq, "linbpq", "read_traffic", "R 3");
    // It carries the same number and calls as the true end of 101, so nothing but its place in the
    // answer tells the two apart.
    const std::string fake_end = "         --- End of message#: 101 from N1ABC to 62701 ---\r\n";
    // The refused rows each break one thing the parser relies on: the end marker, the number in
    // it, the number or form of the header, the read count, the blank lines before the end. In the
    // row that is still read, the expected text drops the last CR LF of the original (`size() -
    // 2`), adds the inserted lines, and puts that CR LF back at the very end, where it stood
    // before the true marker.
    const Altered cases[] = {
        {"end marker cut off", Kind::f6fbb, "         --- End of message#", "", "the end of the message did not come", ""},
        {"end of another message", Kind::f6fbb, "message#: 101 from", "message#: 102 from",
         "the end of another message came", ""},
        {"another message shown", Kind::f6fbb, "Message #   : 101", "Message #   : 107", "the BBS showed message 107", ""},
        {"a header line of no form", Kind::f6fbb, "Subject     :", "Subject     -", "a header line fits no form", ""},
        {"no read count", Kind::f6fbb, "(This message has been read 1   times so far in this BBS).", "",
         "the read count the BBS shows after the header is not there", ""},
        // A text line that looks like the end is text: only the last end counts.
        {"an end marker in the text", Kind::f6fbb, "BT JANE AR\r\n", "BT JANE AR\r\n\r\n" + fake_end + "AFTER\r\n", "",
         fbb_101_text.substr(0, fbb_101_text.size() - 2) + "\r\n" + fake_end + "AFTER\r\n\r\n"},
        {"LinBPQ end marker cut off", Kind::linbpq, "[End of Message #3 from N1ABC]", "",
         "the end of the message did not come", ""},
        {"LinBPQ end without its blank lines", Kind::linbpq, "\r\n\r\n\r\n[End", "[End",
         "the end of the message is not where the BBS puts it", ""},
    };
    for (const Altered& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer = c.kind == Kind::f6fbb ? fbb : bpq;
        std::size_t at = answer.find(c.from);
        // If the recording no longer holds the bytes to be altered, the case would test nothing,
        // and `replace` would throw on npos.
        ASSERT_NE(at, std::string::npos);
        answer.replace(at, c.from.size(), c.to);
        // The number asked for stays 101 or 3 whatever the edit did, which is how another
        // message's header or end is noticed.
        auto read = take::parse_read(c.kind, c.kind == Kind::f6fbb ? 101 : 3, answer);
        if (*c.problem) {
            EXPECT_FALSE(read.message);
            // The problem is matched by a part of it, since it may go on to quote what the BBS
            // sent.
            EXPECT_NE(read.problem.find(c.problem), std::string::npos) << read.problem;
        } else {
            ASSERT_TRUE(read.message) << read.problem;
            EXPECT_EQ(read.message->text, c.text);
        }
    }
}

/// A BBS that answers each line with the next of `answers`, in pieces of 64 KiB. Stands in for a BBS that
/// sends more than any message holds, which the throwaway F6FBB would not store.
class Flood final : public send::Link {
public:
    // The answers are used in order, whatever the command says, so a test must list them in the
    // order it sends its commands.
    explicit Flood(std::vector<std::string> answers) : answers_(std::move(answers)) {}
    // Only bytes that end in a newline draw an answer; once the answers are used up, nothing more
    // comes.
    void send(std::string_view bytes, std::chrono::milliseconds) override {
        if (bytes.ends_with("\n") && next_ < answers_.size()) pending_ += answers_[next_++];
    }
    // With nothing to give, it moves its clock on by the whole timeout and returns at once. The
    // session thus sees time run out without the test waiting; a clock that stood still could keep
    // it waiting for ever.
    std::string receive(std::chrono::milliseconds timeout) override {
        if (pending_.empty()) {
            now_ += timeout;
            return {};
        }
        // `substr` stops at the end of what is pending, so the last piece may be shorter, and
        // `erase` takes off exactly what was handed out.
        std::string out = pending_.substr(0, 65536);
        pending_.erase(0, out.size());
        return out;
    }
    // Public because the session's clock in the test below reads it directly. It moves only in
    // `receive`.
    std::chrono::steady_clock::time_point now_{};

private:
    std::vector<std::string> answers_;
    std::size_t next_ = 0;
    // Bytes answered but not yet received. What the session leaves unread stays here and comes
    // ahead of the next answer.
    std::string pending_;
};

// Both answers are well formed from header to prompt, so their size alone can make them not whole.
// Each text passes a different bound: many short lines that together exceed the answer's limit,
// and a single line twice as long as a line may be.
TEST(TakeSession, AnAnswerPastItsBoundsIsNotWholeAndTheSessionStaysInStep) {
    const std::string prompt = "(1) N0BBS BBS (H for help) >\r\n";
    const std::string header = "From        : N1ABC\r\nTo          : 62701@NTSIL\r\nType/Status : T$\r\n"
                               "Message #   : 101\r\nSubject     : X\r\n\r\n"
                               "(This message has been read 1   times so far in this BBS).\r\n\r\n";
    const std::string end = "\r\n         --- End of message#: 101 from N1ABC to 62701 ---\r\n\r\n" + prompt;
    // Filled below with lines of 81 bytes (79 letters and CR LF) until the total is past the
    // limit, so the text alone exceeds it, without header or end.
    std::string many_lines;
    while (many_lines.size() <= take::TakeSession::max_answer_bytes) many_lines += std::string(79, 'A') + "\r\n";
    const std::string one_long_line = std::string(take::TakeSession::max_line_bytes * 2, 'B') + "\r\n";
    for (const std::string& text : {many_lines, one_long_line}) {
        Flood bbs({header + text + end, "Message #101 has been killed.\r\n" + prompt});
        take::SessionSettings settings;
        // Holds a reference to `bbs`, which is declared first and so outlives both the settings
        // and the session.
        settings.clock = [&bbs] { return bbs.now_; };
        take::TakeSession session(bbs, Kind::f6fbb, "(#) N0BBS BBS (H for help) >", settings);
        const take::Answer read = session.command("R 101", take::TakeSession::Holds::message);
        EXPECT_FALSE(read.whole);
        // What is kept stays within the limit even though the BBS sent more, so memory does not
        // grow with the answer.
        EXPECT_LE(read.bytes.size(), take::TakeSession::max_answer_bytes);
        // This comes out right only if the session read the long answer through to its prompt and
        // dropped the surplus. Had it stopped at the limit, the rest of the message would be taken
        // for the answer to the kill.
        const take::Answer kill = session.command("K 101");
        EXPECT_TRUE(kill.whole);
        // The prompt that ended the answer is not among its lines.
        EXPECT_EQ(kill.lines, std::vector<std::string>{"Message #101 has been killed."});
    }
}

// The number is the one the kill was sent for; the lines are the answer without its prompt.
struct KillCase {
    Kind kind;
    int number;
    std::vector<std::string> lines;
    take::KillResult result;
};

TEST(KillAnswer, TheRecordedAnswersOfEachFamily) {
    using R = take::KillResult;
    // `killed` needs one confirmation that fits the number asked for. F6FBB's notice of new
    // messages may follow it, but other words after it, a second confirmation, another number or
    // no answer at all give `unknown`, so that a kill is never reported on doubtful evidence.
    const KillCase cases[] = {
        {Kind::f6fbb, 101, {"Message #101 has been killed.", "", "You have 1 new (unread) message(s).", ""}, R::killed},
        {Kind::f6fbb, 101, {"*** Error : You cannot kill message #101."}, R::refused},
        {Kind::f6fbb, 999, {"*** Error : Message #999 does not exist."}, R::missing},
        {Kind::f6fbb, 103, {"Message #101 has been killed."}, R::unknown}, // another number
        {Kind::f6fbb, 103, {}, R::unknown},
        {Kind::linbpq, 3, {"Message #3 Killed"}, R::killed},
        {Kind::linbpq, 3, {"Message 3 not found"}, R::missing},
        {Kind::linbpq, 9, {"Not your message"}, R::refused},
        {Kind::linbpq, 3, {"Message #3 Killed", "Message #3 Killed"}, R::unknown}, // two answers to one kill
        {Kind::jnos, 1, {"Msg 1 Killed."}, R::killed},
        {Kind::jnos, 99, {"Invalid Message number 99"}, R::missing},
        {Kind::jnos, 1, {"Msg 1 Killed.", "Something else"}, R::unknown},
    };
    for (const KillCase& c : cases) {
        auto answer = take::judge_kill(c.kind, c.number, c.lines);
        EXPECT_EQ(answer.result, c.result) << answer.words;
    }
}

// A record in which only the number and the text vary, so that two of them differ in nothing else.
// `listed` names 101 whatever the number given.
take::Kept kept(int number, std::string text) {
    take::Kept k;
    k.bbs = "F6FBB bbs.example:23";
    k.taken = "2026-12-25 18:00:00 UTC";
    k.number = number;
    k.bid = "NTS62701A";
    k.from = "N1ABC";
    k.to = "62701";
    k.at = "NTSIL";
    k.date = "25-Dec-26 17:46";
    k.title = "SPRINGFIELD IL 217-555-0100";
    k.listed = "101    T$L    141 62701 @NTSIL  N1ABC  1225/1746 SPRINGFIELD IL 217-555-0100";
    k.text = std::move(text);
    return k;
}

TEST(ReceivedFile, AFileCutAnywhereReadsTheWholeRecordsBeforeTheCutAndMarksTheRestTorn) {
    // The second text holds what looks like a record's end and a record's start: the count tells.
    const std::string first = take::record_of(kept(101, fbb_101_text));
    // A reader that searched for the next "--- end" would stop inside this text, and one that
    // searched for the next start would find a record too many.
    const std::string second = take::record_of(kept(107, "X\n--- end\n--- velmora-take kept message\nBbs: x\n"));
    const std::string file = first + second;
    auto whole = take::parse_received(file);
    ASSERT_EQ(whole.kept.size(), 2u);
    EXPECT_EQ(whole.kept[1].text, "X\n--- end\n--- velmora-take kept message\nBbs: x\n");
    EXPECT_EQ(whole.torn_at, std::string::npos);
    // Every length short of the whole file is tried, so a cut falls within each header line,
    // within the text and within the end marker.
    for (std::size_t cut = 0; cut < file.size(); ++cut) {
        auto part = take::parse_received(std::string_view(file).substr(0, cut));
        // The first record counts only once its last byte is there: a cut one byte short of
        // `first.size()` gives none.
        const std::size_t records = cut < first.size() ? 0 : 1;
        ASSERT_EQ(part.kept.size(), records) << cut;
        // A cut at 0 or exactly between the records leaves nothing torn. Otherwise `torn_at` is
        // where the broken record starts, not where the file stops: 0 within the first record,
        // `first.size()` within the second.
        EXPECT_EQ(part.torn_at, cut == 0 || cut == first.size() ? std::string::npos : records * first.size()) << cut;
        // A torn tail is told apart from an unreadable stretch and is not counted as one.
        EXPECT_EQ(part.unreadable, 0u) << cut;
    }
}

TEST(ReceivedFile, AnEditedStretchIsPassedOverAndTheRecordsAfterItRead) {
    // The typed line stands between two whole records, so the reader has to find the start of the
    // next record again after it.
    const std::string file = take::record_of(kept(101, "A\r\n")) + "a line the operator typed\n" +
                             take::record_of(kept(103, "B\r\n"));
    auto contents = take::parse_received(file);
    ASSERT_EQ(contents.kept.size(), 2u);
    EXPECT_EQ(contents.unreadable, 1u);
    EXPECT_EQ(contents.kept[1].number, 103);
    // A count that is no number, or a record whose end is not where its count says, is no record.
    std::string bad = take::record_of(kept(101, "A\r\n"));
    // "A\r\n" is 3 bytes; with a count of 4 the end marker is looked for one byte too late. The
    // replacement has the same 13 characters, so nothing else in the record moves.
    bad.replace(bad.find("Text: 3 bytes"), 13, "Text: 4 bytes");
    // Of the two records one is left: the false count costs its own record but not the one after
    // it.
    EXPECT_TRUE(take::parse_received(bad + take::record_of(kept(103, "B\r\n"))).kept.size() == 1u);
}

TEST(ReceivedFile, OpeningToWriteCutsATornRecordOffAndKeepingAppends) {
    TempFolder folder;
    const std::string whole = take::record_of(kept(101, fbb_101_text));
    // The first 60 bytes of a record, as a write broken off would leave them.
    const std::string torn = take::record_of(kept(107, "TORN\r\n")).substr(0, 60);
    folder.write("received.out", whole + torn);
    {
        // The second argument says whether the file is opened to write. Without it the torn record
        // is left out of `kept()` but stays on disk. The block ends this reader before the file is
        // opened again.
        auto reading = take::Received::open(folder.path(), false);
        EXPECT_EQ(reading.kept().size(), 1u);
        EXPECT_EQ(folder.read("received.out"), whole + torn); // reading only changes nothing
    }
    // The cut has to come before anything is appended: a record written after a torn one would be
    // taken for part of it.
    auto received = take::Received::open(folder.path(), true);
    EXPECT_EQ(received.torn_bytes_cut(), torn.size());
    EXPECT_EQ(folder.read("received.out"), whole);
    received.keep(kept(107, "AGAIN\r\n"));
    EXPECT_EQ(folder.read("received.out"), whole + take::record_of(kept(107, "AGAIN\r\n")));
    // A record just kept is found without opening the file again.
    EXPECT_TRUE(received.find(Kind::f6fbb, kept(107, "AGAIN\r\n")));
    // The number alone is not enough: 107 with another text is another message.
    EXPECT_FALSE(received.find(Kind::f6fbb, kept(107, "OTHER\r\n")));
    // JNOS numbers anew: there the same message under another number is the same.
    EXPECT_FALSE(received.find(Kind::f6fbb, kept(1, fbb_101_text)));
    // The kind passed in picks the rule, not the BBS named in the record, which says F6FBB in both
    // calls.
    EXPECT_TRUE(received.find(Kind::jnos, kept(1, fbb_101_text)));
}

// Opening a FIFO normally blocks until the other end is opened, so an `open` that did not guard
// against this would hang the test rather than fail it. Both ways of opening are tried, as each
// could block.
TEST(ReceivedFile, AFifoOrDeviceNamedReceivedOutIsRefusedWithoutWaiting) {
    TempFolder folder;
    ASSERT_EQ(::mkfifo((folder.path() / "received.out").c_str(), 0600), 0);
    EXPECT_THROW(take::Received::open(folder.path(), true), system::RunError);
    EXPECT_THROW(take::Received::open(folder.path(), false), system::RunError);
}

// `error` need only be a part of the message given.
struct Usage {
    std::vector<std::string> args;
    const char* error; // "" when it parses
};

TEST(TakeCommandLine, WhatItRefusesAndWhy) {
    // Rows that parse show what may be combined: --zip repeated or joined with "=", --list without
    // --zip, and --show with or without a number and without --call. The others each break one
    // rule and must be told which.
    const Usage cases[] = {
        {{"--call", "N0CALL", "--zip", "627", "bbs"}, ""},
        {{"--call", "N0CALL", "--zip=K1A", "--zip", "62701", "--area", "NTSIL", "bbs:6300"}, ""},
        {{"--call", "N0CALL", "--list", "bbs"}, ""},
        {{"--show"}, ""},
        {{"--show", "2"}, ""},
        {{"--call", "N0CALL", "bbs"}, "name the destinations this station delivers to with --zip PREFIX"},
        {{"--call", "N0CALL", "--zip", "6270", "bbs"}, "\"6270\" is no ZIP prefix"},
        {{"--call", "N0CALL", "--zip", "627", "--list", "--keep", "bbs"}, "--list takes nothing"},
        {{"--call", "N0CALL", "--zip", "627", "--area", "a b", "bbs"}, "is no message area name"},
        {{"--show", "0"}, "--show takes the number of a kept message"},
        {{"--show", "bbs"}, "--show reaches no BBS"},
        {{"--show", "--zip", "627"}, "--show takes no other option"},
        {{"--zip", "627", "bbs"}, "--call"},
        {{"--call", "N0CALL", "--zip", "627", "--dry-run", "bbs"}, "--list"},
    };
    // Every setting is reported as unset, so the environment of whoever runs the tests cannot
    // supply a missing option such as the call.
    auto no_settings = [](const std::string&) { return std::optional<std::string>(); };
    for (const Usage& c : cases) {
        std::vector<const char*> argv{"velmora-take"};
        // The pointers lead into the strings of `cases`, which outlive `argv`. Taking `a` by value
        // would leave them dangling after each turn of the loop.
        for (const auto& a : c.args) argv.push_back(a.c_str());
        std::string error;
        try {
            (void)take::parse(static_cast<int>(argv.size()), argv.data(), no_settings);
        } catch (const system::UsageError& e) {
            error = e.what;
        }
        // An expected "" must be met exactly; a search would not do, since an empty string is
        // found in every message.
        if (*c.error) EXPECT_NE(error.find(c.error), std::string::npos) << c.args[0] << ": " << error;
        else EXPECT_EQ(error, "") << c.args[0];
    }
}

} // namespace
} // namespace velmora::testing
