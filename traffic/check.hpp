// SPDX-License-Identifier: GPL-3.0-or-later
// The check of a radiogram: the number of words in its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::traffic {

/// Words are runs of characters other than the blank; a line of blanks has none.
int count_words(std::string_view line);

/// The words of all the lines together.
std::int16_t word_total(const std::vector<std::string>& lines);

} // namespace velmora::traffic
