// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the field rules on any answer. Beyond not crashing: an accepted string
// value comes from the answer itself, a number reads back from its number form,
// and a line from a file gives the number the same answer typed would give.
#include "console/fields.hpp"
#include "require.hpp"
#include "system/number_form.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using velmora::system::FieldStatus;
using velmora::system::IntegerField;
using velmora::console::StringField;
using velmora::system::number_form;
using velmora::system::parse_integer_field;
using velmora::system::parse_leading_integer;
using velmora::console::parse_string_field;
using velmora::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer(reinterpret_cast<const char*>(data), size);

    StringField text = parse_string_field(answer);
    if (text.status == FieldStatus::accepted)
        require(answer.find(text.value) != std::string_view::npos, "a string value comes from the answer");
    require(text.status != FieldStatus::overflow, "a string is never an overflow");

    IntegerField typed = parse_integer_field(answer);
    if (typed.status == FieldStatus::accepted) {
        require(parse_integer_field(number_form(typed.value)).value == typed.value,
                "a number reads back from its number form");
        require(parse_leading_integer(number_form(typed.value)).value == typed.value,
                "a number form reads back from a file");
        // A line of a file holding the same answer, without a comma to stop at.
        if (answer.find_first_of(",\r") == std::string_view::npos) {
            IntegerField read = parse_leading_integer(answer);
            require(read.status == FieldStatus::accepted && read.value == typed.value,
                    "a file line gives what the typed answer gives");
        }
    }

    IntegerField read = parse_leading_integer(answer);
    require(read.status != FieldStatus::refused, "a file line is never refused");
    return 0;
}
