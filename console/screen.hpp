// SPDX-License-Identifier: GPL-3.0-or-later
// Screen: the 25x80 text screen as a value. Rows and columns count from 1.
// Invariants: 1 <= top <= bottom <= 25; the cursor column is 1..81, where 81
// means "waiting past the end of the row" after a character went into column 80.
// Every character reaches the cells through put_char, every line end through
// line_end, so the wrap and scroll rules live in one place.
#pragma once

#include "system/ending.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::console {

struct Cell {
    std::uint8_t ch = ' ';      // code page 437
    std::uint8_t attribute = 7; // background * 16 + foreground
    friend bool operator==(const Cell&, const Cell&) = default;
};

/// An attribute's foreground (0-15) and background (0-7; bit 7, blink, is not kept).
struct Colours {
    int foreground;
    int background;
};
constexpr Colours colours_of(std::uint8_t attribute) { return {attribute & 0x0F, (attribute >> 4) & 0x07}; }

/// Told of every change the write path makes, for a terminal that shows what was
/// printed as a stream of text rather than as cells.
class ScreenListener {
public:
    virtual void character(std::uint8_t ch) = 0;
    virtual void line_end() = 0;
    /// The cursor was put somewhere else (moved, the window set or cleared).
    virtual void jump() = 0;

protected:
    ~ScreenListener() = default;
};

class Screen {
public:
    static constexpr int rows = 25;
    static constexpr int columns = 80;

    Screen();

    void clear_window();
    void set_colours(int foreground, int background);
    void move_cursor(int row, int column);
    void set_window(int top, int bottom);
    void print_text(std::string_view text, system::Ending ending);
    void print_number(long value, system::Ending ending);

    /// One character at the cursor; wraps first when the cursor waits past column 80.
    void put_char(std::uint8_t ch);
    /// Column 1 of the next row, scrolling the window on its bottom row.
    void line_end();
    /// The cursor waiting past column 80 of `row`, as writing column 80 leaves it:
    /// the next character goes to the next row, and so does a line end.
    void wait_past_end(int row);

    /// Tells `listener` (or nobody, with nullptr) of every later change. A copy
    /// of the Screen tells nobody.
    void listen(ScreenListener* listener) { listener_.to = listener; }
    /// The echo of a line being edited goes back and forth over the cells: while
    /// hushed the listener hears none of it, and is told the finished line instead.
    void hush(bool hushed) { listener_.hushed = hushed; }
    /// Tells the listener of `text` as characters printed, leaving the cells alone.
    void tell(std::string_view text);

    const Cell& cell(int row, int column) const { return cells_[index(row, column)]; }
    /// The row's characters, all 80 of them.
    std::string row_text(int row) const;
    int cursor_row() const { return row_; }
    int cursor_column() const { return column_; }
    std::uint8_t attribute() const { return attribute_; }
    int window_top() const { return top_; }
    int window_bottom() const { return bottom_; }
    /// How many times the window has scrolled, so an editor can follow its text up.
    std::uint64_t scroll_count() const { return scrolls_; }

private:
    /// A listener pointer that copies of the Screen do not take along.
    struct Listener {
        ScreenListener* to = nullptr;
        bool hushed = false;
        ScreenListener* heard() const { return hushed ? nullptr : to; }
        Listener() = default;
        Listener(const Listener&) {}
        Listener& operator=(const Listener&) { return *this; }
    };

    static int index(int row, int column) { return (row - 1) * columns + (column - 1); }
    void scroll_up();
    void fill_row(int row);
    void jumped() {
        if (auto* listener = listener_.heard()) listener->jump();
    }

    std::array<Cell, rows * columns> cells_{};
    std::uint8_t attribute_ = 7;
    int top_ = 1;
    int bottom_ = 24;
    bool window_chosen_ = false;
    int row_ = 1;
    int column_ = 1;
    std::uint64_t scrolls_ = 0;
    Listener listener_;
};

} // namespace velmora::console
