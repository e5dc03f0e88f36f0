// The check of a radiogram: the number of words in its text, and whether the
// text holds ARL abbreviations.
#pragma once

#include "console/console.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::traffic {

/// Words are runs of characters other than the blank; a line of blanks has none.
int count_words(std::string_view line);

/// The words of all the lines together.
std::int16_t word_total(const std::vector<std::string>& lines);

/// Asks about ARL abbreviations and shows the word total; returns the marker for
/// the preamble, " ARL" or empty.
std::string ask_arl(Console& console, std::int16_t check);

} // namespace velmora::traffic
