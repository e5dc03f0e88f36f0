// The line editor. Offset k of the line sits k cells after the start, running on
// into the following rows; the start row follows the window up when it scrolls.
#include "console/line_editor.hpp"

#include <algorithm>
#include <cstdint>

namespace velmora {

namespace {

/// Where the line stands on the screen, and the echo that keeps it there.
class LineEcho {
public:
    explicit LineEcho(Screen& screen)
        : screen_(screen),
          start_row_(screen.cursor_row()),
          start_offset_(screen.cursor_column() - 1),
          scrolls_(screen.scroll_count()),
          in_window_(start_row_ >= screen.window_top() && start_row_ <= screen.window_bottom()) {}

    /// Redraws the line from `from` on after an edit that changed it from
    /// `old_length` characters, then shows the insertion point.
    void redraw(const std::string& text, std::size_t from, std::size_t old_length, std::size_t point) {
        from = std::max(from, first_visible());
        if (from <= old_length) {
            place(from, from == old_length);
            for (std::size_t k = from; k < text.size(); ++k) put(static_cast<std::uint8_t>(text[k]));
            // What the longer old text covered is blanked.
            for (std::size_t k = std::max(text.size(), from); k < old_length; ++k) put(' ');
        }
        show_point(text, point);
    }

    /// The cursor on the insertion point; at the end of the text, where its echo ended.
    void show_point(const std::string& text, std::size_t point) {
        point = std::max(point, std::min(first_visible(), text.size()));
        place(point, point == text.size());
    }

private:
    void put(std::uint8_t ch) {
        screen_.put_char(ch);
        const std::uint64_t scrolls = screen_.scroll_count();
        start_row_ -= static_cast<long>(scrolls - scrolls_);
        scrolls_ = scrolls;
    }

    long linear(std::size_t offset) const { return start_offset_ + static_cast<long>(offset); }

    /// The first offset on a row still on the screen: rows that scrolled out of the window are gone.
    std::size_t first_visible() const {
        const long floor = in_window_ ? screen_.window_top() : 1;
        if (start_row_ >= floor) return 0;
        const long cell = (floor - start_row_) * Screen::columns - start_offset_;
        return static_cast<std::size_t>(std::max(0L, cell));
    }

    /// Puts the cursor so that the next put writes offset `offset`. Past a text
    /// that ends in column 80 the cursor waits past that column, as the echo left it.
    void place(std::size_t offset, bool at_end) {
        const long cell = linear(offset);
        if (at_end && cell > 0 && cell % Screen::columns == 0) {
            const int row = static_cast<int>(start_row_ + (cell - 1) / Screen::columns);
            if (screen_.cursor_row() != row || screen_.cursor_column() != Screen::columns + 1)
                screen_.wait_past_end(row);
            return;
        }
        const int row = static_cast<int>(start_row_ + cell / Screen::columns);
        const int column = static_cast<int>(cell % Screen::columns) + 1;
        if (screen_.cursor_row() != row || screen_.cursor_column() != column) screen_.move_cursor(row, column);
    }

    Screen& screen_;
    long start_row_;
    long start_offset_;  // 0..80; 80 when the line starts waiting past column 80
    std::uint64_t scrolls_;
    bool in_window_;
};

bool storable(std::uint8_t ch) { return ch >= 0x20 && ch != 0x7F; }

} // namespace

EditedLine edit_line(Screen& screen, KeySource& keys) {
    EditedLine line;
    LineEcho echo(screen);
    std::string& text = line.text;
    std::size_t point = 0;
    bool editing = true;
    while (editing) {
        const Key key = keys.next_key();
        const std::size_t old_length = text.size();
        switch (key.kind) {
        case Key::Kind::character:
            if (!storable(key.ch) || text.size() >= max_line_length) {
                keys.beep();
                break;
            }
            text.insert(point, 1, static_cast<char>(key.ch));
            ++point;
            echo.redraw(text, point - 1, old_length, point);
            break;
        case Key::Kind::backspace:
            if (point == 0) break;
            --point;
            text.erase(point, 1);
            echo.redraw(text, point, old_length, point);
            break;
        case Key::Kind::erase_right:
            if (point == text.size()) break;
            text.erase(point, 1);
            echo.redraw(text, point, old_length, point);
            break;
        case Key::Kind::escape:
            text.clear();
            point = 0;
            echo.redraw(text, 0, old_length, point);
            break;
        case Key::Kind::left:
            if (point > 0) echo.show_point(text, --point);
            break;
        case Key::Kind::right:
            if (point < text.size()) echo.show_point(text, ++point);
            break;
        case Key::Kind::home:
            point = 0;
            echo.show_point(text, point);
            break;
        case Key::Kind::end:
            point = text.size();
            echo.show_point(text, point);
            break;
        case Key::Kind::enter:
            echo.show_point(text, text.size());
            line.end = EditedLine::End::accepted;
            editing = false;
            break;
        case Key::Kind::interrupt:
        case Key::Kind::leave:
        case Key::Kind::end_of_input:
            echo.show_point(text, text.size());
            line.end = EditedLine::End::interrupted;
            editing = false;
            break;
        case Key::Kind::hangup:
            line.end = EditedLine::End::hangup;
            editing = false;
            break;
        case Key::Kind::other: break;
        }
    }
    return line;
}

} // namespace velmora
