// SPDX-License-Identifier: GPL-3.0-or-later
// The check of a radiogram: the number of words in its text; and the one rule
// for splitting a line into words, which the block reader and the sender's
// command line use too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::traffic {

/// Calls `take` with each word of `text`, in order: words are runs of characters
/// other than those of `blanks`, so a line of blanks has none.
template <class Take>
void for_each_word(std::string_view text, Take&& take, std::string_view blanks = " ") {
    std::size_t at = 0;
    while ((at = text.find_first_not_of(blanks, at)) != std::string_view::npos) {
        const std::size_t end = std::min(text.find_first_of(blanks, at), text.size());
        take(text.substr(at, end - at));
        at = end;
    }
}

/// The words of `text`, as for_each_word finds them; they point into `text`.
std::vector<std::string_view> words_of(std::string_view text, std::string_view blanks = " ");

/// Words are runs of characters other than the blank; a line of blanks has none.
int count_words(std::string_view line);

/// The words of all the lines together.
std::int16_t word_total(const std::vector<std::string>& lines);

} // namespace velmora::traffic
