// SPDX-License-Identifier: GPL-3.0-or-later
// The line editor. Offset k of the line sits k cells after the start, running on
// into the following rows; the start row follows the window up when it scrolls.
#include "console/line_editor.hpp"

#include "system/text.hpp"

#include <algorithm>
#include <cstdint>

namespace velmora::console {

namespace {

bool storable(std::uint8_t ch) { return !system::is_control(ch); }

} // namespace

LineEditor::LineEditor(Screen& screen)
    : screen_(screen),
      start_row_(screen.cursor_row()),
      start_offset_(screen.cursor_column() - 1),
      scrolls_(screen.scroll_count()),
      in_window_(start_row_ >= screen.window_top() && start_row_ <= screen.window_bottom()) {}

LineEditor::Took LineEditor::feed(Key key) {
    std::string& text = line_.text;
    const std::size_t old_length = text.size();
    switch (key.kind) {
    case Key::Kind::character:
        if (!storable(key.ch) || text.size() >= max_line_length) return Took::refused;
        text.insert(point_, 1, static_cast<char>(key.ch));
        ++point_;
        redraw(point_ - 1, old_length);
        break;
    case Key::Kind::backspace:
        if (point_ == 0) break;
        --point_;
        text.erase(point_, 1);
        redraw(point_, old_length);
        break;
    case Key::Kind::erase_right:
        if (point_ == text.size()) break;
        text.erase(point_, 1);
        redraw(point_, old_length);
        break;
    case Key::Kind::escape:
        text.clear();
        point_ = 0;
        redraw(0, old_length);
        break;
    case Key::Kind::left:
        if (point_ == 0) break;
        --point_;
        show_point();
        break;
    case Key::Kind::right:
        if (point_ == text.size()) break;
        ++point_;
        show_point();
        break;
    case Key::Kind::home:
        point_ = 0;
        show_point();
        break;
    case Key::Kind::end:
        point_ = text.size();
        show_point();
        break;
    case Key::Kind::enter: return finish(EditedLine::End::accepted);
    case Key::Kind::interrupt:
    case Key::Kind::leave:
    case Key::Kind::end_of_input: return finish(EditedLine::End::interrupted);
    case Key::Kind::hangup:
        line_.end = EditedLine::End::hangup;
        return Took::finished;
    case Key::Kind::other: break;
    }
    return Took::key;
}

LineEditor::Took LineEditor::finish(EditedLine::End end) {
    point_ = line_.text.size();
    show_point();
    line_.end = end;
    return Took::finished;
}

void LineEditor::redraw(std::size_t from, std::size_t old_length) {
    const std::string& text = line_.text;
    from = std::max(from, first_visible());
    if (from <= old_length) {
        place(from, from == old_length);
        for (std::size_t k = from; k < text.size(); ++k) put(static_cast<std::uint8_t>(text[k]));
        // What the longer old text covered is blanked.
        for (std::size_t k = std::max(text.size(), from); k < old_length; ++k) put(' ');
    }
    show_point();
}

void LineEditor::show_point() {
    // The cursor on the insertion point; at the end of the text, where its echo ended.
    const std::size_t point = std::max(point_, std::min(first_visible(), line_.text.size()));
    place(point, point == line_.text.size());
}

void LineEditor::put(std::uint8_t ch) {
    screen_.put_char(ch);
    const std::uint64_t scrolls = screen_.scroll_count();
    start_row_ -= static_cast<long>(scrolls - scrolls_);
    scrolls_ = scrolls;
}

std::size_t LineEditor::first_visible() const {
    // Rows that scrolled out of the window are gone.
    const long floor = in_window_ ? screen_.window_top() : 1;
    if (start_row_ >= floor) return 0;
    const long cell = (floor - start_row_) * Screen::columns - start_offset_;
    return static_cast<std::size_t>(std::max(0L, cell));
}

void LineEditor::place(std::size_t offset, bool at_end) {
    // Past a text that ends in column 80 the cursor waits past that column, as the echo left it.
    const long cell = start_offset_ + static_cast<long>(offset);
    if (at_end && cell > 0 && cell % Screen::columns == 0) {
        const int row = static_cast<int>(start_row_ + (cell - 1) / Screen::columns);
        if (screen_.cursor_row() != row || screen_.cursor_column() != Screen::columns + 1) screen_.wait_past_end(row);
        return;
    }
    const int row = static_cast<int>(start_row_ + cell / Screen::columns);
    const int column = static_cast<int>(cell % Screen::columns) + 1;
    if (screen_.cursor_row() != row || screen_.cursor_column() != column) screen_.move_cursor(row, column);
}

} // namespace velmora::console
