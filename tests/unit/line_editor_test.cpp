// SPDX-License-Identifier: GPL-3.0-or-later
// Line editor: editing keys, the 255-character limit, control bytes, lines that
// wrap and scroll, how each way out leaves the cursor, and a minimal echo.
#include "console/line_editor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace velmora::console {
namespace {

using system::Ending;

const Key enter{Key::Kind::enter};
const Key backspace{Key::Kind::backspace};
const Key escape{Key::Kind::escape};
const Key left{Key::Kind::left};
const Key right{Key::Kind::right};
const Key home{Key::Kind::home};
const Key end{Key::Kind::end};
const Key erase_right{Key::Kind::erase_right};
const Key other{Key::Kind::other};
const Key interrupt{Key::Kind::interrupt};
const Key hangup{Key::Kind::hangup};

/// Typed text as character keys, or one key; implicit, so a script can mix them.
struct Step {
    Step(const char* typed) {
        for (const char* c = typed; *c != '\0'; ++c) keys.push_back(Key::character(static_cast<std::uint8_t>(*c)));
    }
    Step(const std::string& typed) : Step(typed.c_str()) {}
    Step(Key key) : keys{key} {}
    std::vector<Key> keys;
};

std::vector<Key> script(std::initializer_list<Step> steps) {
    std::vector<Key> keys;
    for (const Step& step : steps) keys.insert(keys.end(), step.keys.begin(), step.keys.end());
    return keys;
}

/// What feeding a script of keys did. A used-up script ends the input, so no
/// edit can wait for ever.
struct Edit {
    EditedLine line;
    std::vector<Screen> shown; // the screen as it was before every key, as the Console shows it
    int beeps = 0;
};

/// Feeds `keys` one by one, as the Console does; `before_key` runs before each.
Edit edit(Screen& screen, const std::vector<Key>& keys, const std::function<void()>& before_key = {}) {
    LineEditor editor(screen);
    Edit out;
    for (std::size_t i = 0;; ++i) {
        if (before_key) before_key();
        out.shown.push_back(screen);
        const LineEditor::Took took = editor.feed(i < keys.size() ? keys[i] : Key{Key::Kind::end_of_input});
        if (took == LineEditor::Took::refused) ++out.beeps;
        if (took == LineEditor::Took::finished) break;
    }
    out.line = editor.line();
    return out;
}

std::string row_of(std::string_view text) {
    std::string row(text);
    row.resize(Screen::columns, ' ');
    return row;
}

const std::string prompt = " What is your call ? ";
constexpr int start_column = 22; // right after the prompt

/// The work screen's window, with a prompt printed in yellow and the answer to come in green.
Screen prompted_screen(std::string_view prompt_text = prompt) {
    Screen screen;
    screen.set_window(5, 22);
    screen.set_colours(14, 0);
    screen.print_text(prompt_text, Ending::stay);
    screen.set_colours(10, 0);
    return screen;
}

int changed_cells(const Screen& before, const Screen& after) {
    int changed = 0;
    for (int row = 1; row <= Screen::rows; ++row)
        for (int column = 1; column <= Screen::columns; ++column)
            if (!(before.cell(row, column) == after.cell(row, column))) ++changed;
    return changed;
}

struct EditCase {
    const char* name;
    std::vector<Key> keys; // Enter follows
    std::string text;
};

class LineEditorEditing : public ::testing::TestWithParam<EditCase> {};

TEST_P(LineEditorEditing, GivesTheTextAndShowsExactlyIt) {
    const EditCase& c = GetParam();
    Screen screen = prompted_screen();
    std::vector<Key> keys = c.keys;
    keys.push_back(enter);
    const Edit source = edit(screen, keys);

    const EditedLine& line = source.line;

    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.end, EditedLine::End::accepted);
    EXPECT_EQ(source.beeps, 0);
    EXPECT_EQ(screen.row_text(5), row_of(prompt + c.text));
    EXPECT_EQ(screen.row_text(6), row_of(""));
    for (std::size_t k = 0; k < c.text.size(); ++k)
        EXPECT_EQ(screen.cell(5, start_column + static_cast<int>(k)).attribute, 10) << k;
    EXPECT_EQ(screen.cursor_row(), 5);
    EXPECT_EQ(screen.cursor_column(), start_column + static_cast<int>(c.text.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LineEditorEditing,
    ::testing::Values(EditCase{"typing", script({"K1ABC"}), "K1ABC"},
                      EditCase{"nothing", {}, ""},
                      EditCase{"blanks_are_kept", script({"  A, B  "}), "  A, B  "},
                      EditCase{"insert_in_the_middle", script({"ACD", left, left, "B"}), "ABCD"},
                      EditCase{"backspace", script({"ABCX", backspace}), "ABC"},
                      EditCase{"backspace_in_the_middle", script({"ABXC", left, backspace}), "ABC"},
                      EditCase{"backspace_at_the_start", script({"ABC", home, backspace, backspace}), "ABC"},
                      EditCase{"delete", script({"XABC", home, erase_right}), "ABC"},
                      EditCase{"delete_in_the_middle", script({"ABXC", left, left, erase_right}), "ABC"},
                      EditCase{"delete_at_the_end", script({"ABC", erase_right}), "ABC"},
                      EditCase{"home_and_end", script({"BC", home, "A", end, "D"}), "ABCD"},
                      EditCase{"left_and_right_stop_at_the_ends",
                               script({"B", left, left, "A", right, right, right, "C"}), "ABC"},
                      EditCase{"escape", script({"WRONGLY", escape, "RIGHT"}), "RIGHT"},
                      EditCase{"escape_in_the_middle", script({"WRONGLY", home, right, escape, "OK"}), "OK"},
                      EditCase{"escape_on_nothing", script({escape, "A"}), "A"},
                      EditCase{"other_keys_are_ignored", script({"A", other, "B"}), "AB"},
                      EditCase{"cp437_letters", script({"\x82\xB1"}), "\x82\xB1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineEditor, TheCursorShowsTheInsertionPoint) {
    Screen screen = prompted_screen();
    const Edit source = edit(screen, script({"ABC", left, left, home, right, end, right, enter}));
    std::vector<int> columns;
    for (const Screen& shown : source.shown) {
        EXPECT_EQ(shown.cursor_row(), 5);
        columns.push_back(shown.cursor_column() - start_column);
    }
    EXPECT_EQ(columns, (std::vector<int>{0, 1, 2, 3, 2, 1, 0, 1, 3, 3}));
}

TEST(LineEditor, The256thCharacterBeepsAndIsRefused) {
    Screen screen = prompted_screen();
    const std::string full(max_line_length, 'A');
    const Edit source = edit(screen, script({full, "B", "C", enter}));
    const EditedLine& line = source.line;
    EXPECT_EQ(line.text, full);
    EXPECT_EQ(source.beeps, 2);
    // 21 prompt columns and 255 characters: three full rows and 36 columns.
    EXPECT_EQ(screen.row_text(5), prompt + std::string(80 - prompt.size(), 'A'));
    EXPECT_EQ(screen.row_text(6), std::string(80, 'A'));
    EXPECT_EQ(screen.row_text(7), std::string(80, 'A'));
    EXPECT_EQ(screen.row_text(8), row_of(std::string(36, 'A')));
    EXPECT_EQ(screen.cursor_row(), 8);
    EXPECT_EQ(screen.cursor_column(), 37);
}

TEST(LineEditor, AFullLineTakesACharacterAgainAfterADeletion) {
    Screen screen = prompted_screen();
    const std::string full(max_line_length, 'A');
    const Edit source = edit(screen, script({full, backspace, "B", enter}));
    const EditedLine& line = source.line;
    EXPECT_EQ(line.text, std::string(max_line_length - 1, 'A') + "B");
    EXPECT_EQ(source.beeps, 0);
}

TEST(LineEditor, ControlBytesBeepAndAreNeverStored) {
    Screen screen = prompted_screen();
    const Edit source = edit(screen, script({"A", Key::character(0x01), Key::character(0x1A), Key::character(0x1F),
                                        Key::character(0x7F), Key::character(0x00), Key::character(0x09), "B",
                                        enter}));
    const EditedLine& line = source.line;
    EXPECT_EQ(line.text, "AB");
    EXPECT_EQ(source.beeps, 6);
    EXPECT_EQ(screen.row_text(5), row_of(prompt + "AB"));
}

TEST(LineEditor, ALineWrapsPastColumn80AndFollowsTheWindowWhenItScrolls) {
    Screen screen;
    screen.set_window(5, 10);
    screen.move_cursor(4, 1);
    screen.print_text("ABOVE THE WINDOW", Ending::stay);
    screen.move_cursor(10, 1);
    const std::string long_prompt(70, 'P');
    screen.print_text(long_prompt, Ending::stay);

    const Edit source = edit(screen, script({"ABCDEFGHIJKLMNOPQRST", home, "Z", end, backspace, backspace, backspace,
                                        backspace, backspace, backspace, backspace, backspace, backspace,
                                        backspace, backspace, enter}));
    const EditedLine& line = source.line;
    EXPECT_EQ(line.text, "ZABCDEFGHI");
    EXPECT_EQ(screen.scroll_count(), 1u);

    // Waiting past column 80 before the 11th character, then scrolled once by it.
    const Screen& before_11th = source.shown[10];
    EXPECT_EQ(before_11th.cursor_row(), 10);
    EXPECT_EQ(before_11th.cursor_column(), 81);
    EXPECT_EQ(before_11th.scroll_count(), 0u);

    // Home after the scroll finds the start of the line one row up.
    const Screen& after_home = source.shown[21];
    EXPECT_EQ(after_home.cursor_row(), 9);
    EXPECT_EQ(after_home.cursor_column(), 71);

    // The insertion moved the rest over both rows.
    const Screen& after_insert = source.shown[22];
    EXPECT_EQ(after_insert.row_text(9), long_prompt + "ZABCDEFGHI");
    EXPECT_EQ(after_insert.row_text(10), row_of("JKLMNOPQRST"));
    EXPECT_EQ(after_insert.row_text(4), row_of("ABOVE THE WINDOW"));

    // Backspaces emptied the second row; the end waits past column 80 on the first.
    EXPECT_EQ(screen.row_text(9), long_prompt + "ZABCDEFGHI");
    EXPECT_EQ(screen.row_text(10), row_of(""));
    EXPECT_EQ(screen.row_text(4), row_of("ABOVE THE WINDOW"));
    EXPECT_EQ(screen.cursor_row(), 9);
    EXPECT_EQ(screen.cursor_column(), 81);
    screen.line_end(); // so the next output takes the next row, with no empty row between
    EXPECT_EQ(screen.cursor_row(), 10);
    EXPECT_EQ(screen.cursor_column(), 1);
}

/// A line edited after a prompt that reaches column 70 or 80 of row 5: what it gives, the two rows, where the
/// cursor waits at the end (column 81: past column 80, on that row), and, where given, the cursor's column
/// before each key.
struct Column80Case {
    const char* name;
    int prompt_length;
    std::vector<Key> keys;
    std::string text;
    std::string row_5_after_prompt;
    std::string row_6;
    int cursor_row;
    int cursor_column;
    std::vector<int> columns_before_each_key{};
};

void PrintTo(const Column80Case& c, std::ostream* out) { *out << c.name; }

class LineEditorColumn80 : public ::testing::TestWithParam<Column80Case> {};

TEST_P(LineEditorColumn80, TheCursorWaitsPastColumn80AndTheLineGoesOnTheNextRow) {
    const Column80Case& c = GetParam();
    const std::string long_prompt(static_cast<std::size_t>(c.prompt_length), 'P');
    Screen screen = prompted_screen(long_prompt);
    const Edit source = edit(screen, c.keys);
    EXPECT_EQ(source.line.text, c.text);
    EXPECT_EQ(screen.row_text(5), row_of(long_prompt + c.row_5_after_prompt));
    EXPECT_EQ(screen.row_text(6), row_of(c.row_6));
    EXPECT_EQ(screen.cursor_row(), c.cursor_row);
    EXPECT_EQ(screen.cursor_column(), c.cursor_column);
    EXPECT_EQ(screen.scroll_count(), 0u);
    if (!c.columns_before_each_key.empty()) {
        ASSERT_EQ(source.shown.size(), c.columns_before_each_key.size());
        for (std::size_t i = 0; i < source.shown.size(); ++i) {
            EXPECT_EQ(source.shown[i].cursor_row(), 5) << i;
            EXPECT_EQ(source.shown[i].cursor_column(), c.columns_before_each_key[i]) << i;
        }
    }
    // The prompt keeps its colour, and later output keeps the editor's.
    EXPECT_EQ(screen.cell(5, c.prompt_length), (Cell{'P', 14}));
    EXPECT_EQ(screen.attribute(), 10);
}

INSTANTIATE_TEST_SUITE_P(
    LineEditor, LineEditorColumn80,
    ::testing::Values(
        Column80Case{"a_line_ending_in_column_80_leaves_the_cursor_waiting_there", 70,
                     script({"0123456789", left, home, end, enter}), "0123456789", "0123456789", "", 5, 81,
                     {71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 80, 71, 81}},
        Column80Case{"a_line_that_starts_past_column_80_begins_on_the_next_row", 80, script({"AB", home, "X", enter}),
                     "XAB", "", "XAB", 6, 4},
        Column80Case{"escape_on_a_line_that_starts_past_column_80_goes_back_to_the_waiting_cursor", 80,
                     script({"AB", escape, enter}), "", "", "", 5, 81}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
    const char* name;
    std::vector<Key> keys;
    std::string text;
    EditedLine::End end;
    int cursor_column;
};

class LineEditorEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(LineEditorEnds, EachWayOutLeavesTheCursorAfterTheText) {
    const EndCase& c = GetParam();
    Screen screen = prompted_screen();
    const Edit source = edit(screen, c.keys);
    const EditedLine& line = source.line;
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.end, c.end);
    EXPECT_EQ(screen.cursor_row(), 5);
    EXPECT_EQ(screen.cursor_column(), c.cursor_column);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LineEditorEnds,
    ::testing::Values(
        EndCase{"enter_in_the_middle", script({"ABCD", left, left, enter}), "ABCD", EditedLine::End::accepted, 26},
        EndCase{"ctrl_c_in_the_middle", script({"ABCD", home, interrupt}), "ABCD", EditedLine::End::interrupted,
                26},
        EndCase{"ctrl_c_at_once", script({interrupt}), "", EditedLine::End::interrupted, 22},
        EndCase{"end_of_input", script({"AB", left}), "AB", EditedLine::End::interrupted, 24},
        EndCase{"hangup", script({"AB", hangup}), "AB", EditedLine::End::hangup, 24}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineEditor, AnEchoedCharacterAtTheEndChangesOneCell) {
    // From column 71, across column 80 and into the next row.
    Screen screen = prompted_screen(std::string(70, 'P'));
    const Edit source = edit(screen, script({"ABCDEFGHIJKLMNO", enter}));
    ASSERT_EQ(source.shown.size(), 16u);
    for (std::size_t i = 1; i < source.shown.size(); ++i)
        EXPECT_EQ(changed_cells(source.shown[i - 1], source.shown[i]), 1) << "character " << i;
    EXPECT_EQ(screen.row_text(6), row_of("KLMNO"));
}

/// Before every key, gives the line's first cell a colour of its own, and
/// notes whether the editor left the mark alone since the key before.
class Marker {
public:
    static constexpr std::uint8_t mark = 0x4F;

    explicit Marker(Screen& screen) : screen_(screen) {}

    void operator()() {
        const Cell first = screen_.cell(5, start_column);
        if (marked_) kept.push_back(first.attribute == mark);
        if (first.ch == ' ') return;
        // The cursor never waits past column 80 here, so it can be put back.
        const int row = screen_.cursor_row();
        const int column = screen_.cursor_column();
        const std::uint8_t attribute = screen_.attribute();
        screen_.move_cursor(5, start_column);
        const auto [foreground, background] = colours_of(mark);
        screen_.set_colours(foreground, background);
        screen_.put_char(first.ch);
        const auto [old_foreground, old_background] = colours_of(attribute);
        screen_.set_colours(old_foreground, old_background);
        screen_.move_cursor(row, column);
        marked_ = true;
    }

    std::vector<bool> kept;

private:
    Screen& screen_;
    bool marked_ = false;
};

TEST(LineEditor, AnEchoAtTheEndWritesNoEarlierCell) {
    Screen screen = prompted_screen();
    Marker marker(screen);
    edit(screen, script({"ABCDE", enter}), std::ref(marker));
    EXPECT_EQ(marker.kept, (std::vector<bool>{true, true, true, true}));
}

TEST(LineEditor, AnEditRedrawsFromItsInsertionPointOn) {
    Screen screen = prompted_screen();
    Marker marker(screen);
    const EditedLine line = edit(screen, script({"ACD", left, left, "B", home, "Z", enter}), std::ref(marker)).line;
    EXPECT_EQ(line.text, "ZABCD");
    // Only the insertion at the very start writes the first cell again.
    EXPECT_EQ(marker.kept, (std::vector<bool>{true, true, true, true, true, true, false}));
    EXPECT_EQ(screen.row_text(5), row_of(prompt + "ZABCD"));
}

} // namespace
} // namespace velmora::console
