// SPDX-License-Identifier: GPL-3.0-or-later
// The text of a message: taking its lines (typed or copied) into the store,
// and LAST.MSG, which keeps the last message's text for the next one to copy.
#pragma once

#include "console/console.hpp"
#include "traffic/text_store.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::compose {

/// LAST.MSG on channel 3: one line (CR LF) per stored line of the last message.
class LastTextFile {
public:
    static constexpr std::string_view name = "LAST.MSG";
    static constexpr int channel = 3;

    explicit LastTextFile(console::Console& console) : console_(console) {}

    /// Shows every line after ">> " and stores the ones that are not empty.
    /// False, with nothing shown or stored, when there is no LAST.MSG yet.
    bool copy_into(traffic::TextStore& store);
    /// Replaces the file with the stored lines; no text leaves it empty.
    void save(const traffic::TextStore& store);

private:
    console::Console& console_;
};

/// Lines typed after "-> " up to the empty one that ends them (not included); a
/// line a BBS would read as a command is refused with `refusal` and asked again.
/// The text and the notes are both typed so.
std::vector<std::string> input_lines(console::Console& console, std::string_view refusal);

/// The lead-in, the copy question and the lines, copied or typed, into `store`.
void take_text(console::Console& console, traffic::TextStore& store);

} // namespace velmora::compose
