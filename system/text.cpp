// SPDX-License-Identifier: GPL-3.0-or-later
// The text rules that need more than one line.
#include "system/text.hpp"

#include <algorithm>
#include <ctime>

namespace velmora::system {

// Every routine here works on the bytes handed to it and keeps no state between calls. The results
// are fresh strings, except that split_at_lf returns views into the caller's text, which must
// outlive them. Both case-blind comparisons fold the two sides through to_lower, and visible and
// hex_byte share hex_digits.
std::size_t skip_blanks(std::string_view text, std::size_t from) {
    while (from < text.size() && is_blank(text[from])) ++from;
    return from;
}

bool only_blanks(std::string_view text) { return std::all_of(text.begin(), text.end(), is_blank); }

std::string to_upper(std::string_view text) {
    std::string out(text);
    // A char argument picks the one-byte overload, so this does not call itself.
    for (char& c : out) c = to_upper(c);
    return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // Given both ends, std::equal returns false for unequal lengths instead of reading past the
    // shorter text.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return to_lower(x) == to_lower(y); });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

std::string hex_digits(std::uint8_t byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[byte >> 4], digits[byte & 0x0F]};
}

std::string hex_byte(std::uint8_t byte) { return "0x" + hex_digits(byte); }

std::string visible(std::string_view text, std::size_t most) {
    std::string out;
    for (char c : text.substr(0, most)) {
        // Where char is signed, a byte such as 0xE9 is negative and would miss the test against
        // 0x80.
        const auto byte = static_cast<std::uint8_t>(c);
        // BEL, 0x07, plus 0x40 is 0x47, the letter G.
        if (is_control(byte)) out += {'^', static_cast<char>(byte == 0x7F ? '?' : byte + 0x40)};
        else if (byte >= 0x80) out += "\\x" + hex_digits(byte);
        else out += c;
    }
    // The limit counts bytes read, so the escaped result can be longer.
    if (text.size() > most) out += "...";
    return out;
}

std::vector<std::string_view> split_at_lf(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find('\n', at);
        // "a\n" gives "a" and an empty line; an empty text gives one empty line.
        lines.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return lines;
        at = end + 1;
    }
}

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

std::string whole_seconds(std::chrono::milliseconds wait) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
}

} // namespace velmora::system
