// SPDX-License-Identifier: GPL-3.0-or-later
// Code page 437 <-> Unicode. Every byte has a glyph, the control bytes included
// (0x01 is the smiling face, 0x1A the right arrow, ...), so nothing printed is
// ever sent raw to a terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::console::cp437 {

/// The glyph of a byte; 0x00 and 0x20 are blanks.
char32_t to_unicode(std::uint8_t byte);
/// The byte whose glyph is `code_point`, if code page 437 has one.
std::optional<std::uint8_t> from_unicode(char32_t code_point);
/// A close printable ASCII stand-in, for terminals without UTF-8.
char to_ascii(std::uint8_t byte);
/// CP437 bytes as UTF-8 text.
std::string to_utf8(std::string_view bytes);

} // namespace velmora::console::cp437
