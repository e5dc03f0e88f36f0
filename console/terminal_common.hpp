// SPDX-License-Identifier: GPL-3.0-or-later
// What the curses and stream terminals share besides the keys: the locale, the
// PC colours in ANSI order, and the screen as plain lines of text. Rows and
// columns count from 1; a dump covers all 25 rows of 80 columns.
#pragma once

#include "console/screen.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace velmora::console {

/// The glyphs follow the locale's character set; numbers keep the C form.
void use_terminal_locale();
/// True when the locale's character set is UTF-8.
bool utf8_locale();
/// True when the terminfo description of TERM can put the cursor anywhere (it
/// has `cup`); asked before curses starts, so a terminal that cannot gets no
/// output from curses at all.
bool terminal_can_position_cursor();
/// True when the terminal description in force has the string capability `name`.
bool has_string_capability(const char* name);

/// The rows a window of `lines` by `cols` must have to show the screen, or 0 when
/// it has them: the dialogue never writes row 25, so 24 rows serve while that
/// row is blank.
int rows_needed(int lines, int cols, bool last_row_blank);

/// The ANSI colour (0-7, as in SGR 30-37) of PC colour 0-7.
inline constexpr std::array<int, 8> pc_to_ansi = {0, 4, 2, 6, 1, 5, 3, 7};

struct DumpStyle {
    bool colours = false;         // SGR colours at every change of attribute
    bool sixteen_colours = false; // bright foregrounds as 90-97; otherwise bold and 30-37
};

/// The cells as lines of text, each ended by '\n', for after the terminal is
/// handed back: `glyphs` gives each CP437 byte as the terminal's text, trailing
/// blanks and the blank rows at the end are left out.
std::string plain_dump(std::span<const Cell, Screen::rows * Screen::columns> cells,
                       const std::array<std::string, 256>& glyphs, DumpStyle style);

} // namespace velmora::console
