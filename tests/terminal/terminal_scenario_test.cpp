// SPDX-License-Identifier: GPL-3.0-or-later
// The real program in an 80x25 xterm, as an operator sees it: screens, glyphs,
// colours, the files it leaves, and the terminal it hands back.
#include "terminal/operator_script.hpp"
#include "terminal/pty_session.hpp"

#include "console/cp437.hpp"
#include "support/temp_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <ctime>

namespace velmora::terminal {
namespace {

using testing::fixture;
using testing::Message;
using testing::TempFolder;

// Content of num.dat before a run. The number stands between blanks and ends in CR LF, and the
// tests compare it byte for byte, so after one sent message they expect " 13 \r\n".
const std::string counter_12 = " 12 \r\n";

// The glyphs of CP437 0xB0 to 0xB3 as a PC shows them, in UTF-8.
const std::string light_shade = "\u2591";
// The shade of CP437 0xB1. The start screen's box is drawn with it, and in the title row it is the
// second glyph from either end.
const std::string medium_shade = "\u2592";
const std::string dark_shade = "\u2593";
const std::string vertical_line = "\u2502";

// Builds the text by appending, because a shade glyph takes three bytes in UTF-8 and the
// std::string(count, char) constructor can only repeat a single byte. Zero or a negative count
// gives an empty string.
std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

/// The default date the program offers, as it is on this machine today.
std::string today_as_offered() {
    // Fixed upper-case names instead of a locale's own, so the expected date does not vary with
    // the locale the tests run in. tm_mon counts from 0, so February is 1 and picks "FEB" without
    // an offset.
    static const std::array<const char*, 12> months = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Two digits and the terminating null. A day below 10 gets a leading zero, so the 7th of
    // February becomes "FEB 07".
    char day[3];
    std::snprintf(day, sizeof day, "%02d", local.tm_mday);
    return std::string(months[static_cast<std::size_t>(local.tm_mon)]) + " " + day;
}

/// Every non-blank cell of the row from `first` to `last` is in these colours.
::testing::AssertionResult colours_of(const PtySession& session, int row, int first, int last, int foreground,
                                      int background) {
    // Both ends are inclusive and count from 1. A blank shows no foreground, so only its
    // background is compared; every other cell must match in both. The first cell that differs
    // ends the check and is reported with a dump of the screen.
    for (int column = first; column <= last; ++column) {
        CellView cell = session.cell(row, column);
        bool blank = cell.ch == U' ';
        if ((!blank && cell.foreground != foreground) || cell.background != background)
            return ::testing::AssertionFailure()
                   << "row " << row << " column " << column << " is " << cell.foreground << " on "
                   << cell.background << ", expected " << foreground << " on " << background << "\n"
                   << session.dump();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult whole_screen_background(const PtySession& session, int background) {
    // The size is fixed at 25 rows of 80 columns, so this suits sessions with a window of that
    // size. Blank cells count too, which shows that the background fills the screen and does not
    // just lie behind the text.
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column)
            if (session.cell(row, column).background != background)
                return ::testing::AssertionFailure()
                       << "row " << row << " column " << column << " has background "
                       << session.cell(row, column).background << "\n"
                       << session.dump();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult restored(const PtySession& session) {
    // One snapshot serves all four checks, and the first that fails names the reason. Callers wait
    // for the program's exit first: until then it may rightly hold the screen, the cursor and the
    // tty mode.
    TerminalState state = session.terminal_state();
    if (state.alternate_screen) return ::testing::AssertionFailure() << "still on the alternate screen";
    if (!state.cursor_visible) return ::testing::AssertionFailure() << "the cursor is still hidden";
    if (!state.pen_plain) return ::testing::AssertionFailure() << "colours or attributes were not reset";
    if (!state.line_editing)
        return ::testing::AssertionFailure() << "the tty was left without ICANON and ECHO";
    return ::testing::AssertionSuccess();
}

/// The notice shown in a window that cannot show the program's screen.
const std::string notice = "Velmora needs a window of 80 columns by 24 rows - please enlarge it, or press Ctrl-C to leave";

/// The rows' texts run together as prose: trimmed, empty rows left out, one blank between.
std::string flowing_text(const PtySession& session, int rows) {
    // A notice longer than a row is broken across several, at places that depend on the width.
    // Joining the rows lets the tests search for the sentence as one string, wherever it was
    // broken.
    std::string text;
    for (int row = 1; row <= rows; ++row) {
        std::string line = session.row(row);
        // For a row of nothing but blanks find_first_not_of returns npos, and erase then removes
        // the whole line, so the next test skips it.
        line.erase(0, line.find_first_not_of(' '));
        if (line.empty()) continue;
        // The blank goes in only between rows. "please enlarge it," above "or press" becomes
        // "please enlarge it, or press", and the text does not begin with a blank.
        text += (text.empty() ? "" : " ") + line;
    }
    return text;
}

/// The start screen, all 25 rows, its box drawn with `shade`.
std::string start_screen(const std::string& shade) {
    // The box fills columns 22 to 59: 21 blanks, then 38 cells. Each kind of row must add up to
    // 38, and the title row does so with 1 + 10 + 15 + 11 + 1, the 15 being the length of "VELMORA
    // VER 1.3".
    const std::string box(21, ' ');
    const std::string edge = box + repeat(shade, 38);
    const std::string side = box + shade + std::string(36, ' ') + shade;
    // Laid out as PtySession::rows gives it, so that the two compare directly: a two-digit row
    // number, a bar, the text without trailing blanks, and a newline. An empty row still has its
    // number and bar.
    return "01|\n02|\n03|\n04|\n05|\n06|\n07|\n08|\n09|\n"
           "10|" + edge + "\n"
           "11|" + side + "\n"
           "12|" + box + shade + std::string(10, ' ') + "VELMORA VER 1.3" + std::string(11, ' ') + shade + "\n"
           "13|" + side + "\n"
           "14|" + edge + "\n"
           "15|\n16|\n17|\n18|\n19|\n"
           "20|                    Use ALL CAPS when entering messages\n"
           "21|                   ...press any key to enter the program\n"
           "22|\n23|\n24|\n25|\n";
}

// Shared by the tests that run the program in a folder. The usual course is to write num.dat,
// start a PtySession there, play script steps or send keys, wait for a prompt, and then look at
// the screen, the exit status and the files. GoogleTest builds a new fixture for each test, so no
// file passes from one test to another; tests that loop over several runs make a folder for each
// run where leftovers would matter.
class TerminalScenario : public ::testing::Test {
protected:
    // As a member it outlives the PtySession inside a test body, so the folder is still there when
    // the session is torn down.
    TempFolder folder;
};

// Plays one message in slices and compares the screen between them. The slices must end exactly
// where they do: the next step's answer would change or clear the screen that is to be examined.
TEST_F(TerminalScenario, WholeMessageFromStartScreenToFarewell) {
    folder.write("num.dat", counter_12);
    // Taken before the program starts. Together with a second reading at the comparison it covers
    // a run that passes midnight.
    const std::string date_at_start = today_as_offered();
    PtySession session(VELMORA_BINARY, folder.path());

    // Start screen: blue, the shaded box with the title, the two yellow lines.
    ASSERT_TRUE(session.wait_for_text("...press any key to enter the program", 21)) << session.dump();
    // The wait above is for the lowest line of text on this screen. Comparing all rows without it
    // could catch the screen half drawn.
    EXPECT_EQ(session.rows(1, 25), start_screen(medium_shade));
    EXPECT_TRUE(whole_screen_background(session, 1));
    // Rows 10 to 14 and columns 22 to 59 are exactly the box, edges included: bright white on
    // blue.
    for (int row = 10; row <= 14; ++row)
        EXPECT_TRUE(colours_of(session, row, 22, 59, 15, 1));
    EXPECT_TRUE(colours_of(session, 20, 20, 80, 14, 1));
    EXPECT_TRUE(colours_of(session, 21, 20, 80, 14, 1));

    // Work screen: black, the title line in yellow, the questions in light green.
    ASSERT_TRUE(play(session, start_script()));
    // The start script leaves the program at the question for the message number. The prompt of
    // the date question ends in the same words, so the row comparison below is what proves which
    // of the two was reached.
    ASSERT_TRUE(session.wait_for_prompt("(Enter to accept)? "));
    // The glyphs grow denser towards the name and are mirrored on the right. They take columns 15
    // to 18 and 54 to 57, with "Velmora" in columns 27 to 33.
    const std::string title = std::string(14, ' ') + light_shade + medium_shade + dark_shade + vertical_line +
                              std::string(8, ' ') + "Velmora" + std::string(20, ' ') + vertical_line + dark_shade +
                              medium_shade + light_shade;
    // The date is a parameter so that the same screen can be built twice, once for each day the
    // program may have seen.
    const auto work_screen = [&](const std::string& today) {
        return "01|" + title + "\n"
               "02|\n03|\n04|\n"
               "05| What is your call ? N0CALL\n"
               "06| What is your City and State (CITY STATE)? ANYTOWN IL\n"
               "07| Enter the DATE (Enter to accept)? " + today + "\n"
               "08|                                 ->FEB 07\n"
               "09|               Message number  12\n"
               "10|             (Enter to accept)?\n";
    };
    // Today as the program saw it: the day this test began or, across midnight, the next one.
    EXPECT_THAT(session.rows(1, 10),
                ::testing::AnyOf(work_screen(date_at_start), work_screen(today_as_offered())));
    EXPECT_TRUE(colours_of(session, 1, 1, 80, 14, 0));
    EXPECT_TRUE(whole_screen_background(session, 0));
    for (int row = 5; row <= 10; ++row)
        EXPECT_TRUE(colours_of(session, row, 1, 80, 10, 0));

    // The precedence menu in light blue between light green lines.
    Message message{.arl = "Y", .note = "Y\nCALL BEFORE DELIVERY\n"};
    // The steps are indexed by position from here on. Step 0 answers the message number, step 1
    // the precedence menu, and the last one the question about another message.
    Script script = message_script(message);
    // Only step 0 is played, which accepts the offered number and brings up the menu without
    // answering it.
    ASSERT_TRUE(play(session, {script.begin(), script.begin() + 1}));
    ASSERT_TRUE(session.wait_for_prompt("Pick one ? "));
    EXPECT_EQ(session.rows(11, 18), "11|             Type of traffic ?\n"
                                    "12|\n"
                                    "13|              (E)mergency\n"
                                    "14|              (P)riority\n"
                                    "15|              (W)elfare\n"
                                    "16|              (R)outine\n"
                                    "17|\n"
                                    "18|              Pick one ?\n");
    EXPECT_TRUE(colours_of(session, 11, 1, 80, 10, 0));
    for (int row = 13; row <= 16; ++row)
        EXPECT_TRUE(colours_of(session, row, 1, 80, 9, 0));
    EXPECT_TRUE(colours_of(session, 18, 1, 80, 10, 0));

    // The address block after the window was cleared; the title row stays.
    ASSERT_TRUE(play(session, {script.begin() + 1, script.begin() + 9}));
    ASSERT_TRUE(session.wait_for_text("Phone ? 217-555-0100", 15));
    EXPECT_EQ(session.rows(5, 15), "05|\n06|\n07|\n08|\n09|\n"
                                   "10|  This traffic is for (First and last NAME)? JOHN DOE\n"
                                   "11|\n"
                                   "12|                   Address? 123 MAIN ST\n"
                                   "13|\n"
                                   "14|City? SPRINGFIELD  State? IL  Zipcode? 62701\n"
                                   "15|Phone ? 217-555-0100\n");
    EXPECT_TRUE(colours_of(session, 1, 1, 80, 14, 0));

    // The text, then the window scrolls under the later questions.
    ASSERT_TRUE(play(session, {script.begin() + 9, script.end() - 1}));
    ASSERT_TRUE(session.wait_for_prompt("Would you like to send another message (Y/N)? "));
    // The last question stands on row 22 with row 23 empty below it, so the scrolling dialogue
    // ends at row 22.
    EXPECT_EQ(session.cursor_row(), 22);
    EXPECT_EQ(session.row(23), "");
    // The title row begins with 14 blanks. Finding them still there shows that the scrolled text
    // did not run into row 1.
    EXPECT_EQ(session.row(1).substr(0, 14), std::string(14, ' '));
    const std::string shown = session.rows(5, 22);
    // Where these lines stand depends on how far the window has scrolled, so they are searched for
    // instead of being tied to a row. The text is HAPPY BIRTHDAY, hence 2 words.
    EXPECT_NE(shown.find("Number of words in text  2\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("-> CALL BEFORE DELIVERY\n"), std::string::npos) << shown;

    // Farewell screen: white and yellow on black.
    ASSERT_TRUE(play(session, {script.end() - 1, script.end()}));
    ASSERT_TRUE(session.wait_for_text("   Press a key to exit....", 23)) << session.dump();
    EXPECT_EQ(session.rows(1, 25), "01|\n02|\n03|\n04|\n05|\n06|\n07|\n08|\n"
                                   "09|            Your messages have been saved to a file TRAFFIC.OUT\n"
                                   "10|              Connect to your home BBS and UPLOAD this file\n"
                                   "11|\n"
                                   "12|                Then you may RENAME or DELETE TRAFFIC.OUT\n"
                                   "13|\n14|\n15|\n"
                                   "16|                   Thank you for using Velmora\n"
                                   "17|\n18|\n19|\n20|\n21|\n22|\n"
                                   "23|                    Press a key to exit....\n"
                                   "24|\n25|\n");
    EXPECT_TRUE(whole_screen_background(session, 0));
    for (int row : {9, 10, 12})
        EXPECT_TRUE(colours_of(session, row, 1, 80, 15, 0));
    EXPECT_TRUE(colours_of(session, 16, 1, 80, 14, 0));
    EXPECT_TRUE(colours_of(session, 23, 1, 80, 14, 0));

    // One key without Enter is enough to leave. The returned status is empty if the program did
    // not end in time, so it must be tested before it is read.
    session.send("x");
    auto status = session.wait_exit();
    ASSERT_TRUE(status) << "the program did not end\n" << session.dump();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_TRUE(restored(session));

    // What the operator last saw stays on the terminal after the end.
    const std::string after = session.rows(1, 25);
    std::size_t saved = after.find("Your messages have been saved to a file TRAFFIC.OUT");
    std::size_t thanks = after.find("Thank you for using Velmora");
    EXPECT_NE(saved, std::string::npos) << after;
    EXPECT_NE(thanks, std::string::npos) << after;
    EXPECT_LT(saved, thanks) << after;

    // The files are compared byte for byte. The message used number 12, so the counter now holds
    // 13 for the next one, and LAST.MSG keeps the text of the message with its CR LF.
    EXPECT_EQ(folder.read("traffic.out"), fixture("terminal/whole_message.out"));
    EXPECT_EQ(folder.read("num.dat"), " 13 \r\n");
    EXPECT_EQ(folder.read("LAST.MSG"), "HAPPY BIRTHDAY\r\n");
}

// No num.dat is written here, so the program starts in an empty folder and fails once the start
// screen is dismissed.
TEST_F(TerminalScenario, MissingCounterFileEndsWithFileNotFound) {
    PtySession session(VELMORA_BINARY, folder.path());
    ASSERT_TRUE(play(session, {{"...press any key to enter the program", "x", false}}));
    ASSERT_TRUE(session.wait_for_text("Hit any key to return to system")) << session.dump();
    EXPECT_TRUE(session.wait_for_text("File not found"));
    // The title row shows that the work screen was already up when the error came, so the message
    // appears there and not over the start screen.
    EXPECT_NE(session.row(1).find("Velmora"), std::string::npos) << session.dump();

    session.send("x");
    auto status = session.wait_exit();
    ASSERT_TRUE(status) << session.dump();
    EXPECT_TRUE(status->exited);
    // A run that fails on its files ends with code 1. Elsewhere in these tests 0 stands for an
    // ordinary end or a break, and 2 for a message lost to SIGTERM.
    EXPECT_EQ(status->code, 1);
    EXPECT_TRUE(restored(session));
    // No row is given, so the text may stand anywhere. The zero timeout means it must be there
    // already: the program has ended and will write nothing more.
    EXPECT_TRUE(session.wait_for_text("File not found", std::nullopt, 0ms)) << "the error is gone:\n"
                                                                            << session.dump();
    // A failed start must not leave a new counter, traffic.out or LAST.MSG behind, or the next run
    // would find files that no message produced.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "the run created files";
}

TEST_F(TerminalScenario, StartScreenIgnoresCtrlCAndKeepsTypedAheadKeys) {
    folder.write("num.dat", counter_12);
    PtySession session(VELMORA_BINARY, folder.path());
    ASSERT_TRUE(session.wait_for_text("...press any key to enter the program", 21));

    // Ctrl-C outside a line is no key; x dismisses the screen; N is typed ahead into the call.
    session.send(ctrl_c + "xN");
    ASSERT_TRUE(session.wait_for_prompt(" What is your call ? N")) << session.dump();
    // The exact row shows that neither the Ctrl-C nor the x went into the answer, while the N
    // typed before the prompt appeared was kept.
    EXPECT_EQ(session.row(5), " What is your call ? N");

    // Completes the answer begun by the typed-ahead N, giving N0CALL.
    session.send("0CALL" + enter);
    ASSERT_TRUE(session.wait_for_prompt(" What is your City and State (CITY STATE)? ")) << session.dump();
    EXPECT_EQ(session.row(5), " What is your call ? N0CALL");
    // No message has been begun at this question, so ending the run loses nothing: the code is 0,
    // number 12 is still unused and there is no traffic.out.
    session.signal(SIGTERM);
    auto status = session.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(folder.read("num.dat"), counter_12);
    EXPECT_FALSE(folder.exists("traffic.out"));
}

TEST_F(TerminalScenario, CtrlCInTheMiddleOfAFieldBreaksAfterTheTypedText) {
    folder.write("num.dat", counter_12);
    PtySession session(VELMORA_BINARY, folder.path());
    Message first;
    // Asks for a second message, so that the break comes with one message finished and another
    // under way.
    first.another = "Y";
    // Steps 0 to 3 of this script run up to the addressee's name, which leaves the address as the
    // next question.
    Script second = message_script(Message{});
    ASSERT_TRUE(
        play(session, start_script() + message_script(first) + Script(second.begin(), second.begin() + 4)));

    // The cursor is moved back into the answer before the break.
    ASSERT_TRUE(session.wait_for_prompt("Address? "));
    // Sent without Enter, so the field is still being edited when the break comes.
    session.send("123 MAIN");
    ASSERT_TRUE(session.wait_for_text("Address? 123 MAIN"));
    session.press(EditKey::left);
    session.press(EditKey::left);
    // The prompt takes 28 columns, so the 8 characters stand in columns 29 to 36 and the cursor in
    // 37; two steps left make it 35. Waiting for that ensures the break finds the cursor inside
    // the answer, where a careless *Break* would overwrite "IN".
    ASSERT_TRUE(session.wait_until([&] { return session.cursor_column() == 35; }))
        << session.cursor_column() << session.dump();
    session.send(ctrl_c);
    ASSERT_TRUE(session.wait_for_text("Address? 123 MAIN*Break*")) << session.dump();

    auto status = session.wait_exit();
    ASSERT_TRUE(status) << session.dump();
    EXPECT_TRUE(status->exited);
    // A break is an ordinary end with code 0, even with a message half entered. SIGTERM in the
    // same situation gives 2.
    EXPECT_EQ(status->code, 0);
    EXPECT_TRUE(restored(session));
    // The process has ended, so the line must be on the normal screen by now, still with its
    // indentation.
    EXPECT_TRUE(session.wait_for_text("                   Address? 123 MAIN*Break*", std::nullopt, 0ms))
        << session.dump();

    // The first message is whole in the file; nothing of the second; its number is not handed out again.
    EXPECT_EQ(folder.read("traffic.out"), fixture("terminal/one_message.out"));
    EXPECT_EQ(folder.read("num.dat"), " 13 \r\n");
    EXPECT_EQ(folder.read("LAST.MSG"), "HAPPY BIRTHDAY\r\n");
}

TEST_F(TerminalScenario, SmallWindowShowsANoticeThenTheFullScreenAfterResize) {
    folder.write("num.dat", counter_12);
    // Too low and too narrow at once. The notice is 93 characters long, so at 60 columns it has to
    // be spread over several rows.
    PtySession session(VELMORA_BINARY, folder.path(), {.rows = 20, .columns = 60});
    ASSERT_TRUE(session.wait_until([&] {
        return flowing_text(session, 20).find(notice) != std::string::npos;
    })) << session.dump();
    // The search is case-sensitive: the start screen's title has VELMORA in capitals, the notice
    // has Velmora, so the notice itself cannot cause a match.
    EXPECT_EQ(flowing_text(session, 20).find("VELMORA"), std::string::npos)
        << "a cut start screen beside the notice:\n"
        << session.dump();

    session.resize(25, 80);
    ASSERT_TRUE(session.wait_for_text("...press any key to enter the program", 21)) << session.dump();
    EXPECT_EQ(session.rows(1, 25), start_screen(medium_shade));
    EXPECT_TRUE(whole_screen_background(session, 1));

    // Shrunk and grown again in the middle of the dialogue, the screen comes back whole.
    ASSERT_TRUE(play(session, start_script()));
    ASSERT_TRUE(session.wait_for_prompt("(Enter to accept)? "));
    // An answer left open, without Enter. It has to survive the shrinking and growing below.
    session.send("5");
    ASSERT_TRUE(session.wait_for_prompt("(Enter to accept)? 5"));
    // Kept as text, so that the restored screen can be compared as a whole.
    const std::string before = session.dump();
    // 24 rows would be enough, so here it is the 70 columns alone that bring up the notice.
    session.resize(24, 70);
    ASSERT_TRUE(session.wait_until([&] {
        return flowing_text(session, 24).find(notice) != std::string::npos;
    })) << session.dump();
    session.resize(25, 80);
    ASSERT_TRUE(session.wait_until([&] { return session.dump() == before; })) << "before:\n"
                                                                              << before << "after:\n"
                                                                              << session.dump();
    EXPECT_TRUE(colours_of(session, 1, 1, 80, 14, 0));
    EXPECT_TRUE(colours_of(session, 9, 1, 80, 10, 0));

    // The answer goes on where it was, the cursor right after it.
    EXPECT_EQ(session.cursor_row(), 10);
    // The prompt with its indentation takes 32 columns, the 5 stands in column 33, and the cursor
    // therefore waits in 34.
    EXPECT_EQ(session.cursor_column(), 34);
    // Joined to the 5 typed before the resize, this makes 50, which shows that the program kept
    // the answer and did not merely redraw it.
    session.send("0" + enter);
    ASSERT_TRUE(session.wait_for_prompt("Pick one ? ")) << session.dump();
    EXPECT_EQ(session.rows(10, 11), "10|             (Enter to accept)? 50\n"
                                    "11|             Type of traffic ?\n");
    session.signal(SIGTERM);
    auto status = session.wait_exit();
    ASSERT_TRUE(status);
    // Accepting a number began a message, so SIGTERM now loses work and the exit code says so. The
    // same signal at an earlier question gives 0.
    EXPECT_EQ(status->code, 2) << "the message begun is lost";
    EXPECT_TRUE(restored(session));
}

TEST_F(TerminalScenario, Utf8KeysAreTakenAsCodePage437Bytes) {
    folder.write("num.dat", counter_12);
    PtySession session(VELMORA_BINARY, folder.path());
    Script script = message_script(Message{});
    // Stops after step 2, just before the name. Step 3 is replaced by the name typed by hand
    // below.
    ASSERT_TRUE(play(session, start_script() + Script(script.begin(), script.begin() + 3)));
    ASSERT_TRUE(session.wait_for_prompt("This traffic is for (First and last NAME)? "));

    // E acute is CP437 byte 0x90; the euro sign has no byte there and is refused with the bell.
    const std::size_t before = session.output().size();
    session.send("JOS\u00c9 DOE\u20ac" + enter);
    ASSERT_TRUE(session.wait_for_prompt("Address? ")) << session.dump();
    EXPECT_EQ(session.row(10), "  This traffic is for (First and last NAME)? JOS\u00c9 DOE");
    EXPECT_NE(session.output().find('\a', before), std::string::npos) << "no bell for the euro sign";

    // Goes on at step 4, the address, since the name has already been answered. Playing step 3
    // again would wait for a prompt that has passed.
    ASSERT_TRUE(play(session, Script(script.begin() + 4, script.end()) + farewell_script()));
    auto status = session.wait_exit();
    ASSERT_TRUE(status) << session.dump();
    EXPECT_EQ(status->code, 0);
    std::string expected = fixture("terminal/one_message.out");
    // Both names are 8 bytes long, as E acute is a single byte in CP437, so the columns of the
    // message do not shift. The blank also ends the hex escape; a D directly after \x90 would be
    // read as part of it. If the fixture lacked the name, replace would throw.
    expected.replace(expected.find("JOHN DOE"), 8, "JOS\x90 DOE");
    EXPECT_EQ(folder.read("traffic.out"), expected);
}

TEST_F(TerminalScenario, PlainCLocaleShowsAsciiStandIns) {
    folder.write("num.dat", counter_12);
    PtySession session(VELMORA_BINARY, folder.path(), {.lang = "C"});
    ASSERT_TRUE(session.wait_for_text("...press any key to enter the program", 21)) << session.dump();
    const std::string shade(1, console::cp437::to_ascii(0xB1));
    // A blank or a control character would leave no visible box, and comparing the rows alone
    // would not reveal that.
    ASSERT_GT(shade[0], ' ') << "the box would not show";
    EXPECT_EQ(session.rows(1, 25), start_screen(shade));
    EXPECT_TRUE(colours_of(session, 12, 22, 59, 15, 1));

    ASSERT_TRUE(play(session, start_script()));
    ASSERT_TRUE(session.wait_for_prompt("(Enter to accept)? "));
    std::string title = std::string(14, ' ');
    for (std::uint8_t byte : {0xB0, 0xB1, 0xB2, 0xB3})
        title += console::cp437::to_ascii(byte);
    title += std::string(8, ' ') + "Velmora" + std::string(20, ' ');
    for (std::uint8_t byte : {0xB3, 0xB2, 0xB1, 0xB0})
        title += console::cp437::to_ascii(byte);
    EXPECT_EQ(session.row(1), title);

    // The whole dialogue and the farewell are played, so the byte check below covers every screen
    // of an ordinary run.
    ASSERT_TRUE(play(session, message_script(Message{}) + farewell_script()));
    auto status = session.wait_exit();
    ASSERT_TRUE(status) << session.dump();
    EXPECT_EQ(status->code, 0);
    EXPECT_TRUE(restored(session));

    // Nothing but ASCII reached the terminal, so nothing can show garbled.
    for (std::size_t i = 0; i < session.output().size(); ++i)
        ASSERT_LT(static_cast<unsigned char>(session.output()[i]), 0x80) << "byte " << i << " of the output";
    // The same fixture as in the UTF-8 runs: the locale changes what the screen shows, not what is
    // written to the file.
    EXPECT_EQ(folder.read("traffic.out"), fixture("terminal/one_message.out"));
}

// Terminals operators have: the 24-row window, windows too small, a terminal
// that cannot position the cursor, and cursor keys in either mode.

/// The notice for `rows` rows, as flowing text.
std::string notice_for(int rows) {
    return "Velmora needs a window of 80 columns by " + std::to_string(rows) +
           " rows - please enlarge it, or press Ctrl-C to leave";
}

// Here `rows` is the height of the window to read, whereas notice_for takes the number to print.
// The notice names 24 rows however low the window is.
bool shows_notice(const PtySession& session, int rows) {
    return flowing_text(session, rows).find(notice_for(24)) != std::string::npos;
}

TEST_F(TerminalScenario, A24RowWindowRunsAWholeMessageAsA25RowOneDoes) {
    // Both heights go through the same checks against the same fixture. The 25-row run comes first
    // and serves as the measure for the other.
    for (int rows : {25, 24}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        // A folder for each run, because the first one leaves its counter at 13 and a traffic.out
        // behind.
        TempFolder run_folder;
        run_folder.write("num.dat", counter_12);
        PtySession session(VELMORA_BINARY, run_folder.path(), {.rows = rows});
        // Every step waits for its prompt at the cursor, so every prompt was on the screen.
        ASSERT_TRUE(play(session, start_script() + message_script(Message{})));
        ASSERT_TRUE(session.wait_for_text("   Press a key to exit....", 23)) << session.dump();
        // The line stands on row 16 at either height. The lowest line, on row 23, also fits into
        // 24 rows, so the farewell need not be moved.
        EXPECT_EQ(session.row(16), std::string(19, ' ') + "Thank you for using Velmora");
        ASSERT_TRUE(play(session, farewell_script()));
        auto status = session.wait_exit();
        ASSERT_TRUE(status) << session.dump();
        EXPECT_EQ(status->code, 0);
        EXPECT_TRUE(restored(session));
        EXPECT_EQ(run_folder.read("traffic.out"), fixture("terminal/one_message.out"));
        EXPECT_EQ(run_folder.read("num.dat"), " 13 \r\n");
    }
}

TEST_F(TerminalScenario, TooNarrowOrTooLowAWindowShowsTheNoticeAndTakesNoKeys) {
    // Each window misses the limit by one in a single direction: 79 columns at 24 rows, then 23
    // rows at 80 columns. This pins the limit at exactly 80 by 24.
    for (auto [window_rows, window_columns] : {std::pair{24, 79}, std::pair{23, 80}}) {
        // Plain copies: a lambda below needs them, and clang 14 cannot capture structured bindings.
        const int rows = window_rows;
        const int columns = window_columns;
        SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
        TempFolder run_folder;
        run_folder.write("num.dat", counter_12);
        PtySession session(VELMORA_BINARY, run_folder.path(), {.rows = rows, .columns = columns});
        ASSERT_TRUE(session.wait_until([&] { return shows_notice(session, rows); })) << session.dump();
        EXPECT_EQ(flowing_text(session, rows).find("VELMORA"), std::string::npos) << session.dump();

        // Typed blind, the keys are refused one bell each and never reach the program.
        const std::size_t bells = session.bells();
        const std::string keys = "xN0CALL" + enter;
        session.send(keys);
        // Waits until the refusals are all in before the window grows. A key still on its way at
        // that moment would reach the start screen as an ordinary key and dismiss it.
        ASSERT_TRUE(session.wait_until([&] { return session.bells() >= bells + keys.size(); }))
            << session.bells() - bells << " bells\n"
            << session.dump();

        // The smallest window that is large enough. The start screen comes up only now, since the
        // x sent under the notice did not dismiss it.
        session.resize(24, 80);
        ASSERT_TRUE(session.wait_for_text("...press any key to enter the program", 21)) << session.dump();
        session.send("x");
        ASSERT_TRUE(session.wait_for_prompt(" What is your call ? ")) << session.dump();
        // The answer is empty, so none of the refused keys was kept and handed over later.
        EXPECT_EQ(session.row(5), " What is your call ?");
        session.signal(SIGTERM);
        ASSERT_TRUE(session.wait_exit());
        EXPECT_FALSE(run_folder.exists("traffic.out"));
    }
}

TEST_F(TerminalScenario, CtrlCUnderTheNoticeEndsTheRunAsABreakDoes) {
    // One situation in which Ctrl-C is pressed under the notice, with what the files must hold
    // afterwards. The script also decides the window: an empty one starts it too small, any other
    // starts it full and shrinks it.
    struct Case {
        const char* name;
        Script before; // played in a full window, which then shrinks; empty: small from the start
        std::string traffic;
        std::string counter;
    };
    Message first;
    first.another = "Y";
    const Script second = message_script(Message{});
    // At the start screen nothing has been written and the counter stays at 12. In the second
    // message the first one is in the file and the counter is at 13. The last step there sends
    // nothing; it waits until "123 MA" is on the screen, so the window shrinks in the middle of an
    // answer.
    const Case cases[] = {
        {"at the start screen", {}, "", counter_12},
        {"in the second message",
         start_script() + message_script(first) + Script(second.begin(), second.begin() + 4) +
             Script{{"Address? ", "123 MA"}, {"Address? 123 MA", "", false}},
         default_block(12), " 13 \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder run_folder;
        run_folder.write("num.dat", counter_12);
        const bool small_at_start = c.before.empty();
        // The first case is one row short from the beginning. The other needs the full window for
        // its script and is made one column too narrow afterwards.
        PtySession session(VELMORA_BINARY, run_folder.path(), {.rows = small_at_start ? 23 : 25});
        ASSERT_TRUE(play(session, c.before));
        if (!small_at_start) session.resize(24, 79);
        ASSERT_TRUE(session.wait_until([&] { return shows_notice(session, 24); })) << session.dump();
        session.send(ctrl_c);
        auto status = session.wait_exit();
        ASSERT_TRUE(status) << session.dump();
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 0);
        EXPECT_TRUE(restored(session));
        // A missing traffic.out stands for the empty string, which is what the first case expects,
        // and read is not called for a file that does not exist.
        EXPECT_EQ(run_folder.exists("traffic.out") ? run_folder.read("traffic.out") : "", c.traffic);
        EXPECT_EQ(run_folder.read("num.dat"), c.counter);
    }
}

TEST_F(TerminalScenario, ATerminalThatCannotPositionTheCursorGetsPlainPromptsAndTheSameFile) {
    // An xterm in all but cursor addressing, compiled with tic into a folder of its own.
    TempFolder terminfo;
    // "cup@" cancels cursor addressing and must come before "use=", since a capability that is
    // already set or cancelled wins over the one taken in. The tab marks the second line as a
    // continuation of the entry.
    terminfo.write("nocup.src", "velmora-nocup|xterm without cursor addressing,\n\tcup@, use=xterm-256color,\n");
    const std::string tic = "tic -x -o '" + terminfo.path().string() + "' '" +
                            (terminfo.path() / "nocup.src").string() + "' 2>&1";
    // The shell's status is 0 only if tic ran and succeeded, so a machine without tic fails here,
    // with the command shown, and not later with a puzzling screen.
    ASSERT_EQ(std::system(tic.c_str()), 0) << tic;
    const std::string found = "TERMINFO='" + terminfo.path().string() + "' infocmp velmora-nocup >/dev/null";
    // Looks the entry up through the same TERMINFO folder the program will be given. If it could
    // not be found, the run below would test an unknown terminal instead of one without cursor
    // addressing.
    ASSERT_EQ(std::system(found.c_str()), 0) << "the compiled entry is not found";

    // The first has hardly any capabilities at all, the second lacks just the one. Only the second
    // needs TERMINFO, as its entry exists nowhere but in the folder above.
    const PtyOptions terminals[] = {{.term = "dumb"},
                                    {.term = "velmora-nocup", .environment = {"TERMINFO=" + terminfo.path().string()}}};
    for (const PtyOptions& options : terminals) {
        SCOPED_TRACE("TERM=" + options.term);
        TempFolder run_folder;
        run_folder.write("num.dat", counter_12);
        PtySession session(VELMORA_BINARY, run_folder.path(), options);
        // The start and farewell screens take one key, no Enter after it.
        ASSERT_TRUE(play(session, start_script() + message_script(Message{}) + farewell_script()));
        auto status = session.wait_exit();
        ASSERT_TRUE(status) << session.dump();
        EXPECT_EQ(status->code, 0);
        EXPECT_TRUE(restored(session));
        // The raw output of the whole run is searched, not the emulated screen, because an escape
        // sequence the emulator carried out would leave no trace in the rows.
        EXPECT_EQ(session.output().find('\x1b'), std::string::npos) << "an escape sequence:\n" << session.output();
        // The terminal echoed each answer as it was typed; the program does not write it again.
        EXPECT_NE(session.output().find(" What is your call ? N0CALL\r\n What is your City and State (CITY STATE)? "),
                  std::string::npos)
            << session.output();
        EXPECT_NE(session.output().find("Thank you for using Velmora"), std::string::npos) << session.dump();
        // The fixture and the counter are the ones of the full-screen runs: plain prompts change
        // how the questions look, not what is saved.
        EXPECT_EQ(run_folder.read("traffic.out"), fixture("terminal/one_message.out"));
        EXPECT_EQ(run_folder.read("num.dat"), " 13 \r\n");
    }
}

// A plain terminal reads answers a line at a time, with the tty's own editing, and
// each "press any key" wait a key at a time; whichever way the run ends, the tty
// is in line mode again.
TEST_F(TerminalScenario, APlainTerminalTakesAnyKeyAtTheWaitsAndEditsAnswersAsLines) {
    // Sent as a typed byte, so that the tty itself removes the X: N0CALX, erase and L reach the
    // program as N0CALL.
    const std::string erase = "\x7f"; // the pty's erase character
    folder.write("num.dat", counter_12);
    {
        PtySession session(VELMORA_BINARY, folder.path(), {.term = "dumb"});
        // An arrow key is one key: the rest of its sequence is not typed into the call.
        ASSERT_TRUE(play(session, {{"...press any key to enter the program", "\x1b[A", false},
                                   {" What is your call ? ", "N0CALX" + erase + "L" + enter}}));
        // The first two steps, the start screen's key and the call, were played by hand above, so
        // they are dropped from the script.
        Script rest = start_script();
        rest.erase(rest.begin(), rest.begin() + 2);
        ASSERT_TRUE(play(session, rest + message_script(Message{}) + farewell_script()));
        auto status = session.wait_exit();
        ASSERT_TRUE(status && status->exited) << session.dump();
        EXPECT_EQ(status->code, 0);
        EXPECT_TRUE(restored(session));
        EXPECT_EQ(folder.read("traffic.out"), fixture("terminal/one_message.out"));
    }
    // These runs use the folder as the finished run left it. They end at the start screen, before
    // any message.
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM at the start screen" : "SIGHUP at the start screen");
        PtySession session(VELMORA_BINARY, folder.path(), {.term = "dumb"});
        ASSERT_TRUE(session.wait_for_text("...press any key to enter the program")) << session.dump();
        // The wait has begun once the tty is out of line mode.
        ASSERT_TRUE(session.wait_until([&] { return !session.terminal_state().line_editing; }));
        // By now the program has taken the tty out of line mode, so restored can only succeed if
        // the program puts it back on the signal. A signal sent earlier would find line mode still
        // on and prove nothing.
        session.signal(sig);
        auto status = session.wait_exit();
        ASSERT_TRUE(status && status->exited) << session.dump();
        EXPECT_EQ(status->code, 0);
        EXPECT_TRUE(restored(session));
    }
}

/// Past the start screen, at the call-sign prompt.
::testing::AssertionResult at_call_prompt(PtySession& session) {
    // Plays just the first step, which dismisses the start screen. If that fails, its own message
    // is passed on, so the caller's assertion shows the true cause.
    if (auto played = play(session, {start_script().front()}); !played) return played;
    if (session.wait_for_prompt(" What is your call ? ")) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no call prompt:\n" << session.dump();
}

/// Once Enter was sent at the call prompt: the call's row as the next prompt
/// shows it; then the run is ended.
std::string answered_call(PtySession& session) {
    // The next prompt proves that Enter was taken, so row 5 then holds the finished answer and not
    // a stage of the editing.
    const bool asked = session.wait_for_prompt(" What is your City and State (CITY STATE)? ");
    // On failure the dump takes the place of the row. It cannot equal the expected answer, so the
    // caller's comparison fails and prints the screen.
    const std::string row = asked ? session.row(5) : "no next prompt:\n" + session.dump();
    // The run is ended even if the prompt did not come. How it ends is not judged here; the
    // callers want only the row.
    session.signal(SIGTERM);
    session.wait_exit();
    return row;
}

struct CursorKeyCase {
    // Also becomes the last part of the test's name, so it must be unique and keep to letters and
    // digits.
    const char* name;
    std::string keys; // typed after "ACE" at the call-sign prompt
    std::string answer;
};

// GoogleTest finds this by argument lookup when it describes a parameter. Without it the struct
// would be printed as raw bytes.
void PrintTo(const CursorKeyCase& c, std::ostream* out) { *out << c.name; }

// Takes its parameter from GoogleTest and has no folder of its own, so the test body makes one.
class CursorKeys : public ::testing::TestWithParam<CursorKeyCase> {};

const std::string left_key = "\x1b[D"; // a fixed form, to set the scene for the key under test

TEST_P(CursorKeys, EditTheAnswerWhateverFormTheKeyComesIn) {
    const CursorKeyCase& c = GetParam();
    TempFolder folder;
    folder.write("num.dat", counter_12);
    PtySession session(VELMORA_BINARY, folder.path());
    ASSERT_TRUE(at_call_prompt(session));
    // Everything goes out in one write, so the program has to find the end of each key's sequence
    // by itself. In "LeftNormal" the cursor steps back onto the E and the D goes in before it:
    // ACDE.
    session.send("ACE" + c.keys + enter);
    EXPECT_EQ(answered_call(session), " What is your call ? " + c.answer);
}

// The letter after a sequence shows where the cursor went. Two lefts put it on the C: right then D
// gives ACDE, End then X gives ACEX, Delete gives AE. Home then X gives XACE. Ctrl-Left acts as a
// plain left here. Up does nothing, yet its bytes must not leak into the answer, hence ACEXY.
// Escape before a letter that begins no sequence erases ACE and keeps the X.
INSTANTIATE_TEST_SUITE_P(
    Forms, CursorKeys,
    ::testing::Values(
        CursorKeyCase{"LeftNormal", "\x1b[DD", "ACDE"}, CursorKeyCase{"LeftApplication", "\x1bODD", "ACDE"},
        CursorKeyCase{"RightNormal", left_key + left_key + "\x1b[CD", "ACDE"},
        CursorKeyCase{"RightApplication", left_key + left_key + "\x1bOCD", "ACDE"},
        CursorKeyCase{"HomeNormal", "\x1b[HX", "XACE"}, CursorKeyCase{"HomeApplication", "\x1bOHX", "XACE"},
        CursorKeyCase{"HomeVt1", "\x1b[1~X", "XACE"}, CursorKeyCase{"HomeVt7", "\x1b[7~X", "XACE"},
        CursorKeyCase{"EndNormal", left_key + left_key + "\x1b[FX", "ACEX"},
        CursorKeyCase{"EndApplication", left_key + left_key + "\x1bOFX", "ACEX"},
        CursorKeyCase{"EndVt4", left_key + left_key + "\x1b[4~X", "ACEX"},
        CursorKeyCase{"EndVt8", left_key + left_key + "\x1b[8~X", "ACEX"},
        CursorKeyCase{"Delete", left_key + left_key + "\x1b[3~", "AE"},
        CursorKeyCase{"ControlLeft", "\x1b[1;5DD", "ACDE"},
        CursorKeyCase{"UpIsSwallowedWhole", "\x1b[AX\x1bOAY", "ACEXY"},
        CursorKeyCase{"EscapeThenALetterErasesTheLine", "\x1bX", "X"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalScenario, TheEmulatorsCursorKeysWorkInBothModes) {
    folder.write("num.dat", counter_12);
    PtySession session(VELMORA_BINARY, folder.path());
    ASSERT_TRUE(at_call_prompt(session));
    session.send("BDF");
    ASSERT_TRUE(session.wait_for_text("call ? BDF", 5));
    // The prompt takes 21 columns, so B, D and F stand in columns 22 to 24 and the cursor waits in
    // 25.
    int expected_column = 25;
    for (bool application : {false, true}) {
        SCOPED_TRACE(application ? "application mode" : "normal mode");
        // Switches the emulator, not the program: from here on press sends the form that belongs
        // to this mode.
        session.set_application_cursor_keys(application);
        // In this order each key moves the cursor, from 25 to 24, 22, 23 and back to 25, so an
        // ignored key shows up as a column that is not reached. The round ends where it began,
        // ready for the second mode.
        for (EditKey key : {EditKey::left, EditKey::home, EditKey::right, EditKey::end}) {
            session.press(key);
            expected_column = key == EditKey::left ? expected_column - 1
                            : key == EditKey::home ? 22
                            : key == EditKey::right ? expected_column + 1
                                                    : 25;
            ASSERT_TRUE(session.wait_until([&] { return session.cursor_column() == expected_column; }))
                << static_cast<int>(key) << " left the cursor in column " << session.cursor_column();
        }
    }
    // Home puts the cursor on the B, the delete key removes it, and the A takes its place: BDF
    // becomes ADF.
    session.press(EditKey::home);
    session.press(EditKey::erase_right);
    session.send("A" + enter);
    EXPECT_EQ(answered_call(session), " What is your call ? ADF");
}

TEST_F(TerminalScenario, ALoneEscapeErasesTheLineOnceNoSequenceFollows) {
    folder.write("num.dat", counter_12);
    PtySession session(VELMORA_BINARY, folder.path());
    ASSERT_TRUE(at_call_prompt(session));
    session.send("WRONG");
    ASSERT_TRUE(session.wait_for_text("call ? WRONG", 5));
    // Esc alone; what the operator types next may begin as a sequence would (O, [).
    session.send("\x1b");
    // The wait keeps the Esc apart from what follows. Were the O sent right behind it, the two
    // could be read as the beginning of a cursor key, and the erasing of a lone Esc would not be
    // tested.
    ASSERT_TRUE(session.wait_until([&] { return session.row(5) == " What is your call ?"; })) << session.dump();
    session.send("OAK[" + enter);
    // Both the O and the [ are in the answer as plain letters, so the earlier Esc was finished
    // with and did not swallow them.
    EXPECT_EQ(answered_call(session), " What is your call ? OAK[");
}

} // namespace
} // namespace velmora::terminal
