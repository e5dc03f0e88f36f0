// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the line editor with any key stream, on a Screen with a window and a
// start position taken from the input. Beyond not crashing or hanging: a line
// never holds a control byte or more than 255 characters, the cursor stays on
// the screen, and when a line started in the window and the window did not
// scroll, the cells show exactly the line from where it started, blank around it.
#include "console/line_editor.hpp"
#include "console/screen.hpp"
#include "require.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

using velmora::console::Cell;
using velmora::console::EditedLine;
using velmora::console::Key;
using velmora::console::LineEditor;
using velmora::console::Screen;
using velmora::console::max_line_length;
using velmora::fuzz::require;

namespace {


/// Keys from bytes: 0x00-0x0B are the editing keys, 0x0C takes the next byte as
/// a character whatever it is, any other byte is that character.
class FuzzKeys {
public:
    explicit FuzzKeys(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool empty() const { return at_ >= bytes_.size(); }
    std::uint8_t take(std::uint8_t otherwise = 0) { return empty() ? otherwise : bytes_[at_++]; }

    Key next_key() {
        using Kind = Key::Kind;
        static constexpr Kind editing[] = {Kind::enter, Kind::backspace, Kind::escape, Kind::left,
                                           Kind::right, Kind::home,      Kind::end,    Kind::erase_right,
                                           Kind::other, Kind::interrupt, Kind::hangup, Kind::end_of_input};
        if (empty()) return {Kind::end_of_input};
        std::uint8_t byte = take();
        if (byte < std::size(editing)) return {editing[byte]};
        if (byte == 0x0C) return Key::character(take(' '));
        return Key::character(byte);
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

/// Cells counted from row 1 column 1 on, as the echo runs on into the following rows.
int linear(int row, int column) { return (row - 1) * Screen::columns + (column - 1); }
int screen_row_of(int cell) { return cell / Screen::columns + 1; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzKeys keys({data, size});
    while (!keys.empty()) {
        Screen screen;
        const int top = 1 + keys.take() % Screen::rows;
        const int bottom = top + keys.take() % (Screen::rows - top + 1);
        screen.set_window(top, bottom);
        screen.set_colours(keys.take() % 16, keys.take() % 8);
        const int row = 1 + keys.take() % Screen::rows;
        const int column = 1 + keys.take() % Screen::columns;
        screen.move_cursor(row, column);
        const int start = linear(screen.cursor_row(), screen.cursor_column());
        const std::uint8_t attribute = screen.attribute();

        LineEditor editor(screen);
        while (editor.feed(keys.next_key()) != LineEditor::Took::finished) {
        }
        const EditedLine& line = editor.line();

        require(line.text.size() <= max_line_length, "at most 255 characters");
        for (char c : line.text) {
            auto ch = static_cast<std::uint8_t>(c);
            require(ch >= 0x20 && ch != 0x7F, "no control byte in a line");
        }
        require(screen.cursor_row() >= 1 && screen.cursor_row() <= Screen::rows,
                "the cursor row is on the screen");
        require(screen.cursor_column() >= 1 && screen.cursor_column() <= Screen::columns + 1,
                "the cursor column is on the screen");
        require(screen.window_top() == top && screen.window_bottom() == bottom, "the window stays");

        // The program edits inside the window only; there, without a scroll, the
        // line cannot run past the window's bottom row.
        const bool in_window = screen_row_of(start) >= top && screen_row_of(start) <= bottom;
        if (in_window && screen.scroll_count() == 0) {
            for (int r = 1; r <= Screen::rows; ++r) {
                for (int c = 1; c <= Screen::columns; ++c) {
                    const int offset = linear(r, c) - start;
                    const Cell& cell = screen.cell(r, c);
                    if (offset >= 0 && offset < static_cast<int>(line.text.size())) {
                        require(cell.ch ==
                                    static_cast<std::uint8_t>(line.text[static_cast<std::size_t>(offset)]),
                                "the cells show the line");
                        require(cell.attribute == attribute, "the line is in the current colours");
                    } else {
                        require(cell.ch == ' ', "blank before and after the line");
                    }
                }
            }
            // The cursor ends right after the text, unless the line was hung up.
            if (line.end != EditedLine::End::hangup) {
                const int end = start + static_cast<int>(line.text.size());
                const int at = linear(screen.cursor_row(), screen.cursor_column());
                require(at == end, "the cursor ends after the line");
            }
        }
    }
    return 0;
}
