// SPDX-License-Identifier: GPL-3.0-or-later
// The number form used on screen and in files, and the rules that read a number
// back from a typed answer or a file line. Values are 16-bit, as num.dat holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::system {

/// A sign character (blank or '-'), the digits, one blank: 5 -> " 5 ", -3 -> "-3 ".
std::string number_form(long value);

enum class FieldStatus { accepted, refused, overflow };

struct IntegerField {
    FieldStatus status = FieldStatus::accepted;
    std::int16_t value = 0;
};

/// Empty gives 0; sign, digits, blanks between them ignored; a fraction or
/// exponent is rounded half to even; outside -32768..32767 is overflow.
IntegerField parse_integer_field(std::string_view answer);

/// The number at the start of a line read from a file: blanks skipped, as far as
/// the text forms a number, stopping at a comma. Text without digits gives 0;
/// the status is accepted or overflow, never refused.
IntegerField parse_leading_integer(std::string_view text);

} // namespace velmora::system
