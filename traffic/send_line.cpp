// SPDX-License-Identifier: GPL-3.0-or-later
// Send-line rules, checked as a BBS checks them.
#include "traffic/send_line.hpp"

#include "system/text.hpp"

#include <algorithm>

namespace velmora::traffic {

using system::is_digit;
using system::starts_with_ignoring_case;

namespace {

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

bool is_zip_plus_four(std::string_view zip) {
    // The size test comes first because zip[5] and the iterator offsets below need all ten
    // characters.
    if (zip.size() != 10 || zip[5] != '-') return false;
    return std::all_of(zip.begin(), zip.begin() + 5, is_digit) && std::all_of(zip.begin() + 6, zip.end(), is_digit);
}

} // namespace

// Only the start of the line counts, so "/example" is a command too.
bool is_bbs_command(std::string_view line) {
    return starts_with_ignoring_case(line, "/EX") || starts_with_ignoring_case(line, "/AB");
}

std::string zip_destination(std::string_view zip) {
    return std::string(is_zip_plus_four(zip) ? zip.substr(0, 5) : zip);
}

bool is_destination(std::string_view destination) {
    // The empty test is needed because all_of is true for an empty range.
    return !destination.empty() && destination.size() <= 6 &&
           std::all_of(destination.begin(), destination.end(), [](char c) { return is_capital(c) || is_digit(c); });
}

bool is_state_code(std::string_view state) {
    return state.size() == 2 && is_capital(state[0]) && is_capital(state[1]);
}

// Nothing is checked here; answers that fail is_destination or is_state_code give a line that
// send_line_destination rejects.
std::string send_line(std::string_view zip, std::string_view state) {
    return "ST " + zip_destination(zip) + " @ NTS" + std::string(state);
}

std::optional<std::string> send_line_destination(std::string_view line) {
    if (!line.starts_with("ST ")) return std::nullopt;
    // In "ST 62701 @ NTSIL" the mark is found at 8, so the destination is the 5 characters from 3
    // and the state starts at 14. The state runs to the end of the line, so even one trailing
    // blank makes the line malformed.
    std::size_t at = line.find(" @ NTS", 3);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view destination = line.substr(3, at - 3);
    if (!is_destination(destination) || !is_state_code(line.substr(at + 6))) return std::nullopt;
    return std::string(destination);
}

// Looser than send_line_destination: "st " with anything after it counts, well-formed or not.
bool is_send_command(std::string_view line) { return starts_with_ignoring_case(line, "ST "); }

} // namespace velmora::traffic
