// SPDX-License-Identifier: GPL-3.0-or-later
// The Console's own rules: prompts, refusals and re-prompts, the break, and how a
// run-ending error is reported.
#include "console/console.hpp"
#include "support/scripted_terminal.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora::console {
namespace {

using system::Date;
using testing::run_dialogue;
using testing::screen_rows;
using testing::TempFolder;

// Runs short dialogues against a scripted terminal and compares what the operator would see, what
// was heard as printed text, the exit code and the files left behind. Each test passes a callback
// that uses the Console, a string of keys to feed it and a fixed date; run_dialogue returns the
// exit code and a log of the terminal, which the assertions read afterwards. Field prompts are
// table-driven through FieldCase, while breaks, errors and key waits have tests of their own.
// Values are carried out of a callback through captured references, since a run may end before the
// callback returns.
struct FieldCase {
    const char* name;
    FieldKind kind;
    FieldOptions options;
    const char* keys;
    const char* expected_text;
    std::int16_t expected_number;
    const char* rows; // rows 1 to 6 as screen_rows shows them
};

class InputFieldTest : public ::testing::TestWithParam<FieldCase> {};

// Only the variable of the case's own kind is assigned, so a string case must leave the number at
// 0 and an integer case must leave the text empty. That is why both are compared for every row.
TEST_P(InputFieldTest, ShowsRefusalsAndTakesTheNextAnswer) {
    const FieldCase& c = GetParam();
    TempFolder folder;
    std::string text;
    std::int16_t number = 0;
    auto run = run_dialogue(
        [&](Console& console) {
            // The kind is a template argument and must be known at compile time, so the table's
            // run-time value has to choose between two calls.
            if (c.kind == FieldKind::string) text = console.input_field("Name", c.options);
            else number = console.input_field<FieldKind::integer>("Name", c.options);
        },
        folder.path(), c.keys, Date{2, 7});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(text, c.expected_text);
    EXPECT_EQ(number, c.expected_number);
    // The whole block of six rows is compared, so a stray message or an extra blank row fails as
    // well as a wrong answer.
    EXPECT_EQ(screen_rows(run.log->shown, 1, 6), c.rows);
}

// The rows show where the cursor goes. In overflow_then_number, 40000 is past 32767, so after a
// blank row come Overflow and Redo from start, and the second prompt lands on row 5. In
// not_a_number, 12X is refused but "1 2" gives 12, as the blank inside is skipped. With
// stay_on_line, Enter does not end the row, so the refusal stands on row 2 with no blank row
// before it. Without the question mark, the blank after it goes too, and the answer touches the
// prompt.
INSTANTIATE_TEST_SUITE_P(
    Console, InputFieldTest,
    ::testing::Values(
        FieldCase{"comma_refused_then_quoted", FieldKind::string, {}, "SMITH, JOHN\n\"SMITH, JOHN\"\n",
                  "SMITH, JOHN", 0,
                  "01|Name? SMITH, JOHN\n02|\n03|Redo from start\n04|Name? \"SMITH, JOHN\"\n05|\n06|\n"},
        FieldCase{"blanks_around", FieldKind::string, {}, "  ABC  \n", "ABC", 0,
                  "01|Name?   ABC\n02|\n03|\n04|\n05|\n06|\n"},
        FieldCase{"overflow_then_number", FieldKind::integer, {}, "40000\n7\n", "", 7,
                  "01|Name? 40000\n02|\n03|Overflow\n04|Redo from start\n05|Name? 7\n06|\n"},
        FieldCase{"not_a_number", FieldKind::integer, {}, "12X\n1 2\n", "", 12,
                  "01|Name? 12X\n02|\n03|Redo from start\n04|Name? 1 2\n05|\n06|\n"},
        FieldCase{"stay_on_line_refused_once", FieldKind::string, {.stay_on_line = true}, "A,B\nX\n", "X", 0,
                  "01|Name? A,B\n02|Redo from start\n03|Name? X\n04|\n05|\n06|\n"},
        FieldCase{"no_question_mark", FieldKind::string, {.no_question_mark = true}, "FEB 7\n", "FEB 7", 0,
                  "01|NameFEB 7\n02|\n03|\n04|\n05|\n06|\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first two answers leave the cursor right behind their text, so the next prompt's own leading
// blanks are the only gap. The last prompt lacks the option, and its Enter moves the cursor to row
// 2.
TEST(Console, StayOnLineLetsTheNextPromptContinueTheRow) {
    TempFolder folder;
    auto run = run_dialogue(
        [](Console& console) {
            console.input_field("City", {.stay_on_line = true});
            console.input_field("  State", {.stay_on_line = true});
            console.input_field("  Zipcode");
        },
        folder.path(), "SPRINGFIELD\nIL\n62701\n", Date{2, 7});
    EXPECT_EQ(screen_rows(run.log->shown, 1, 2), "01|City? SPRINGFIELD  State? IL  Zipcode? 62701\n02|\n");
    EXPECT_EQ(run.log->shown.cursor_row(), 2);
}

// Unlike input_field, input_line splits nothing at a comma, strips no quotes or outer blanks, and
// adds no question mark to the prompt. Only the Enter is left out of the result.
TEST(Console, InputLineKeepsTheLineWhole) {
    TempFolder folder;
    std::string line;
    run_dialogue([&](Console& console) { line = console.input_line("-> "); }, folder.path(),
                 "  A, \"B\"  \n", Date{2, 7});
    EXPECT_EQ(line, "  A, \"B\"  ");
}

// Escape clears ABC, so only DEF stands before the break. The key string is split after \x1b
// because D, E and F are hex digits and would otherwise be read as part of the escape.
TEST(Console, BreakWhileEditingPrintsBreakAfterTheTextAndDropsUnwrittenData) {
    TempFolder folder;
    folder.write("traffic.out", "OLD\r\n");
    bool after_break = false;
    auto run = run_dialogue(
        [&](Console& console) {
            console.open_append(1, "traffic.out");
            // This text is still unwritten when the break comes, so the file must keep just its
            // old line.
            console.write_text(1, "HALF A MESSAGE");
            console.input_field("Name");
            after_break = true;
        },
        folder.path(), "ABC\x1b" "DEF\x03", Date{2, 7});
    EXPECT_EQ(run.exit_code, 0);
    // The break leaves the callback from inside input_field; the statement after the prompt must
    // not run, although the exit code is 0.
    EXPECT_FALSE(after_break);
    EXPECT_EQ(screen_rows(run.log->shown, 1, 2), "01|Name? DEF*Break*\n02|\n");
    EXPECT_EQ(folder.read("traffic.out"), "OLD\r\n");
    EXPECT_TRUE(run.log->finished);
}

// The keys run out after AB with no Enter. The half-typed line is not taken as an answer; the run
// ends with the same text and exit code as Ctrl-C.
TEST(Console, EndOfInputWhileEditingEndsTheRunAsABreakDoes) {
    TempFolder folder;
    auto run = run_dialogue([](Console& console) { console.input_line("-> "); }, folder.path(), "AB",
                            Date{2, 7});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(screen_rows(run.log->shown, 1, 1), "01|-> AB*Break*\n");
}

TEST(Console, RunErrorIsReportedWithItsLocation) {
    // The message is the same both ways, but only an interactive run asks for a key before it
    // ends; a redirected one must not wait for a key nobody will press.
    for (bool interactive : {false, true}) {
        SCOPED_TRACE(interactive ? "console" : "redirected");
        TempFolder folder;
        bool after_error = false;
        auto run = run_dialogue(
            [&](Console& console) {
                console.print_text("BEFORE");
                console.open_read(2, "num.dat");
                after_error = true;
            },
            folder.path(), "XY", Date{2, 7}, interactive);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_FALSE(after_error);
        std::string expected = "01|BEFORE\n02|\n03|File not found in opening num.dat\n";
        if (interactive) expected += "04|\n05|Hit any key to return to system\n06|\n";
        else expected += "04|\n05|\n06|\n";
        EXPECT_EQ(screen_rows(run.log->shown, 1, 6), expected);
        // Keys typed before the message are dropped, not taken as the answer.
        EXPECT_EQ(run.log->discards, interactive ? 1 : 0);
        // A failed open for reading must not create the file it looked for.
        EXPECT_FALSE(folder.exists("num.dat"));
    }
}

// The wait takes exactly one key. The string is split after \x03 because A and B are hex digits
// and would join the escape.
TEST(Console, WaitForKeyIgnoresCtrlCAndLeavesTypeaheadQueued) {
    TempFolder folder;
    std::string line;
    run_dialogue(
        [&](Console& console) {
            console.wait_for_key();
            line = console.input_line("-> ");
        },
        folder.path(), "\x03" "AB\n", Date{2, 7});
    // Ctrl-C was no key and A was the one taken.
    EXPECT_EQ(line, "B");
}

// With no key left to come, the wait must end the run rather than return as if a key had been
// pressed.
TEST(Console, EndOfInputWhileWaitingForAKeyEndsTheRun) {
    TempFolder folder;
    bool after_wait = false;
    auto run = run_dialogue(
        [&](Console& console) {
            console.wait_for_key();
            after_wait = true;
        },
        folder.path(), "", Date{2, 7});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(after_wait);
}

// The transcript takes an answer only in its final form, once Enter or a break ends it, so keys
// that were rubbed out never reach it.
TEST(Console, WhatIsPrintedHoldsPromptsAndFinishedAnswersButNoEcho) {
    struct Case {
        const char* keys;
        const char* printed;
    };
    // In the first row Escape throws away K1ABC, the result of the backspace over X, and W1ABC
    // alone is heard. In the second the backspace removes B, leaving AC when the break comes.
    for (const Case& c : {Case{"K1ABX\bC\x1bW1ABC\n", "NAME? W1ABC\nNEXT\n"},
                          Case{"AB\bC\x03", "NAME? AC*Break*\n"}}) {
        SCOPED_TRACE(c.keys);
        TempFolder folder;
        auto run = run_dialogue(
            [](Console& console) {
                console.input_line("NAME? ");
                console.print_text("NEXT");
            },
            folder.path(), c.keys, Date{2, 7});
        EXPECT_EQ(run.log->transcript, c.printed);
    }
}

TEST(Console, WhatIsPrintedAfterAKeyboardThatFailedMidLineIsStillHeard) {
    struct FailingTerminal : testing::ScriptedTerminal {
        using ScriptedTerminal::ScriptedTerminal;
        int given = 0;
        Key wait_key() override {
            // The counter is compared before it is raised, so two calls give A and the third
            // throws in the middle of the line.
            if (given++ == 2) throw std::runtime_error("keyboard gone");
            return Key::character('A');
        }
    };
    TempFolder folder;
    // The log is shared with the terminal, so it can still be read here after the terminal itself
    // has been moved into the Console.
    auto log = std::make_shared<testing::TerminalLog>();
    Console console(std::make_unique<FailingTerminal>(log), [] { return Date{2, 7}; }, folder.path());
    console.run([](Console& console) { console.input_line("-> "); });
    // The two typed letters are missing, as the line was never finished, but the error that
    // follows must still come through. The exception is reported by run and does not leave it.
    EXPECT_EQ(log->transcript, "-> \nInternal error in keyboard gone\n");
}

// The callback sees the date handed to run_dialogue, so tests do not depend on the machine's
// clock.
TEST(Console, TodayComesFromTheInjectedSource) {
    TempFolder folder;
    Date date;
    run_dialogue([&](Console& console) { date = console.today(); }, folder.path(), "", Date{8, 31});
    EXPECT_EQ(date.month, 8);
    EXPECT_EQ(date.day, 31);
}

} // namespace
} // namespace velmora::console
