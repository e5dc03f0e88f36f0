// SPDX-License-Identifier: GPL-3.0-or-later
// A whole run: start and work screens, station questions, the message loop, the
// counter in num.dat, whole blocks in traffic.out, and how a run ends early.
#include "compose/driver.hpp"
#include "traffic/radiogram.hpp"

#include "support/message_keys.hpp"
#include "support/scripted_terminal.hpp"
#include "support/station_folder.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace velmora::compose {

using system::Date;
using traffic::default_date;
using console::Screen;

namespace {

using testing::fixture;
using testing::run_dialogue;
using testing::screen_rows;
using testing::StationFolder;
using testing::CounterBytes;
using testing::TempFolder;
using testing::farewell_key;
using testing::february_7;
using testing::Message;
using testing::station_keys;

// Scans from row 1 down and returns the first match, with trailing blanks cut so expected strings
// need no padding. A miss comes back as a sentence naming the wanted start, so a failed comparison
// explains itself and a test can assert absence by comparing with that sentence.
std::string first_row_starting(const Screen& screen, const std::string& start) {
    for (int row = 1; row <= Screen::rows; ++row) {
        std::string text = screen.row_text(row);
        // Leading blanks stay, so a start such as "               Message" matches by its indent.
        // If a row is all blank, find_last_not_of gives npos, npos + 1 wraps to 0 and the result
        // is an empty string.
        if (text.starts_with(start)) return text.erase(text.find_last_not_of(' ') + 1);
    }
    return "(no row begins with \"" + start + "\")";
}

TEST(StartScreen, ShowsTheBoxAndTheCapitalsNoticeAndWaitsForAKey) {
    StationFolder folder;
    auto result = folder.run("");
    // An ASSERT, because front() on an empty log would be undefined; the same guard stands before
    // the indexed accesses further down.
    ASSERT_FALSE(result.log->at_wait.empty());
    const Screen& start = result.log->at_wait.front();

    // The box is 38 columns wide and indented by 21, so it covers columns 22 to 59, the corners
    // whose colours are checked below. The title row adds up to the same width: 1 + 10 + 15 + 11 +
    // 1 = 38.
    const std::string edge(38, '\xB1');
    const std::string empty = "\xB1" + std::string(36, ' ') + "\xB1";
    const std::string title = "\xB1" + std::string(10, ' ') + "VELMORA VER 1.3" + std::string(11, ' ') + "\xB1";
    const std::string indent(21, ' ');
    EXPECT_EQ(screen_rows(start, 9, 15), "09|\n10|" + indent + edge + "\n11|" + indent + empty + "\n12|" +
                                             indent + title + "\n13|" + indent + empty + "\n14|" + indent +
                                             edge + "\n15|\n");
    EXPECT_EQ(screen_rows(start, 20, 21), "20|                    Use ALL CAPS when entering messages\n"
                                          "21|                   ...press any key to enter the program\n");
    // A text-mode attribute holds the background colour times 16 plus the foreground colour, here
    // 1 * 16 + 15 = 31.
    const std::uint8_t white_on_blue = 1 * 16 + 15;
    const std::uint8_t yellow_on_blue = 1 * 16 + 14;
    EXPECT_EQ(start.cell(10, 22).attribute, white_on_blue);
    EXPECT_EQ(start.cell(14, 59).attribute, white_on_blue);
    EXPECT_EQ(start.cell(20, 21).attribute, yellow_on_blue);
    EXPECT_EQ(start.cell(1, 1).attribute, white_on_blue); // the whole screen is blue
    EXPECT_EQ(start.cell(25, 80).attribute, white_on_blue);
}

TEST(WorkScreen, TitleOnRowOneAndTheDialogueInRowsFiveToTwentyTwo) {
    StationFolder folder;
    const std::string before_number = station_keys();
    // The log keeps one screen per wait for a key, so index n is the screen after n keys were
    // taken. Indexing by the length of the station keys therefore gives the screen at the message
    // number question, and the log must hold more entries than there are keys.
    auto result = folder.run(before_number);
    ASSERT_GT(result.log->at_wait.size(), before_number.size());
    const Screen& work = result.log->at_wait[before_number.size()];

    const std::string title = std::string(14, ' ') + "\xB0\xB1\xB2\xB3" + std::string(8, ' ') + "Velmora" +
                              std::string(20, ' ') + "\xB3\xB2\xB1\xB0";
    EXPECT_EQ(screen_rows(work, 1, 11), "01|" + title + "\n"
                                        "02|\n03|\n04|\n"
                                        "05| What is your call ? N0CALL\n"
                                        "06| What is your City and State (CITY STATE)? ANYTOWN IL\n"
                                        "07| Enter the DATE (Enter to accept)? FEB 07\n"
                                        "08|                                 ->\n"
                                        "09|               Message number  12\n"
                                        "10|             (Enter to accept)?\n"
                                        "11|\n");
    // The background is black (0), so the attribute is the foreground colour alone.
    const std::uint8_t yellow_on_black = 14;
    const std::uint8_t green_on_black = 10;
    EXPECT_EQ(work.cell(1, 15).attribute, yellow_on_black);
    EXPECT_EQ(work.cell(5, 2).attribute, green_on_black);
    EXPECT_EQ(work.cell(25, 1).attribute, yellow_on_black); // cleared black below the window too
    EXPECT_EQ(work.window_top(), 5);
    EXPECT_EQ(work.window_bottom(), 22);
}

TEST(WorkScreen, ScrollingStaysInsideTheWindow) {
    StationFolder folder;
    Message message;
    // Drops the default text, so the message holds just the lines added here. Thirty of them
    // overflow the 18 rows of the window (5 to 22) and force it to scroll; the empty line added
    // after the loop ends the text entry.
    message.text = "";
    for (int i = 0; i < 30; ++i) message.text += "LINE\n";
    message.text += "\n";
    const std::string keys = station_keys() + message.keys_to_signature();
    auto result = folder.run(keys);
    ASSERT_GT(result.log->at_wait.size(), keys.size());
    const Screen& late = result.log->at_wait[keys.size()]; // at the ARL question

    // Blank rows 2 to 4 here, and 23 to 25 in the next check, show that no scrolled line left the
    // window at either end.
    EXPECT_EQ(screen_rows(late, 2, 4), "02|\n03|\n04|\n");
    EXPECT_EQ(screen_rows(late, 19, 25), "19|-> LINE\n20|->\n21|Enter Signature ? JANE\n"
                                         "22|Does this message contain any ARL abbreviations (Y/N) ?\n"
                                         "23|\n24|\n25|\n");
    // The title's first shaded character is still in column 15; scrolling the whole screen would
    // have carried it away.
    EXPECT_EQ(late.cell(1, 15).ch, 0xB0);
}

struct DateCase {
    const char* name;
    Date today;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes, pointers included. The other case
// structs below have theirs for the same reason.
void PrintTo(const DateCase& c, std::ostream* out) { *out << c.name; }

class DefaultDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DefaultDateTest, MonthNameAndTwoDigitDay) {
    EXPECT_EQ(default_date(GetParam().today), GetParam().expected);
}

// Dates are month, then day: {1, 5} must give "JAN 05", with the day padded to two digits. The
// lambda turns each case's name into part of the test name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Station, DefaultDateTest,
                         ::testing::Values(DateCase{"january", {1, 5}, "JAN 05"},
                                           DateCase{"february", {2, 7}, "FEB 07"},
                                           DateCase{"august", {8, 31}, "AUG 31"},
                                           DateCase{"december", {12, 10}, "DEC 10"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The keys must run from the start screen through the date question and stop there, since the test
// appends a whole message and the farewell key. The expected traffic is the name of a fixture, not
// its contents.
struct StationCase {
    const char* name;
    std::string keys;
    const char* expected_traffic;
};

void PrintTo(const StationCase& c, std::ostream* out) { *out << c.name; }

class StationTest : public ::testing::TestWithParam<StationCase> {};

TEST_P(StationTest, AnswersReachThePreamble) {
    StationFolder folder;
    auto result = folder.run(GetParam().keys + Message{}.keys() + farewell_key);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(folder.read("traffic.out"), fixture(GetParam().expected_traffic));
}

// In the last case "AB0CALL" is split: A leaves the start screen and B0CALL becomes the call.
INSTANTIATE_TEST_SUITE_P(
    Station, StationTest,
    ::testing::Values(StationCase{"enter_keeps_the_default_date", station_keys(), "dialogue/one_message.out"},
                      StationCase{"typed_date_replaces_it", station_keys("FEB 7"), "dialogue/date_typed.out"},
                      // The first key leaves the start screen; the second one is the call's first letter.
                      StationCase{"second_key_on_start_screen_begins_the_call",
                                  "AB0CALL\n" "ANYTOWN IL\n" "\n", "dialogue/call_from_typeahead.out"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageLoop, TwoMessagesAppendTwoBlocksAndSaveTheNextNumber) {
    StationFolder folder;
    Message first;
    first.text = "HAPPY BIRTHDAY FROM ALL OF US\n\n";
    first.another = "Y";
    // Each field set here differs from the first message, so an answer carried over from one
    // message to the next would show up in the compared block. The messages take numbers 12 and
    // 13, which leaves 14 in num.dat.
    Message second;
    second.precedence = "P";
    second.handling = "";
    second.name = "MARY ROE";
    second.address = "9 ELM AVE";
    second.city = "DENVER";
    second.state = "CO";
    second.zip = "80202";
    second.phone = "303-555-0199";
    second.text = "ARRIVED SAFELY\n\n";
    second.signature = "BOB";
    auto result = folder.run(station_keys() + first.keys() + second.keys() + farewell_key);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(folder.read("traffic.out"), fixture("dialogue/two_messages.out"));
    EXPECT_EQ(folder.read("num.dat"), fixture("dialogue/num_14.dat"));
}

// The second run picks up the 13 saved by the first and must add to traffic.out; opening the file
// afresh would leave one block instead of two.
TEST(MessageLoop, ASecondRunAppendsAfterTheFirst) {
    StationFolder folder;
    const std::string keys = station_keys() + Message{}.keys() + farewell_key;
    folder.run(keys);
    folder.run(keys);
    EXPECT_EQ(folder.read("traffic.out"), fixture("dialogue/same_message_twice.out"));
    EXPECT_EQ(folder.read("num.dat"), fixture("dialogue/num_14.dat"));
}

class AnotherMessageTest : public ::testing::TestWithParam<std::string> {};

// Two blocks and a counter of 14 prove that the answer let the loop go on. Had it ended the run,
// there would be one block and 13.
TEST_P(AnotherMessageTest, OnlyCapitalNEndsTheLoop) {
    StationFolder folder;
    Message first;
    first.another = GetParam();
    auto result = folder.run(station_keys() + first.keys() + Message{}.keys() + farewell_key);
    EXPECT_EQ(folder.read("traffic.out"), fixture("dialogue/same_message_twice.out"));
    EXPECT_EQ(folder.read("num.dat"), fixture("dialogue/num_14.dat"));
}

// "NO" is among the values because the whole answer has to be N; beginning with it is not enough.
INSTANTIATE_TEST_SUITE_P(MessageLoop, AnotherMessageTest, ::testing::Values("n", "", "Y", "NO"),
                         [](const auto& info) {
                             // GoogleTest rejects an empty test name, so the empty answer needs a
                             // word of its own.
                             return info.param.empty() ? std::string("empty") : info.param;
                         });

TEST(FarewellScreen, ShownAfterTheLastMessage) {
    StationFolder folder;
    auto result = folder.run(station_keys() + Message{}.keys() + farewell_key);
    ASSERT_TRUE(result.log->finished);
    // The last wait of a complete run is the one for the farewell key, so the last logged screen
    // is the farewell screen.
    const Screen& farewell = result.log->at_wait.back();
    EXPECT_EQ(screen_rows(farewell, 8, 24),
              "08|\n"
              "09|            Your messages have been saved to a file TRAFFIC.OUT\n"
              "10|              Connect to your home BBS and UPLOAD this file\n"
              "11|\n"
              "12|                Then you may RENAME or DELETE TRAFFIC.OUT\n"
              "13|\n14|\n15|\n"
              "16|                   Thank you for using Velmora\n"
              "17|\n18|\n19|\n20|\n21|\n22|\n"
              "23|                    Press a key to exit....\n"
              "24|\n");
    EXPECT_EQ(farewell.cell(9, 13).attribute, 15);
    EXPECT_EQ(farewell.cell(16, 20).attribute, 14);
    EXPECT_EQ(farewell.cell(23, 21).attribute, 14);
    EXPECT_EQ(result.log->shown.row_text(16), farewell.row_text(16)); // still there after the end
}

struct CounterFileCase {
    const char* name;
    const char* num_dat;
    const char* expected_row; // the first row that begins with `row_start`
    const char* row_start;
    int exit_code; // 1 after an error screen
};

void PrintTo(const CounterFileCase& c, std::ostream* out) { *out << c.name; }

class CounterFileTest : public ::testing::TestWithParam<CounterFileCase> {};

TEST_P(CounterFileTest, NumDatDecidesHowTheRunStarts) {
    const CounterFileCase& c = GetParam();
    StationFolder folder(CounterBytes{c.num_dat});
    // The keys stop at the message number question. No message has been started by then, so a
    // usable counter still gives exit code 0.
    auto result = folder.run(station_keys());
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(first_row_starting(result.log->shown, c.row_start), c.expected_row);
    // Reading the counter must not rewrite it, not even to tidy a file such as " 7 , 9".
    EXPECT_EQ(folder.read("num.dat"), c.num_dat);
}

// An empty file is an error, while one without digits counts as 0.
INSTANTIATE_TEST_SUITE_P(
    Counter, CounterFileTest,
    ::testing::Values(
        CounterFileCase{"empty", "", "Input past end of file in reading num.dat", "Input past end of file", 1},
        CounterFileCase{"no_digits", "ABC\r\n", "               Message number  0", "               Message", 0},
        CounterFileCase{"only_the_first_number_counts", " 7 , 9\r\n 3 \r\n", "               Message number  7",
                        "               Message", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Counter, MissingNumDatEndsTheRunBeforeAnyQuestion) {
    // A bare folder, since StationFolder would bring a num.dat with it.
    TempFolder folder;
    auto result = run_dialogue(run, folder.path(), station_keys(), february_7);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(first_row_starting(result.log->shown, "File not found"), "File not found in opening num.dat");
    // Both the call and the place question begin with " What", so one missing row rules out both.
    EXPECT_EQ(first_row_starting(result.log->shown, " What"), "(no row begins with \" What\")");
    // A failed open must not leave an empty num.dat behind, which would change the error on the
    // next start.
    EXPECT_FALSE(folder.exists("num.dat"));
    EXPECT_FALSE(folder.exists("traffic.out"));
}

// 32767 is the largest signed 16-bit number. The message itself still goes out under it; only the
// saved next number wraps to 1.
TEST(Counter, After32767ComesOne) {
    StationFolder folder(CounterBytes{" 32767 \r\n"});
    auto result = folder.run(station_keys() + Message{}.keys() + farewell_key);
    EXPECT_EQ(folder.read("traffic.out"), fixture("dialogue/number_32767.out"));
    EXPECT_EQ(folder.read("num.dat"), fixture("dialogue/num_1.dat"));
}

struct BreakCase {
    const char* name;
    std::string keys_into_second_message; // the keys stop after these
    int exit_code;                        // a person's Ctrl-C is no lost message to a script
};

void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.name; }

class BreakTest : public ::testing::TestWithParam<BreakCase> {};

// The block of the first message is in the file and num.dat already holds the
// number after it; nothing of the second message is written, and LAST.MSG keeps
// the first message's text, which is the last one written.
TEST_P(BreakTest, ABreakInTheSecondMessageKeepsExactlyTheFirst) {
    StationFolder folder;
    Message first;
    first.another = "Y";
    // Nothing follows the case's keys, so the run ends either at their Ctrl-C or when the terminal
    // has no more to give.
    auto result = folder.run(station_keys() + first.keys() + GetParam().keys_into_second_message);
    EXPECT_EQ(result.exit_code, GetParam().exit_code);
    EXPECT_EQ(folder.read("traffic.out"), fixture("dialogue/one_message.out"));
    EXPECT_EQ(folder.read("num.dat"), fixture("dialogue/num_13.dat"));
    EXPECT_EQ(folder.read("LAST.MSG"), fixture("dialogue/happy_birthday.msg"));
}

// A text unlike the first message's, so that LAST.MSG would differ if it were written as soon as
// the text is typed and not with the finished message.
Message with_other_text() {
    Message other;
    other.text = "OTHER TEXT\n\n";
    return other;
}

// The first case reads as Enter for number 13, precedence R, handling HXG, then Ctrl-C after MARY.
// The last two get past the signature, where the first Enter answers the ARL question and the next
// answer belongs to the note question.
INSTANTIATE_TEST_SUITE_P(
    EarlyEnd, BreakTest,
    ::testing::Values(BreakCase{"ctrl_c_at_the_name", "\nR\nHXG\nMARY\x03", console::exit_saved},
                      BreakCase{"keys_end_in_the_text", "\nR\nHXG\nA\nB\nC\nD\nE\nF\n\nHELLO\n", console::exit_lost},
                      BreakCase{"ctrl_c_in_a_note_line", with_other_text().keys_to_signature() + "\nY\nCALL FIRST\n\x03",
                                console::exit_saved},
                      BreakCase{"keys_end_at_the_note_question", with_other_text().keys_to_signature() + "\n",
                                console::exit_lost}),
    [](const auto& info) { return std::string(info.param.name); });

// The two Enters after the signature answer the ARL and note questions. With just one of them, as
// in the last break case above, nothing of the message is written; the second is what saves the
// block and the number.
TEST(EarlyEnd, TheBlockIsOnDiskBeforeTheLastQuestion) {
    StationFolder folder;
    // The keys run out at "Would you like to send another message (Y/N)".
    auto result = folder.run(station_keys() + Message{}.keys_to_signature() + "\n\n");
    EXPECT_EQ(folder.read("traffic.out"), fixture("dialogue/one_message.out"));
    EXPECT_EQ(folder.read("num.dat"), fixture("dialogue/num_13.dat"));
}

// Ctrl-C comes while HX is still unfinished, so *Break* follows it directly on the same row, and
// the counter stays at 12.
TEST(EarlyEnd, ABreakWithCtrlCShowsBreakAfterTheTypedText) {
    StationFolder folder;
    auto result = folder.run(station_keys() + "\nR\nHX\x03");
    EXPECT_EQ(first_row_starting(result.log->shown, "Handling"), "Handling instructions ... ex. HXE  ? HX*Break*");
    EXPECT_EQ(folder.read("num.dat"), fixture("dialogue/num_12.dat"));
}

TEST(EarlyEnd, AFullDiskEndsTheRunAndPutsNumDatBack) {
    StationFolder folder;
    // On Linux /dev/full opens normally but fails each write with "no space left", so the link
    // makes the failure come from writing the block, not from opening the file.
    std::filesystem::create_symlink("/dev/full", folder.path() / "traffic.out");
    auto result = folder.run(station_keys() + Message{}.keys() + farewell_key);
    EXPECT_EQ(result.exit_code, console::exit_lost);
    EXPECT_EQ(first_row_starting(result.log->shown, "Disk full"), "Disk full in writing traffic.out");
    // The counter is 12 again, so the number of the message that never reached the file is free
    // for the next run.
    EXPECT_EQ(folder.read("num.dat"), fixture("dialogue/num_12.dat"));
    // The failure came before the last question: the run ended there.
    EXPECT_EQ(first_row_starting(result.log->shown, "Would you like to send"), "(no row begins with \"Would you like to send\")");
}

} // namespace
} // namespace velmora::compose
