// SPDX-License-Identifier: GPL-3.0-or-later
// The text lines of one message, as they go into its block and into LAST.MSG.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::traffic {

/// The text lines of one message, in order. A stored line never ends in a blank
/// (trailing blanks go when it is added); there is no limit on the count.
class TextStore {
public:
    void add(std::string_view line);
    void clear() { lines_.clear(); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

} // namespace velmora::traffic
