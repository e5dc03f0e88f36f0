// SPDX-License-Identifier: GPL-3.0-or-later
// The locale, the colour table and the plain dump shared by the terminals.
#include "console/terminal_common.hpp"

#include <clocale>
#include <cstring>
#include <vector>

#include <langinfo.h>

namespace velmora::console {

// Sets the process locale, judges whether a window can hold the screen and turns its cells into
// lines of text. The locale has to be set before the character set is asked for, as a C program
// starts in the "C" locale. The dump goes row by row, cutting trailing blanks and writing colours
// only where they change.
void use_terminal_locale() {
    std::setlocale(LC_ALL, "");
    // Must follow LC_ALL, which sets this category too: a locale with a decimal comma would
    // otherwise change how numbers are formatted.
    std::setlocale(LC_NUMERIC, "C");
}

bool utf8_locale() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

int rows_needed(int lines, int cols, bool last_row_blank) {
    const int needed = last_row_blank ? Screen::rows - 1 : Screen::rows;
    // With a blank last row, 24 lines by 80 columns give 0; at 79 columns the answer is 24, though
    // the height suffices.
    return lines < needed || cols < Screen::columns ? needed : 0;
}

std::string plain_dump(std::span<const Cell, Screen::rows * Screen::columns> cells,
                       const std::array<std::string, 256>& glyphs, DumpStyle style) {
    std::vector<std::string> lines;
    std::size_t kept = 0; // lines up to the last one with text
    for (int row = 0; row < Screen::rows; ++row) {
        const Cell* row_cells = &cells[static_cast<std::size_t>(row * Screen::columns)];
        // The glyph alone decides what is blank, so trailing blanks with a coloured background go
        // too.
        int end = Screen::columns;
        while (end > 0 && glyphs[row_cells[end - 1].ch] == " ") --end;
        std::string line;
        int attribute = -1;
        for (int column = 0; column < end; ++column) {
            if (style.colours && row_cells[column].attribute != attribute) {
                attribute = row_cells[column].attribute;
                const auto [foreground, background] = colours_of(static_cast<std::uint8_t>(attribute));
                const bool bright = foreground >= 8;
                // The leading 0 clears bold left over from the previous attribute.
                line += "\x1b[0;";
                if (bright && !style.sixteen_colours) line += "1;";
                // Foreground 12 has low bits 4, which map to ANSI 1: 91 with sixteen colours,
                // otherwise bold and 31.
                line += std::to_string((bright && style.sixteen_colours ? 90 : 30) + pc_to_ansi[foreground & 7]);
                line += ';' + std::to_string(40 + pc_to_ansi[background]) + 'm';
            }
            line += glyphs[row_cells[column].ch];
        }
        // Still -1 when colours are off or the row is empty, so no reset is written then.
        if (attribute >= 0) line += "\x1b[0m";
        // Blank rows between texts stay, since a later row with text raises the count past them.
        if (end > 0) kept = lines.size() + 1;
        lines.push_back(std::move(line));
    }
    std::string out;
    for (std::size_t i = 0; i < kept; ++i) out += lines[i] + '\n';
    return out;
}

} // namespace velmora::console
