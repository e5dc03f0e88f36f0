// SPDX-License-Identifier: GPL-3.0-or-later
// A kept radiogram as the operator reads it out on the phone or prints it:
// preamble, address, telephone, text with its check, signature, in that
// order. The check is counted again from the text; a count that does not
// agree with the preamble's is shown beside it, never put right.
#pragma once

#include "take/received.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::take {

struct Radiogram {
    std::string preamble;              // the line as it came
    std::string check;                 // the preamble's check ("6", "ARL 7"), empty when it has none
    std::vector<std::string> address;
    std::string telephone;
    std::vector<std::string> text;
    std::vector<std::string> signature;
    int counted = 0;                   // the words of the text
};

/// The radiogram the text lays out, or nothing when it lays out none (no preamble, no break).
std::optional<Radiogram> radiogram_of(std::string_view text);

/// The delivery copy of one kept message.
std::string delivery_copy(const Kept& kept, std::size_t position, std::size_t total);

/// Prints the kept messages of `folder`'s received.out (or only the `number`th) as delivery copies.
int show(const std::filesystem::path& folder, std::optional<std::size_t> number, std::ostream& out, std::ostream& err);

} // namespace velmora::take
