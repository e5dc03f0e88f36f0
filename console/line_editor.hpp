// SPDX-License-Identifier: GPL-3.0-or-later
// The line editor: one line of at most 255 characters, fed one key at a time by
// its caller (which waits for the keys and rings the bell), echoed into the
// Screen at the cursor in the current attribute. Beyond Enter, Backspace and Esc
// it knows Left, Right, Home, End and Delete, and inserts at the cursor. It never
// stores a control byte (below 0x20, or 0x7F): a packet BBS ends a message at Ctrl-Z.
#pragma once

#include "console/screen.hpp"
#include "console/terminal.hpp"

#include <string>

namespace velmora::console {

struct EditedLine {
    enum class End { accepted, interrupted, hangup };
    std::string text;
    End end = End::accepted;
};

inline constexpr std::size_t max_line_length = 255;

/// One line being edited, fed one key at a time. On Enter the cursor stands right
/// after the text (no line end is output). On Ctrl-C or end of input the cursor is
/// put after the typed text and the end is `interrupted`; the caller prints "*Break*".
class LineEditor {
public:
    /// The line starts empty at the cursor.
    explicit LineEditor(Screen& screen);

    enum class Took { key, refused, finished };
    /// Takes one key; `refused` asks for the bell, `finished` means line() is final.
    Took feed(Key key);
    const EditedLine& line() const { return line_; }

private:
    void redraw(std::size_t from, std::size_t old_length);
    void show_point();
    void put(std::uint8_t ch);
    std::size_t first_visible() const;
    void place(std::size_t offset, bool at_end);
    Took finish(EditedLine::End end);

    // Offset k of the line sits k cells after the start, running on into the
    // following rows; the start row follows the window up when it scrolls.
    Screen& screen_;
    long start_row_;
    long start_offset_; // 0..80; 80 when the line starts waiting past column 80
    std::uint64_t scrolls_;
    bool in_window_;
    EditedLine line_;
    std::size_t point_ = 0;
};

} // namespace velmora::console
