// SPDX-License-Identifier: GPL-3.0-or-later
// Screen model: wrap at column 80, window scrolling, print endings, clearing
// and colours, checked on whole rows.
#include "console/screen.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace velmora::console {
namespace {

using system::Ending;

// Pads with blanks to the full 80 columns, so a comparison also catches stray characters to the
// right of the expected text.
std::string row_of(std::string_view text) {
    std::string row(text);
    row.resize(Screen::columns, ' ');
    return row;
}

/// Every row of the screen: the ones listed hold their text, the rest are blank.
void expect_rows(const Screen& screen, const std::map<int, std::string>& rows) {
    // Walks the whole screen rather than just the listed rows, so text that landed on a wrong row
    // fails too. An empty map therefore means a blank screen. Attributes are not looked at here.
    for (int row = 1; row <= Screen::rows; ++row) {
        const auto found = rows.find(row);
        EXPECT_EQ(screen.row_text(row), row_of(found == rows.end() ? "" : found->second)) << "row " << row;
    }
}

// Column 81 is a valid expectation: it means that column 80 has been written and the cursor waits
// there until the next character or line end.
void expect_cursor(const Screen& screen, int row, int column) {
    EXPECT_EQ(screen.cursor_row(), row);
    EXPECT_EQ(screen.cursor_column(), column);
}

/// Rows 1-25 each marked with their number, written where no scrolling happens.
Screen marked_screen() {
    // Each mark is placed with move_cursor and printed with Ending::stay, so no line end can
    // scroll the window. That leaves scroll_count() at 0 and the attribute at 7, which the tests
    // rely on, but the cursor stands on row 25, so they place it themselves.
    Screen screen;
    for (int row = 1; row <= Screen::rows; ++row) {
        screen.move_cursor(row, 1);
        screen.print_text("ROW " + std::to_string(row), Ending::stay);
    }
    return screen;
}

// The expected rows that match marked_screen(), with both ends included; marks(1, 25) is the
// untouched screen.
std::map<int, std::string> marks(int first, int last) {
    std::map<int, std::string> rows;
    for (int row = first; row <= last; ++row) rows[row] = "ROW " + std::to_string(row);
    return rows;
}

// The window starts as rows 1 to 24 of 25, so a line end on row 24 scrolls while row 25 stays put.
TEST(Screen, StartsBlankInLightGreyWithTheWindowAboveTheLastRow) {
    const Screen screen;
    expect_rows(screen, {});
    for (int row = 1; row <= Screen::rows; ++row)
        for (int column = 1; column <= Screen::columns; ++column)
            ASSERT_EQ(screen.cell(row, column), (Cell{' ', 7})) << row << "," << column;
    EXPECT_EQ(screen.attribute(), 7);
    EXPECT_EQ(screen.window_top(), 1);
    EXPECT_EQ(screen.window_bottom(), 24);
    expect_cursor(screen, 1, 1);
}

// The cursor starts at column 30 to show that a line end also returns it to column 1.
TEST(ScreenScroll, LineEndOnTheBottomRowMovesOnlyTheWindowRows) {
    Screen screen = marked_screen();
    screen.set_window(5, 10);
    screen.set_colours(14, 1);
    screen.move_cursor(10, 30);
    screen.line_end();

    std::map<int, std::string> expected = marks(1, 25);
    // Each window row takes the text of the row below: row 5 shows ROW 6 and row 9 shows ROW 10.
    // Row 10 is the freshly blanked one.
    for (int row = 5; row <= 9; ++row) expected[row] = "ROW " + std::to_string(row + 1);
    expected[10] = "";
    expect_rows(screen, expected);
    for (int column = 1; column <= Screen::columns; ++column) {
        // The attribute is background times 16 plus foreground: colours 14 on 1 give 0x1E. Only
        // the new blank row gets it; rows 4 and 11, just outside the window, keep 7.
        EXPECT_EQ(screen.cell(10, column).attribute, 0x1E) << column;
        EXPECT_EQ(screen.cell(11, column).attribute, 7) << column;
        EXPECT_EQ(screen.cell(4, column).attribute, 7) << column;
    }
    expect_cursor(screen, 10, 1);
    EXPECT_EQ(screen.scroll_count(), 1u);
}

// GREEN fills columns 1 to 5 of row 4 in attribute 10 and then moves up to row 3 as whole cells.
// Column 6 was never written, so it arrives with its old 7, while the new row 4 is blanked in the
// current 10.
TEST(ScreenScroll, ScrollingCarriesTheAttributesOfTheCellsWithThem) {
    Screen screen;
    screen.set_window(3, 4);
    screen.move_cursor(4, 1);
    screen.set_colours(10, 0);
    screen.print_text("GREEN", Ending::line_end);
    EXPECT_EQ(screen.row_text(3), row_of("GREEN"));
    EXPECT_EQ(screen.cell(3, 1), (Cell{'G', 10}));
    EXPECT_EQ(screen.cell(3, 6), (Cell{' ', 7}));
    EXPECT_EQ(screen.cell(4, 1), (Cell{' ', 10}));
}

// One line end: where it starts, the row it must end on and how many scrolls it may cause.
struct LineEndCase {
    const char* name;
    int top, bottom;      // the window
    int row;              // where the cursor stands
    int row_after;
    std::uint64_t scrolls;
};

class ScreenLineEnd : public ::testing::TestWithParam<LineEndCase> {};

// Starting at column 40 makes the return to column 1 visible in every case.
TEST_P(ScreenLineEnd, MovesDownOrScrolls) {
    const LineEndCase& c = GetParam();
    Screen screen = marked_screen();
    screen.set_window(c.top, c.bottom);
    screen.move_cursor(c.row, 40);
    screen.line_end();
    expect_cursor(screen, c.row_after, 1);
    EXPECT_EQ(screen.scroll_count(), c.scrolls);
    // Without a scroll no row may have moved or been erased. The rows after a scroll are checked
    // in the ScreenScroll tests.
    if (c.scrolls == 0) expect_rows(screen, marks(1, 25));
}

// Only the window's bottom row scrolls. Outside the window the cursor just moves down, from 2 to 3
// or from 15 to 16, and on row 25 below the window it stays on that row with no scroll. Once the
// window reaches down to row 25, the same row does scroll.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScreenLineEnd,
    ::testing::Values(LineEndCase{"inside", 5, 10, 7, 8, 0}, LineEndCase{"bottom", 5, 10, 10, 10, 1},
                      LineEndCase{"above_window", 5, 10, 2, 3, 0},
                      LineEndCase{"below_window", 5, 10, 15, 16, 0},
                      LineEndCase{"last_row_below_window", 5, 10, 25, 25, 0},
                      LineEndCase{"window_of_one_row", 12, 12, 12, 12, 1},
                      LineEndCase{"window_to_last_row", 1, 25, 25, 25, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The wrap is put off until something follows. If the 80th character moved the cursor at once, the
// line end would then skip row 2 and NEXT would land on row 3.
TEST(ScreenColumn80, EightyCharactersAndALineEndTakeOneRow) {
    Screen screen;
    const std::string full(80, 'A');
    screen.print_text(full, Ending::stay);
    expect_cursor(screen, 1, 81);
    screen.line_end();
    screen.print_text("NEXT", Ending::line_end);
    expect_rows(screen, {{1, full}, {2, "NEXT"}});
    expect_cursor(screen, 3, 1);
}

// The same delayed wrap through put_char: B first moves to row 4 and is then written in column 1,
// which leaves the cursor in column 2.
TEST(ScreenColumn80, TheEightyFirstCharacterGoesToTheNextRow) {
    Screen screen;
    screen.move_cursor(3, 1);
    for (int i = 0; i < 80; ++i) screen.put_char('A');
    expect_cursor(screen, 3, 81);
    screen.put_char('B');
    expect_rows(screen, {{3, std::string(80, 'A')}, {4, "B"}});
    expect_cursor(screen, 4, 2);
}

// The full row overwrites the mark on row 10 without scrolling. B then causes the scroll, so the
// row of A's moves up to row 9 and rows 5 to 8 show the marks 6 to 9.
TEST(ScreenColumn80, WaitingOnTheBottomRowScrollsOnlyWhenTheNextCharacterComes) {
    Screen screen = marked_screen();
    screen.set_window(5, 10);
    screen.move_cursor(10, 1);
    const std::string full(80, 'A');
    screen.print_text(full, Ending::stay);
    EXPECT_EQ(screen.scroll_count(), 0u);
    expect_cursor(screen, 10, 81);

    screen.put_char('B');
    EXPECT_EQ(screen.scroll_count(), 1u);
    std::map<int, std::string> expected = marks(1, 25);
    for (int row = 5; row <= 8; ++row) expected[row] = "ROW " + std::to_string(row + 1);
    expected[9] = full;
    expected[10] = "B";
    expect_rows(screen, expected);
    expect_cursor(screen, 10, 2);
}

// Row 24 is the bottom of the starting window. The wrap and the line end must count as one step:
// two scrolls would leave the A's on row 22.
TEST(ScreenColumn80, EightyCharactersOnTheBottomRowThenALineEndScrollOnce) {
    Screen screen;
    screen.move_cursor(24, 1);
    screen.print_text(std::string(80, 'A'), Ending::line_end);
    EXPECT_EQ(screen.scroll_count(), 1u);
    expect_rows(screen, {{23, std::string(80, 'A')}});
    expect_cursor(screen, 24, 1);
}

// wait_past_end() sets the waiting state without writing a character, so it must then behave as if
// column 80 had just been filled. Both ways of leaving that state are tried, each on a new screen.
TEST(ScreenColumn80, ACursorPutWaitingPastTheEndActsAsColumn80Written) {
    for (bool line_end : {false, true}) {
        SCOPED_TRACE(line_end ? "then a line end" : "then a character");
        Screen screen = marked_screen();
        screen.set_window(5, 10);
        screen.set_colours(10, 0);
        // A full copy taken before the call, so that text and attributes can be compared cell by
        // cell afterwards.
        const Screen before = screen;
        screen.wait_past_end(10);
        expect_cursor(screen, 10, 81);
        EXPECT_EQ(screen.scroll_count(), 0u);
        for (int row = 1; row <= Screen::rows; ++row)
            for (int column = 1; column <= Screen::columns; ++column)
                ASSERT_EQ(screen.cell(row, column), before.cell(row, column)) << row << "," << column;

        // The next character, or a line end, goes on past the bottom row: the window scrolls once.
        if (line_end) screen.line_end();
        else screen.put_char('B');
        EXPECT_EQ(screen.scroll_count(), 1u);
        std::map<int, std::string> expected = marks(1, 25);
        // Row 10 still had its mark when the window scrolled, since waiting wrote nothing; row 9
        // therefore ends up with ROW 10.
        for (int row = 5; row <= 9; ++row) expected[row] = "ROW " + std::to_string(row + 1);
        expected[10] = line_end ? "" : "B";
        expect_rows(screen, expected);
        expect_cursor(screen, 10, line_end ? 1 : 2);
    }
}

// One item printed on row 3 after filler dots. The map holds only what the item itself adds; the
// test puts the dots in front of row 3.
struct PrintCase {
    const char* name;
    int column;           // where the item starts; 81 waits past the end of the row
    int length;
    std::map<int, std::string> rows;
    int row_after, column_after;
};

class ScreenPrintText : public ::testing::TestWithParam<PrintCase> {};

// An item that does not fit in the rest of the row moves to the next row as a whole. It is split
// only when it is longer than a full row, and then from column 1 on.
TEST_P(ScreenPrintText, StartsALongItemOnAFreshRow) {
    const PrintCase& c = GetParam();
    Screen screen;
    screen.move_cursor(3, 1);
    std::string row3;
    if (c.column == 81) {
        row3 = std::string(80, '.');
    } else if (c.column > 1) {
        row3 = std::string(static_cast<std::size_t>(c.column - 1), '.');
    }
    // The dots bring the cursor to the starting column by printing, because move_cursor cannot
    // reach column 81. For column 1 the string is empty and the cursor stays put.
    screen.print_text(row3, Ending::stay);
    ASSERT_EQ(screen.cursor_column(), c.column);

    // The letters repeat every 26 places, so a lost or doubled character at a wrap shows up. The
    // character at index 80 is C, as 80 % 26 is 2.
    std::string item;
    for (int i = 0; i < c.length; ++i) item.push_back(static_cast<char>('A' + i % 26));
    screen.print_text(item, Ending::stay);

    std::map<int, std::string> expected = c.rows;
    // expected[3] adds an empty entry when the case lists nothing for row 3, which leaves just the
    // dots.
    expected[3] = row3 + expected[3];
    expect_rows(screen, expected);
    expect_cursor(screen, c.row_after, c.column_after);
}

// Three alphabets make 78 letters, so AB after them completes a row of 80.
const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Ten characters from column 71 end exactly in column 80, from 72 they would need column 81 and so
// move down. The 200-character item splits into 80, 80 and 40, with its rows starting at A, C and
// E, and leaves the cursor in column 41. An empty item does not end the wait at column 81.
INSTANTIATE_TEST_SUITE_P(
    Items, ScreenPrintText,
    ::testing::Values(
        PrintCase{"fits_exactly", 71, 10, {{3, "ABCDEFGHIJ"}}, 3, 81},
        PrintCase{"one_too_long", 72, 10, {{4, "ABCDEFGHIJ"}}, 4, 11},
        PrintCase{"near_the_end", 75, 10, {{4, "ABCDEFGHIJ"}}, 4, 11},
        PrintCase{"waiting_past_the_end", 81, 3, {{4, "ABC"}}, 4, 4},
        PrintCase{"empty_waiting_past_the_end", 81, 0, {}, 3, 81},
        PrintCase{"eighty_from_column_one", 1, 80, {{3, alphabet + alphabet + alphabet + "AB"}}, 3, 81},
        PrintCase{"long_from_column_one_wraps",
                  1,
                  200,
                  {{3, alphabet + alphabet + alphabet + "AB"},
                   {4, (alphabet + alphabet + alphabet + alphabet).substr(2, 80)},
                   {5, (alphabet + alphabet).substr(4, 40)}},
                  5,
                  41},
        PrintCase{"long_from_the_middle_starts_a_row",
                  41,
                  100,
                  {{4, alphabet + alphabet + alphabet + "AB"}, {5, "CDEFGHIJKLMNOPQRSTUV"}},
                  5,
                  21}),
    [](const auto& info) { return std::string(info.param.name); });

// The first empty item ends the row of AB and the second leaves row 2 blank, so C lands on row 3.
TEST(ScreenPrintText, AnEmptyItemWithALineEndIsJustALineEnd) {
    Screen screen;
    screen.print_text("AB", Ending::stay);
    screen.print_text("", Ending::line_end);
    screen.print_text("", Ending::line_end);
    screen.print_text("C", Ending::stay);
    expect_rows(screen, {{1, "AB"}, {3, "C"}});
}

// Colours 15 on 1 give 0x1F. Column 3 keeps 7, as only the written cells change.
TEST(ScreenPrintText, WritesInTheCurrentAttribute) {
    Screen screen;
    screen.set_colours(15, 1);
    screen.print_text("AB", Ending::stay);
    EXPECT_EQ(screen.cell(1, 1), (Cell{'A', 0x1F}));
    EXPECT_EQ(screen.cell(1, 2), (Cell{'B', 0x1F}));
    EXPECT_EQ(screen.cell(1, 3), (Cell{' ', 7}));
}

// A number has a blank or a minus sign in front and a blank behind: 0, -3 and 123 join to " 0 -3
// 123 ". The blanks count towards the width, so from column 78 the five characters would reach
// column 82 and the whole number goes to row 3.
TEST(ScreenPrintNumber, PrintsTheNumberFormAndTreatsItAsOneItem) {
    Screen screen;
    screen.print_number(0, Ending::stay);
    screen.print_number(-3, Ending::stay);
    screen.print_number(123, Ending::line_end);
    screen.move_cursor(2, 78);
    screen.print_number(123, Ending::stay); // five characters, three columns left
    expect_rows(screen, {{1, " 0 -3  123 "}, {3, " 123 "}});
}

// A starting column and the place where the cursor must stand after an empty item with
// Ending::next_zone.
struct ZoneCase {
    int from;             // 81 waits past the end of the row
    int row_after, column_after;
};

class ScreenNextZone : public ::testing::TestWithParam<ZoneCase> {};

// Blanks look the same as untouched cells in row text, so colours are set only after the dots are
// printed; the padding can then be told apart by its attribute.
TEST_P(ScreenNextZone, PadsWithBlanksToTheNextZoneOrEndsTheLine) {
    const ZoneCase& c = GetParam();
    Screen screen;
    screen.move_cursor(2, 1);
    const std::string dots = c.from == 81 ? std::string(80, '.') : std::string(static_cast<std::size_t>(c.from - 1), '.');
    screen.print_text(dots, Ending::stay);
    ASSERT_EQ(screen.cursor_column(), c.from);
    screen.set_colours(2, 4);
    screen.print_text("", Ending::next_zone);
    expect_cursor(screen, c.row_after, c.column_after);
    expect_rows(screen, {{2, dots}});
    // The padding blanks are written, in the current attribute.
    if (c.row_after == 2) {
        for (int column = c.from; column < c.column_after; ++column)
            EXPECT_EQ(screen.cell(2, column), (Cell{' ', 0x42})) << column;
        // Padding stops just before the new zone, so the cell under the cursor still has its
        // starting attribute.
        EXPECT_EQ(screen.cell(2, c.column_after).attribute, 7);
    }
}

// Zones start every 14 columns, at 1, 15, 29, 43 and 57. A cursor already on a zone's first column
// goes on to the next one, so 15 leads to 29. From column 57 on no further zone is left and the
// line ends; from 81 that is one line end, not two.
INSTANTIATE_TEST_SUITE_P(Columns, ScreenNextZone,
                         ::testing::Values(ZoneCase{1, 2, 15}, ZoneCase{14, 2, 15}, ZoneCase{15, 2, 29},
                                           ZoneCase{28, 2, 29}, ZoneCase{43, 2, 57}, ZoneCase{56, 2, 57},
                                           ZoneCase{57, 3, 1}, ZoneCase{64, 3, 1}, ZoneCase{81, 3, 1}),
                         [](const auto& info) { return "from_" + std::to_string(info.param.from); });

// FIVE starts in the last zone, at column 57, so its ending moves the cursor to row 2 instead of
// padding.
TEST(ScreenNextZone, ItemsFillTheZonesOfARow) {
    Screen screen;
    for (const char* item : {"ONE", "TWO", "THREE", "FOUR", "FIVE"}) screen.print_text(item, Ending::next_zone);
    expect_rows(screen, {{1, "ONE           TWO           THREE         FOUR          FIVE"}});
    expect_cursor(screen, 2, 1);
}

// Until set_window() is called, clearing also takes row 25, although window_bottom() reports 24.
TEST(ScreenClearWindow, BeforeTheWindowIsSetClearsTheWholeScreen) {
    Screen screen = marked_screen();
    screen.move_cursor(12, 40);
    screen.set_colours(15, 1);
    screen.clear_window();
    expect_rows(screen, {});
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= Screen::columns; ++column)
            ASSERT_EQ(screen.cell(row, column), (Cell{' ', 0x1F})) << row << "," << column;
    expect_cursor(screen, 1, 1);
}

// The cursor starts on row 1, outside the window, to show that clearing still brings it to the
// window's top row.
TEST(ScreenClearWindow, AfterTheWindowIsSetClearsOnlyItsRows) {
    Screen screen = marked_screen();
    screen.set_window(5, 22);
    screen.set_colours(10, 0);
    screen.move_cursor(1, 30);
    screen.clear_window();
    std::map<int, std::string> expected = marks(1, 4);
    // The two sets of rows share no key, so merge moves all three marks over.
    expected.merge(marks(23, 25));
    expect_rows(screen, expected);
    EXPECT_EQ(screen.cell(5, 1), (Cell{' ', 10}));
    EXPECT_EQ(screen.cell(22, 80), (Cell{' ', 10}));
    EXPECT_EQ(screen.cell(4, 80), (Cell{' ', 7}));
    expect_cursor(screen, 5, 1);
}

TEST(ScreenSetWindow, PutsTheCursorOnTheTopRowAndClearsNothing) {
    Screen screen = marked_screen();
    screen.set_window(5, 22);
    expect_rows(screen, marks(1, 25));
    expect_cursor(screen, 5, 1);
}

// Limits that are off the screen or in the wrong order are tried, and a window of one row. Only
// the rule is checked, top and bottom within 1 to 25 and top not below bottom, not which rows a
// bad pair turns into.
TEST(ScreenSetWindow, KeepsTheWindowOnTheScreenTopAboveBottom) {
    struct Case {
        int top, bottom;
    };
    for (const Case c : {Case{0, 30}, Case{-4, 0}, Case{26, 40}, Case{22, 5}, Case{7, 7}}) {
        Screen screen;
        screen.set_window(c.top, c.bottom);
        SCOPED_TRACE(std::to_string(c.top) + "-" + std::to_string(c.bottom));
        EXPECT_GE(screen.window_top(), 1);
        EXPECT_LE(screen.window_top(), screen.window_bottom());
        EXPECT_LE(screen.window_bottom(), Screen::rows);
        expect_cursor(screen, screen.window_top(), 1);
    }
}

// Column 81 is clamped to 80: the waiting state is not a position that move_cursor can set.
TEST(ScreenMoveCursor, ClampsIntoTheScreen) {
    struct Case {
        int row, column, row_after, column_after;
    };
    for (const Case c : {Case{10, 22, 10, 22}, Case{0, 0, 1, 1}, Case{-3, 81, 1, 80}, Case{26, 200, 25, 80},
                         Case{25, 80, 25, 80}}) {
        Screen screen;
        screen.move_cursor(c.row, c.column);
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
        expect_cursor(screen, c.row_after, c.column_after);
    }
}

TEST(ScreenSetColours, ChangesLaterOutputOnlyAndRepaintsNothing) {
    Screen screen;
    screen.print_text("ABC", Ending::stay);
    screen.set_colours(14, 1);
    EXPECT_EQ(screen.attribute(), 0x1E);
    EXPECT_EQ(screen.cell(1, 1), (Cell{'A', 7}));
    EXPECT_EQ(screen.cell(1, 80), (Cell{' ', 7}));
    EXPECT_EQ(screen.cell(25, 1), (Cell{' ', 7}));
    // D goes to column 4, right after ABC, and is the first cell to carry the new colours.
    screen.put_char('D');
    EXPECT_EQ(screen.cell(1, 4), (Cell{'D', 0x1E}));
}

} // namespace
} // namespace velmora::console
