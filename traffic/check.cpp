// SPDX-License-Identifier: GPL-3.0-or-later
// Counting the words of a text for the check.
#include "traffic/check.hpp"

namespace velmora::traffic {

int count_words(std::string_view line) {
    int words = 0;
    bool in_word = false;
    for (char c : line) {
        if (c == ' ') {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            ++words;
        }
    }
    return words;
}

std::int16_t word_total(const std::vector<std::string>& lines) {
    int total = 0;
    for (const std::string& line : lines) total += count_words(line);
    // Only a text of some hundreds of full lines gets here; the preamble still needs a number.
    return static_cast<std::int16_t>(total > INT16_MAX ? INT16_MAX : total);
}

} // namespace velmora::traffic
