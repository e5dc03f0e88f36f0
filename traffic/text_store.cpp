// SPDX-License-Identifier: GPL-3.0-or-later
// The text store: trailing blanks never reach a stored line.
#include "traffic/text_store.hpp"

namespace velmora::traffic {

void TextStore::add(std::string_view line) {
    auto end = line.find_last_not_of(' ');
    lines_.emplace_back(end == std::string_view::npos ? std::string_view{} : line.substr(0, end + 1));
}

} // namespace velmora::traffic
