// Screen: the 25x80 text screen as a value. Rows and columns count from 1.
// Invariants: 1 <= top <= bottom <= 25; the cursor column is 1..81, where 81
// means "waiting past the end of the row" after a character went into column 80.
// Every character reaches the cells through put_char, every line end through
// line_end, so the wrap and scroll rules live in one place.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

struct Cell {
    std::uint8_t ch = ' ';      // code page 437
    std::uint8_t attribute = 7; // background * 16 + foreground
    friend bool operator==(const Cell&, const Cell&) = default;
};

/// Where the cursor goes after a printed item.
enum class Ending { line_end, stay, next_zone };

class Screen {
public:
    static constexpr int rows = 25;
    static constexpr int columns = 80;

    Screen();

    void clear_window();
    void set_colours(int foreground, int background);
    void move_cursor(int row, int column);
    void set_window(int top, int bottom);
    void print_text(std::string_view text, Ending ending);
    void print_number(long value, Ending ending);

    /// One character at the cursor; wraps first when the cursor waits past column 80.
    void put_char(std::uint8_t ch);
    /// Column 1 of the next row, scrolling the window on its bottom row.
    void line_end();

    /// Echo of a line being edited is kept out of the transcript; the editor
    /// logs the finished line instead.
    void set_transcribing(bool on) { transcribing_ = on; }
    void transcribe(std::string_view text);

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

    /// Plain text of what was printed since the last clear_transcript(): characters
    /// in CP437 and '\n' for every line end, for a terminal that shows a stream.
    std::string_view transcript() const { return transcript_; }
    void clear_transcript() { transcript_.clear(); }

private:
    static int index(int row, int column) { return (row - 1) * columns + (column - 1); }
    void scroll_up();
    void fill_row(int row);
    /// A break in the transcript where the cursor jumps, so texts do not run together.
    void transcript_break();

    std::array<Cell, rows * columns> cells_{};
    std::uint8_t attribute_ = 7;
    int top_ = 1;
    int bottom_ = 24;
    bool window_chosen_ = false;
    int row_ = 1;
    int column_ = 1;
    std::uint64_t scrolls_ = 0;
    bool transcribing_ = true;
    std::string transcript_;
};

} // namespace velmora
