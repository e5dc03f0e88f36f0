// SPDX-License-Identifier: GPL-3.0-or-later
// Field rules for typed answers: a string answer, quoted or up to its comma.
#include "console/fields.hpp"

#include "system/text.hpp"

namespace velmora::console {

using system::FieldStatus;
using system::is_blank;
using system::only_blanks;
using system::skip_blanks;

// Cuts a typed answer into a value and the rest behind it, and refuses the answer, returning an
// empty string, when that rest holds more than blanks.
StringField parse_string_field(std::string_view answer) {
    std::size_t i = skip_blanks(answer, 0);
    std::string_view value;
    std::string_view rest;
    if (i < answer.size() && answer[i] == '"') {
        const std::size_t close = answer.find('"', i + 1);
        if (close == std::string_view::npos) {
            // A quote left open takes everything to the end, trailing blanks included, and leaves
            // rest empty.
            value = answer.substr(i + 1);
        } else {
            value = answer.substr(i + 1, close - i - 1);
            rest = answer.substr(close + 1);
        }
    } else {
        const std::size_t comma = answer.find(',', i);
        value = answer.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i);
        // The comma stays in rest, so it is enough to refuse the answer: `AB ,C` leaves `,C` here.
        if (comma != std::string_view::npos) rest = answer.substr(comma);
        while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    }
    if (!only_blanks(rest)) return {FieldStatus::refused, {}};
    return {FieldStatus::accepted, std::string(value)};
}

} // namespace velmora::console
