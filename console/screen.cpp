// SPDX-License-Identifier: GPL-3.0-or-later
// Screen: the cell model and its print rules. Coordinates are absolute screen
// rows and columns from 1; the window only decides where a line end scrolls.
#include "console/screen.hpp"

#include "system/number_form.hpp"

#include <algorithm>
#include <utility>

namespace velmora::console {

using system::Ending;
using system::number_form;

namespace {

// Tab stops of the "next zone" ending.
constexpr int zone_columns[] = {15, 29, 43, 57};
constexpr int last_zone_start = 56;

} // namespace

Screen::Screen() = default;

void Screen::clear_window() {
    jumped();
    // Until a window is chosen the whole screen is cleared, row 25 included.
    int last = window_chosen_ ? bottom_ : rows;
    for (int row = top_; row <= last; ++row) fill_row(row);
    row_ = top_;
    column_ = 1;
}

void Screen::set_colours(int foreground, int background) {
    attribute_ = static_cast<std::uint8_t>(((background & 0x0F) << 4) | (foreground & 0x0F));
}

void Screen::move_cursor(int row, int column) {
    jumped();
    row_ = std::clamp(row, 1, rows);
    column_ = std::clamp(column, 1, columns);
}

void Screen::set_window(int top, int bottom) {
    jumped();
    top = std::clamp(top, 1, rows);
    bottom = std::clamp(bottom, 1, rows);
    if (top > bottom) std::swap(top, bottom);
    top_ = top;
    bottom_ = bottom;
    window_chosen_ = true;
    row_ = top_;
    column_ = 1;
}

void Screen::print_text(std::string_view text, Ending ending) {
    // An item that does not fit the rest of the row starts on a fresh one,
    // unless the row is fresh already and wrapping cannot be avoided.
    const auto left = static_cast<std::size_t>(columns + 1 - column_);
    if (text.size() > left && column_ != 1) line_end();
    for (char c : text) put_char(static_cast<std::uint8_t>(c));

    switch (ending) {
    case Ending::line_end: line_end(); break;
    case Ending::stay: break;
    case Ending::next_zone:
        if (column_ <= last_zone_start) {
            const int* zone = std::upper_bound(std::begin(zone_columns), std::end(zone_columns), column_);
            while (column_ < *zone) put_char(' ');
        } else {
            line_end();
        }
        break;
    }
}

void Screen::print_number(long value, Ending ending) { print_text(number_form(value), ending); }

void Screen::put_char(std::uint8_t ch) {
    if (column_ > columns) line_end();
    cells_[index(row_, column_)] = Cell{ch, attribute_};
    ++column_;
    if (auto* listener = listener_.heard()) listener->character(ch);
}

void Screen::line_end() {
    if (row_ == bottom_) {
        scroll_up();
    } else if (row_ < rows) {
        ++row_;
    }
    column_ = 1;
    if (auto* listener = listener_.heard()) listener->line_end();
}

void Screen::tell(std::string_view text) {
    if (auto* listener = listener_.heard())
        for (char c : text) listener->character(static_cast<std::uint8_t>(c));
}

void Screen::wait_past_end(int row) {
    jumped();
    row_ = std::clamp(row, 1, rows);
    column_ = columns + 1;
}

std::string Screen::row_text(int row) const {
    if (row < 1 || row > rows) return {};
    std::string text;
    text.reserve(columns);
    for (int column = 1; column <= columns; ++column) text.push_back(static_cast<char>(cell(row, column).ch));
    return text;
}

void Screen::scroll_up() {
    const auto first = cells_.begin() + index(top_, 1);
    const auto last = cells_.begin() + index(bottom_, 1) + columns;
    std::move(first + columns, last, first);
    fill_row(bottom_);
    ++scrolls_;
}

void Screen::fill_row(int row) {
    const auto first = cells_.begin() + index(row, 1);
    std::fill(first, first + columns, Cell{' ', attribute_});
}

} // namespace velmora::console
