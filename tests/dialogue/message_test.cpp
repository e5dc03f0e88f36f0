// SPDX-License-Identifier: GPL-3.0-or-later
// One message from the operator's side: the form's prompts, the text typed or
// copied with LAST.MSG, the word count and ARL marker, and the notes; each case
// ends in the bytes of traffic.out, num.dat and LAST.MSG.
#include "compose/driver.hpp"

#include "support/message_keys.hpp"
#include "support/scripted_terminal.hpp"
#include "support/station_folder.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::compose {

using console::Screen;

namespace {

using testing::fixture;
using testing::screen_rows;
using testing::StationFolder;
using testing::farewell_key;
using testing::february_7;
using testing::Message;
using testing::station_keys;

/// The first row from the top that begins with `start`, or 0.
int row_starting(const Screen& screen, const std::string& start) {
    // Rows count from 1, which leaves 0 free to mean that none was found. The search runs from the
    // top, so a prompt that was asked twice is found at its first place.
    for (int row = 1; row <= Screen::rows; ++row)
        if (screen.row_text(row).starts_with(start)) return row;
    return 0;
}

/// `count` rows from the first one that begins with `start`, as screen_rows shows them.
std::string rows_from(const Screen& screen, const std::string& start, int count) {
    int row = row_starting(screen, start);
    // Returned as text, so that the caller's EXPECT_EQ fails and prints which row was missing.
    if (row == 0) return "(no row begins with \"" + start + "\")";
    // The last row is held to the bottom of the screen: 8 rows from row 14 end at 14 + 8 - 1 = 21,
    // and a count that runs past the end gives fewer rows.
    return screen_rows(screen, row, std::min(row + count - 1, Screen::rows));
}

/// The screen at the wait for key number `keys.size()` of a run fed `keys` and more.
const Screen& screen_after(const testing::DialogueRun& run, const std::string& keys) {
    // Entries count from 0, so the entry at keys.size() is the screen once all of keys has been
    // taken and before the next key. Only the length of keys is used; it must really be the start
    // of what the run was fed. The reference points into the run's log, so the caller has to keep
    // the run.
    return run.log->at_wait.at(keys.size());
}

// Other members than the BlockCase of the block rules test; the unnamed namespace keeps the two
// types apart.
struct BlockCase {
    const char* name;
    const char* num_dat;   // fixture
    std::string keys;      // after the station questions
    const char* traffic;   // fixture
    const char* num_after; // fixture
};

// Found by googletest through argument-dependent lookup, so that a failure names the case and does
// not dump the struct's bytes.
void PrintTo(const BlockCase& c, std::ostream* out) { *out << c.name; }

class MessageBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(MessageBlockTest, AnswersEndUpInTheBlock) {
    const BlockCase& c = GetParam();
    // The number file has to be in the folder before the run, as the form offers its number at the
    // first question.
    StationFolder folder(c.num_dat);
    folder.write("LAST.MSG", fixture("dialogue/happy_birthday.msg"));
    auto result = folder.run(station_keys() + c.keys + farewell_key);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(folder.read("traffic.out"), fixture(c.traffic));
    // The file holds the number for the next message, so it moves on by one for each message sent:
    // 12 becomes 13 after one and 14 after two.
    EXPECT_EQ(folder.read("num.dat"), fixture(c.num_after));
}

// The usual pair: a run that starts at 12 and sends one message under the offered number ends at
// 13.
const char* const num_12 = "dialogue/num_12.dat";
const char* const num_13 = "dialogue/num_13.dat";
const char* const one_message = "dialogue/one_message.out";

// A newline inside a field means two answers: the first is refused and the second is taken for the
// same question. A typed 0 or -4 leaves 12 in force, yet a -5 that comes from num.dat is used and
// moves on to -4. With 50 typed and a second message accepted with Enter, the blocks carry 50 and
// 51 and the file ends at 52. The check for /EX and /AB ignores case and looks at the beginning
// only, so /Extra and "/ab 12" are refused as well. Lowercase y counts as no for the notes and the
// ARL marker.
INSTANTIATE_TEST_SUITE_P(
    Form, MessageBlockTest,
    ::testing::Values(
        BlockCase{"enter_keeps_the_number", num_12, Message{}.keys(), one_message, num_13},
        BlockCase{"zero_keeps_the_number", num_12, Message{.number = "0"}.keys(), one_message, num_13},
        BlockCase{"negative_keeps_the_number", num_12, Message{.number = "-4"}.keys(), one_message, num_13},
        BlockCase{"fifty_makes_this_50_and_the_next_51", num_12,
                  Message{.number = "50", .another = "Y"}.keys() + Message{}.keys(),
                  "dialogue/number_50_then_51.out", "dialogue/num_52.dat"},
        BlockCase{"negative_number_from_num_dat", "dialogue/num_minus_5_before.dat", Message{}.keys(),
                  "dialogue/number_minus_5.out", "dialogue/num_minus_4.dat"},
        BlockCase{"empty_precedence", num_12, Message{.precedence = ""}.keys(), "dialogue/no_precedence.out",
                  num_13},
        BlockCase{"empty_handling", num_12, Message{.handling = ""}.keys(), "dialogue/no_handling.out", num_13},
        BlockCase{"commas_refused_then_taken_in_quotes", num_12,
                  Message{.name = "SMITH, JOHN\n\"SMITH, JOHN\"",
                          .city = "NEW YORK, NY\n\"NEW YORK, NY\"",
                          .state = "NY",
                          .zip = "10001"}
                      .keys(),
                  "dialogue/quoted_answers.out", num_13},
        BlockCase{"name_beginning_with_ex_asked_again", num_12, Message{.name = "/EX\nJOHN DOE"}.keys(),
                  one_message, num_13},
        BlockCase{"address_beginning_with_ab_asked_again", num_12,
                  Message{.address = "/ab 12\n123 MAIN ST"}.keys(), one_message, num_13},
        BlockCase{"city_beginning_with_ex_asked_again", num_12, Message{.city = "/Extra\nSPRINGFIELD"}.keys(),
                  one_message, num_13},
        BlockCase{"phone_beginning_with_ex_asked_again", num_12, Message{.phone = "/ex\n217-555-0100"}.keys(),
                  one_message, num_13},
        BlockCase{"notes_lines_then_enter", num_12, Message{.note = "Y\nCALL BEFORE DELIVERY\nTHANKS\n"}.keys(),
                  "dialogue/notes.out", num_13},
        BlockCase{"notes_enter_at_once", num_12, Message{.note = "Y\n"}.keys(), "dialogue/notes_empty.out",
                  num_13},
        BlockCase{"notes_lowercase_y_writes_none", num_12, Message{.note = "y"}.keys(), one_message, num_13},
        BlockCase{"notes_blank_line_does_not_end_them", num_12, Message{.note = "Y\n   \nMORE\n"}.keys(),
                  "dialogue/notes_blank_line.out", num_13},
        BlockCase{"notes_bbs_commands_refused", num_12, Message{.note = "Y\n/EX\nCALL FIRST\n/ex\n/Ab\n"}.keys(),
                  "dialogue/notes_after_refusal.out", num_13},
        BlockCase{"arl_y_marks_the_check", num_12,
                  Message{.text = "HAPPY BIRTHDAY FROM ALL OF US\n\n", .arl = "Y"}.keys(), "dialogue/arl.out",
                  num_13},
        BlockCase{"arl_lowercase_y_no_marker", num_12, Message{.arl = "y"}.keys(), one_message, num_13},
        BlockCase{"second_message_counted_afresh", num_12,
                  Message{.another = "Y"}.keys() + Message{.text = "HELLO\n\n"}.keys(),
                  "dialogue/second_message_counted_afresh.out", "dialogue/num_14.dat"},
        BlockCase{"two_blanks_between_words_count_once", num_12, Message{.text = "HAPPY  BIRTHDAY\n\n"}.keys(),
                  "dialogue/double_blank.out", num_13}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    // The copy question is asked whether or not the file exists, so nullptr tests a Y that finds
    // nothing to copy.
    const char* last_before; // fixture; nullptr: no LAST.MSG
    // Only a capital Y copies; a y is treated like Enter, and the text is typed.
    std::string copy{};
    // Holds its own Enters, with the empty line that ends the text. It is empty when the text is
    // copied, because then no text key is asked for and the next key belongs to the signature.
    std::string text;        // keys after the copy question
    const char* traffic;     // fixture
    const char* last_after;  // fixture; nullptr: an empty LAST.MSG
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class MessageTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(MessageTextTest, TextReachesTheBlockAndLastMsg) {
    const TextCase& c = GetParam();
    StationFolder folder;
    // Written before the run, because the same file is read for the copy and then replaced with
    // the text of the new message.
    if (c.last_before) folder.write("LAST.MSG", fixture(c.last_before));
    Message message{.copy = c.copy, .text = c.text};
    auto result = folder.run(station_keys() + message.keys() + farewell_key);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(folder.read("traffic.out"), fixture(c.traffic));
    // A message without text still replaces the old file: enter_at_once_gives_no_text starts with
    // three lines in LAST.MSG and must end with it empty.
    EXPECT_EQ(folder.read("LAST.MSG"), c.last_after ? fixture(c.last_after) : "");
}

// Expected wherever HELLO is all that may remain: after trailing blanks, refused lines, or a copy
// that did not take place.
const char* const hello = "dialogue/hello.out";
const char* const hello_msg = "dialogue/hello.msg";
// Serves as both the file before and the file after, since copying clean lines must write the same
// bytes back.
const char* const three_lines = "dialogue/three_lines.msg";

// Typed and copied lines follow different rules. A typed line of blanks is stored as an empty line
// and does not end the text, while an empty line in the copied file is dropped. A typed /EX is
// refused and asked again, while a copied one is kept in a guarded form. Control bytes in the
// copied file become blanks.
INSTANTIATE_TEST_SUITE_P(
    Text, MessageTextTest,
    ::testing::Values(
        TextCase{"enter_at_once_gives_no_text", three_lines, "", "\n", "dialogue/no_text.out", nullptr},
        TextCase{"copy_three_lines", three_lines, "Y", "", "dialogue/three_lines.out", three_lines},
        TextCase{"copy_skips_an_empty_line", "dialogue/second_line_empty.msg", "Y", "",
                 "dialogue/second_line_dropped.out", "dialogue/second_line_dropped.msg"},
        TextCase{"copy_guards_bbs_commands", "dialogue/bbs_command.msg", "Y", "",
                 "dialogue/bbs_command_guarded.out", "dialogue/bbs_command_guarded.msg"},
        TextCase{"copy_turns_control_bytes_into_blanks", "dialogue/control_bytes.msg", "Y", "",
                 "dialogue/control_bytes_blanked.out", "dialogue/control_bytes_blanked.msg"},
        TextCase{"lowercase_y_types_instead", three_lines, "y", "HELLO\n\n", hello, hello_msg},
        TextCase{"y_without_last_msg_types_instead", nullptr, "Y", "HELLO\n\n", hello, hello_msg},
        TextCase{"trailing_blanks_removed", nullptr, "", "HELLO   \n\n", hello, hello_msg},
        TextCase{"leading_blanks_kept", nullptr, "", "  HELLO\n\n", "dialogue/leading_blanks.out",
                 "dialogue/leading_blanks.msg"},
        TextCase{"blank_line_stored_empty_counts_no_word", nullptr, "", "   \nHELLO\n\n",
                 "dialogue/blank_line.out", "dialogue/blank_line.msg"},
        TextCase{"typed_bbs_commands_refused", nullptr, "", "/EX\n/ab\n/Extra\nHELLO\n\n", hello, hello_msg},
        TextCase{"twenty_five_lines_all_kept", nullptr, "",
                 [] {
                     std::string keys;
                     for (int i = 1; i <= 25; ++i) keys += "LINE " + std::to_string(i) + "\n";
                     // One more Enter makes the empty line that ends the text.
                     return keys + "\n";
                 }(),
                 "dialogue/twenty_five_lines.out", "dialogue/twenty_five_lines.msg"}),
    [](const auto& info) { return std::string(info.param.name); });

/// A cell's colour as the Screen keeps it (foreground + 16 * background).
struct ColourAt {
    int row;
    // Counts from 1, like the row: in "Type of traffic ?" on row 11, 13 blanks come first and the
    // T is in column 14.
    int column;
    // A value below 16 means background 0, so 10 is foreground 10 on background 0.
    int attribute;
};

/// The form at one point of a message: rows `first_row` on, as screen_rows shows them, at the wait for the key
/// after `typed` (the keys after the station's), and the colours of a few cells there.
struct FormCase {
    const char* name;
    // Its keys feed the whole run, which goes on past the point that is looked at.
    Message message;
    // Must be the beginning of message.keys(). A single newline, for example, accepts the number
    // and stops at the precedence menu.
    std::string typed;
    int first_row;
    // Each row ends in a newline, the last one too, because the test counts them to find the last
    // row.
    std::string rows;
    std::vector<ColourAt> colours{};
};

void PrintTo(const FormCase& c, std::ostream* out) { *out << c.name; }

class FormScreen : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormScreen, ShowsItsRowsAtThatPoint) {
    const FormCase& c = GetParam();
    StationFolder folder;
    // No farewell key is given and the exit code is not checked: the screen wanted was logged at
    // an earlier wait.
    auto result = folder.run(station_keys() + c.message.keys());
    const Screen& screen = screen_after(result, station_keys() + c.typed);
    // With first_row 5 and 12 newlines in rows, the last row is 5 + 12 - 1 = 16.
    const int last_row = c.first_row + static_cast<int>(std::count(c.rows.begin(), c.rows.end(), '\n')) - 1;
    EXPECT_EQ(screen_rows(screen, c.first_row, last_row), c.rows);
    // The row and column are added to the failure text, since two attribute numbers alone would
    // not tell which cell is wrong.
    for (const ColourAt& at : c.colours)
        EXPECT_EQ(screen.cell(at.row, at.column).attribute, at.attribute) << "row " << at.row << ", column " << at.column;
}

// Kept as a constant because its case needs it twice, as the message to run and for the keys up to
// the copy question. The quotes are part of the typed answer and make the comma acceptable.
const Message comma_outside_quotes{.name = "SMITH, JOHN\n\"SMITH, JOHN\""};
const Message city_a_bbs_command{.city = "/EX\nSPRINGFIELD"};
// The refused /EX uses up no note line. The Enter that follows the field gives the empty line that
// ends the notes.
const Message note_line_a_bbs_command{.note = "Y\n/EX\nCALL FIRST\n"};

// The expected rows show the form moving up once it has filled row 22. In the comma case the
// second name prompt pushes the copy question down to row 22, so the next prompt lifts everything
// by one and the name stands on row 9 instead of 10. In the city case the copy question is still
// on row 21 and nothing has moved. State and ZIP code join the city's row only after a city is
// accepted, which is why the refused /EX stands there alone.
INSTANTIATE_TEST_SUITE_P(
    Form, FormScreen,
    ::testing::Values(
        FormCase{"addressee_block_from_row_ten_city_state_and_zip_on_one_row", Message{},
                 "\nR\nHXG\nJOHN DOE\n123 MAIN ST\nSPRINGFIELD\nIL\n62701\n", 5,
                 "05|\n06|\n07|\n08|\n09|\n"
                 "10|  This traffic is for (First and last NAME)? JOHN DOE\n"
                 "11|\n"
                 "12|                   Address? 123 MAIN ST\n"
                 "13|\n"
                 "14|City? SPRINGFIELD  State? IL  Zipcode? 62701\n"
                 "15|Phone ?\n"
                 "16|\n"},
        FormCase{"number_and_precedence_menu_in_their_colours", Message{}, "\n", 9,
                 "09|               Message number  12\n"
                 "10|             (Enter to accept)?\n"
                 "11|             Type of traffic ?\n"
                 "12|\n"
                 "13|              (E)mergency\n"
                 "14|              (P)riority\n"
                 "15|              (W)elfare\n"
                 "16|              (R)outine\n"
                 "17|\n"
                 "18|              Pick one ?\n"
                 "19|\n",
                 {{11, 14, 10}, {13, 15, 9}, {16, 15, 9}, {18, 15, 10}}},
        FormCase{"a_comma_outside_quotes_is_refused_and_asked_again", comma_outside_quotes,
                 comma_outside_quotes.keys_to_copy(), 9,
                 "09|  This traffic is for (First and last NAME)? SMITH, JOHN\n"
                 "10|\n"
                 "11|Redo from start\n"
                 "12|This traffic is for (First and last NAME)? \"SMITH, JOHN\"\n"
                 "13|\n"},
        FormCase{"a_city_that_would_be_a_bbs_command_is_refused_on_its_own_row", city_a_bbs_command,
                 city_a_bbs_command.keys_to_copy(), 14,
                 "14|City? /EX\n"
                 "15|An answer may not begin with /EX or /AB\n"
                 "16|City? SPRINGFIELD  State? IL  Zipcode? 62701\n"
                 "17|Phone ? 217-555-0100\n"},
        FormCase{"a_note_line_beginning_with_ex_is_refused_with_the_reason", note_line_a_bbs_command,
                 note_line_a_bbs_command.keys_to_signature() + "\nY\n/EX\nCALL FIRST\n\n", 17,
                 "17|Would you like to attach a NOTE to this message (Y/N)? Y\n"
                 "18|-> /EX\n"
                 "19|A line may not begin with /EX or /AB - Enter alone ends the notes\n"
                 "20|-> CALL FIRST\n"
                 "21|->\n"
                 "22|Would you like to send another message (Y/N)?\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Text, LeadInAndCopiedRowsAfterTheCopyQuestion) {
    StationFolder folder;
    folder.write("LAST.MSG", fixture("dialogue/second_line_empty.msg"));
    const Message message{.copy = "Y", .text = ""};
    auto result = folder.run(station_keys() + message.keys());
    // The keys to the copy question include its answer and Enter. With no text to type, the next
    // wait is at the signature, when the copied rows are already on the screen.
    const Screen& screen = screen_after(result, station_keys() + message.keys_to_copy());
    // The empty second line of the file is shown as a bare marker, although the copy leaves it out
    // of the block.
    EXPECT_EQ(rows_from(screen, "Phone", 8),
              "14|Phone ? 217-555-0100\n"
              "15|\n"
              "16|Enter the text now... type enter on it's own line to end text.\n"
              "17|\n"
              "18|Copy the text from the last message (y/N)? Y\n"
              "19|>> HAPPY BIRTHDAY\n"
              "20|>>\n"
              "21|>> OF US\n");
}

struct LongLineCase {
    const char* name;
    // Length of the only line in LAST.MSG, without its line end.
    std::size_t length;
    std::string rows; // 20 to 22, at the signature question
};

void PrintTo(const LongLineCase& c, std::ostream* out) { *out << c.name; }

class CopiedLongLineTest : public ::testing::TestWithParam<LongLineCase> {};

TEST_P(CopiedLongLineTest, ALineLongerThan77GoesOnTheRowAfterTheMarker) {
    const LongLineCase& c = GetParam();
    StationFolder folder;
    folder.write("LAST.MSG", std::string(c.length, 'A') + "\r\n");
    // The text is empty because nothing is typed after a copy; keys given here would be taken as
    // the signature.
    const Message message{.copy = "Y", .text = ""};
    auto result = folder.run(station_keys() + message.keys());
    const Screen& screen = screen_after(result, station_keys() + message.keys_to_copy());
    EXPECT_EQ(screen_rows(screen, 20, 22), c.rows);
}

// The marker and its blank take 3 columns, so 77 characters fill 3 + 77 = 80 and stay on the row,
// while 78 would need 81 and go below a bare marker. The full row must not cause an empty one
// after it: the signature question follows at once on row 21.
INSTANTIATE_TEST_SUITE_P(
    Text, CopiedLongLineTest,
    ::testing::Values(LongLineCase{"seventy_seven_fits_after_the_marker", 77,
                                   "20|>> " + std::string(77, 'A') + "\n21|Enter Signature ?\n22|\n"},
                      LongLineCase{"seventy_eight_goes_below", 78,
                                   "20|>>\n21|" + std::string(78, 'A') + "\n22|Enter Signature ?\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextMessageCase {
    const char* name;
    std::string copy;
    std::string text;
    const char* rows; // from the copy question to the signature
};

void PrintTo(const TextMessageCase& c, std::ostream* out) { *out << c.name; }

class TextMessageTest : public ::testing::TestWithParam<TextMessageCase> {};

TEST_P(TextMessageTest, ShowsWhyAndTakesTypedText) {
    const TextMessageCase& c = GetParam();
    StationFolder folder;
    // No LAST.MSG is written to this folder, which is what makes the Y of the first case fail and
    // fall back to typing.
    const Message message{.copy = c.copy, .text = c.text};
    auto result = folder.run(station_keys() + message.keys());
    const Screen& screen = screen_after(result, station_keys() + message.keys_to_signature());
    // Made a std::string so that the newlines can be counted as a range and the comparison is by
    // content, not by pointer.
    const std::string expected = c.rows;
    // The rows are found by their text, but their numbers are still compared, because screen_rows
    // writes them in front. The count comes from the expected text, 5 rows in one case and 8 in
    // the other.
    EXPECT_EQ(rows_from(screen, "Copy the text", static_cast<int>(std::ranges::count(expected, '\n'))),
              expected);
}

// The copy question starts on row 19 and moves up as later rows pass row 22. In the first case the
// question after the signature would fall on row 24, so all rows rise by 2 and the copy question
// is on 17; in the second it would fall on row 27, a rise of 5, to row 14. Each refused line has
// its reason directly below it, before the next marker.
INSTANTIATE_TEST_SUITE_P(
    Text, TextMessageTest,
    ::testing::Values(TextMessageCase{"y_without_last_msg", "Y", "HELLO\n\n",
                                      "17|Copy the text from the last message (y/N)? Y\n"
                                      "18|No last message to copy - type the text now\n"
                                      "19|-> HELLO\n"
                                      "20|->\n"
                                      "21|Enter Signature ? JANE\n"},
                      TextMessageCase{"bbs_commands_typed", "", "/EX\n/ab\nHELLO\n\n",
                                      "14|Copy the text from the last message (y/N)?\n"
                                      "15|-> /EX\n"
                                      "16|A line may not begin with /EX or /AB - Enter alone ends the text\n"
                                      "17|-> /ab\n"
                                      "18|A line may not begin with /EX or /AB - Enter alone ends the text\n"
                                      "19|-> HELLO\n"
                                      "20|->\n"
                                      "21|Enter Signature ? JANE\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Check, WordCountShownAfterTheArlQuestion) {
    StationFolder folder;
    // Three words on each line make 6. The double blank in the first line and the blank that
    // begins the second would add words if single blanks were counted instead.
    const Message message{.text = "HAPPY  BIRTHDAY FROM\n ALL OF US\n\n", .arl = "Y"};
    auto result = folder.run(station_keys() + message.keys());
    // The added Y and Enter answer the ARL question, so the screen is taken at the wait for the
    // NOTE answer, when the count is already shown. The marker does not raise the count.
    const Screen& screen = screen_after(result, station_keys() + message.keys_to_signature() + "Y\n");
    EXPECT_EQ(rows_from(screen, "Does this message", 3),
              "20|Does this message contain any ARL abbreviations (Y/N) ? Y\n"
              "21|Number of words in text  6\n"
              "22|Would you like to attach a NOTE to this message (Y/N)?\n");
}

} // namespace
} // namespace velmora::compose
