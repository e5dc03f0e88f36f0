// SPDX-License-Identifier: GPL-3.0-or-later
// What the terminals share: the plain dump left on the terminal after the end,
// and the locale's UTF-8 test.
#include "console/terminal_common.hpp"

#include "console/cp437.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <span>
#include <string>
#include <vector>

namespace velmora::console {
namespace {

using system::Ending;

// Gives plain_dump its glyph table: the index is the code page 437 byte, the entry its UTF-8 form.
std::array<std::string, 256> utf8_glyphs() {
    std::array<std::string, 256> glyphs;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int byte = 0; byte < 256; ++byte) glyphs[byte] = cp437::to_utf8(std::string(1, static_cast<char>(byte)));
    return glyphs;
}

// Copies row by row from the screen's 1-based positions, so row r, column c lands at (r - 1) *
// columns + c - 1.
std::vector<Cell> cells_of(const Screen& screen) {
    std::vector<Cell> cells;
    for (int row = 1; row <= Screen::rows; ++row)
        for (int column = 1; column <= Screen::columns; ++column) cells.push_back(screen.cell(row, column));
    return cells;
}

std::string dump(const Screen& screen, DumpStyle style) {
    const std::vector<Cell> cells = cells_of(screen);
    // The span's extent is fixed, so the count must be exactly rows * columns, which cells_of
    // pushes.
    return plain_dump(std::span<const Cell, Screen::rows * Screen::columns>(cells.data(), cells.size()),
                      utf8_glyphs(), style);
}

TEST(PlainDump, LeavesOutTrailingBlanksAndTheBlankRowsAtTheEnd) {
    Screen screen;
    screen.print_text("AB  ", Ending::line_end);
    screen.line_end();
    screen.move_cursor(3, 78);
    // The three bytes fill columns 78 to 80. The explicit length keeps the NUL, where a C string
    // would stop.
    screen.print_text(std::string_view("\xB1\x01\x00", 3), Ending::stay); // the NUL in column 80 shows blank
    EXPECT_EQ(dump(screen, {}), "AB\n\n" + std::string(77, ' ') + "\u2592\u263a\n");
    EXPECT_EQ(dump(Screen{}, {}), "");
}

TEST(PlainDump, SetsTheColoursWhereTheAttributeChanges) {
    struct Case {
        const char* name;
        DumpStyle style;
        std::string expected;
    };
    Screen screen;
    screen.set_colours(14, 1); // yellow on blue
    screen.print_text("AB", Ending::stay);
    screen.set_colours(2, 4); // green on red
    screen.print_text("C", Ending::stay);
    // Colour 14 is 8 + 6: bright yellow is 93 with sixteen colours, or bold plus 33 with eight. B
    // repeats A's attribute and gets no sequence; the leading 0 in C's sequence drops the bold.
    for (const Case& c : {Case{"sixteen colours", {true, true}, "\x1b[0;93;44mAB\x1b[0;32;41mC\x1b[0m\n"},
                          Case{"eight colours and bold", {true, false}, "\x1b[0;1;33;44mAB\x1b[0;32;41mC\x1b[0m\n"},
                          Case{"no colours", {false, false}, "ABC\n"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dump(screen, c.style), c.expected);
    }
}

TEST(WindowSize, TwentyFourRowsServeWhileTheLastRowIsBlank) {
    struct Case {
        int lines, cols;
        bool last_row_blank;
        int needed;
    };
    // Zero means the window serves. At 79 columns the row count is returned even when there are
    // lines enough.
    for (const Case& c : {Case{25, 80, false, 0}, Case{24, 80, true, 0}, Case{24, 80, false, 25},
                          Case{23, 80, true, 24}, Case{24, 79, true, 24}, Case{25, 79, false, 25},
                          Case{50, 132, false, 0}}) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.lines) + (c.last_row_blank ? " blank" : ""));
        EXPECT_EQ(rows_needed(c.lines, c.cols, c.last_row_blank), c.needed);
    }
}

TEST(Locale, Utf8IsToldFromTheCharacterSet) {
    ASSERT_TRUE(std::setlocale(LC_ALL, "C"));
    EXPECT_FALSE(utf8_locale());
    // A failed setlocale changes nothing, so skipping here leaves "C" in force.
    if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale here";
    EXPECT_TRUE(utf8_locale());
    // The locale belongs to the whole process, so later tests would inherit it.
    std::setlocale(LC_ALL, "C");
}

} // namespace
} // namespace velmora::console
