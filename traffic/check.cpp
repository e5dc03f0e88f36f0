// SPDX-License-Identifier: GPL-3.0-or-later
// Splitting lines into words, and counting them for the check.
#include "traffic/check.hpp"

namespace velmora::traffic {

std::vector<std::string_view> words_of(std::string_view text, std::string_view blanks) {
    std::vector<std::string_view> words;
    for_each_word(text, [&](std::string_view word) { words.push_back(word); }, blanks);
    return words;
}

int count_words(std::string_view line) {
    int words = 0;
    for_each_word(line, [&](std::string_view) { ++words; });
    return words;
}

std::int16_t word_total(const std::vector<std::string>& lines) {
    int total = 0;
    for (const std::string& line : lines) total += count_words(line);
    // Only a text of some hundreds of full lines gets here; the preamble still needs a number.
    return static_cast<std::int16_t>(total > INT16_MAX ? INT16_MAX : total);
}

} // namespace velmora::traffic
