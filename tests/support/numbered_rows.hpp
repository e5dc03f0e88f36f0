// SPDX-License-Identifier: GPL-3.0-or-later
// Screens as the tests compare them and show them in a failure: whole rows, each
// as "NN|text" with its trailing blanks trimmed, whatever holds the screen (the
// Screen of a dialogue test, the emulator of a terminal test).
#pragma once

#include <functional>
#include <string>

namespace velmora::testing {

/// Rows `first` to `last` of a screen whose row `n` reads `row(n)`, one line each.
inline std::string numbered_rows(int first, int last, const std::function<std::string(int)>& row) {
    std::string out;
    for (int number = first; number <= last; ++number) {
        std::string text = row(number);
        text.erase(text.find_last_not_of(' ') + 1);
        // Appended piece by piece: a literal + a temporary string trips gcc 12's -Wrestrict in Release.
        if (number < 10) out += '0';
        out += std::to_string(number);
        out += '|';
        out += text;
        out += '\n';
    }
    return out;
}

} // namespace velmora::testing
