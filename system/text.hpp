// SPDX-License-Identifier: GPL-3.0-or-later
// Byte rules for the text both programs handle: control bytes, ASCII digits,
// blanks and letter case, and a byte or a wait as a person reads it. Every rule
// is ASCII only and ignores the locale: a byte past 0x7F is never a digit, a
// blank or a letter, whatever the terminal's character set.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::system {

/// A control byte (below 0x20, or 0x7F): what no answer stores and no block may
/// hold, since a packet BBS ends a line at LF and a message at Ctrl-Z.
constexpr bool is_control(std::uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// A blank or a tab: what the field rules skip around a value.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }
/// The first position at or after `from` that holds no blank (the size when none).
std::size_t skip_blanks(std::string_view text, std::size_t from);
/// True for an empty text too.
bool only_blanks(std::string_view text);

constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
/// The text with its ASCII letters in capitals, every other byte as it is.
std::string to_upper(std::string_view text);
bool equal_ignoring_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

/// "0x4A": a byte as a message shows it.
std::string hex_byte(std::uint8_t byte);
/// "4A": the two hex digits of a byte, capitals.
std::string hex_digits(std::uint8_t byte);

/// At most `most` bytes of `text` as any terminal shows them, whatever they are:
/// a control byte as ^G (DEL as ^?), a byte past ASCII as \xNN, "..." when cut.
std::string visible(std::string_view text, std::size_t most);

/// The lines of `text` split at LF, the last one (after the last LF, or the whole text) included.
std::vector<std::string_view> split_at_lf(std::string_view text);

/// "1 message", "3 messages": a count and the word for it.
std::string plural(std::size_t count, std::string_view one, std::string_view many);

/// The time now, "2026-12-25 18:40:12 UTC", as the logs give it.
std::string utc_now();

/// The whole seconds of a wait, for a message ("within 30 s"); a part second is dropped.
std::string whole_seconds(std::chrono::milliseconds wait);

} // namespace velmora::system
