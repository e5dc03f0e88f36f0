// SPDX-License-Identifier: GPL-3.0-or-later
// Send-line rules, checked as a BBS checks them.
#include "traffic/send_line.hpp"

#include <algorithm>

namespace velmora::traffic {
namespace {

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

bool starts_with_letters(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = line[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool is_zip_plus_four(std::string_view zip) {
    if (zip.size() != 10 || zip[5] != '-') return false;
    return std::all_of(zip.begin(), zip.begin() + 5, is_digit) && std::all_of(zip.begin() + 6, zip.end(), is_digit);
}

} // namespace

bool is_bbs_command(std::string_view line) {
    return starts_with_letters(line, "/EX") || starts_with_letters(line, "/AB");
}

std::string destination_of(std::string_view zip) {
    return std::string(is_zip_plus_four(zip) ? zip.substr(0, 5) : zip);
}

bool is_destination(std::string_view destination) {
    return !destination.empty() && destination.size() <= 6 &&
           std::all_of(destination.begin(), destination.end(), [](char c) { return is_capital(c) || is_digit(c); });
}

bool is_state_code(std::string_view state) {
    return state.size() == 2 && is_capital(state[0]) && is_capital(state[1]);
}

std::string send_line(std::string_view zip, std::string_view state) {
    return "ST " + destination_of(zip) + " @ NTS" + std::string(state);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::string> send_line_destination(std::string_view line) {
    if (!line.starts_with("ST ")) return std::nullopt;
    std::size_t at = line.find(" @ NTS", 3);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view destination = line.substr(3, at - 3);
    if (!is_destination(destination) || !is_state_code(line.substr(at + 6))) return std::nullopt;
    return std::string(destination);
}

bool is_send_command(std::string_view line) { return starts_with_letters(line, "ST "); }

} // namespace velmora::traffic
