// SPDX-License-Identifier: GPL-3.0-or-later
// The string field rule: a typed answer quoted, or up to its comma.
#include "console/fields.hpp"

#include "support/field_status.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::console {
namespace {

using system::FieldStatus;

// Feeds typed answers to parse_string_field and checks the status and, where accepted, the value.
// The table covers bare answers, which lose their outer blanks and may hold no comma, and quoted
// ones, which keep everything between the quotes.
struct StringCase {
    std::string answer;
    FieldStatus status;
    std::string value;
};

TEST(StringField, FollowsTheFieldRule) {
    // An opening quote without a partner runs to the end of the answer, while after a closing
    // quote only blanks or tabs may follow: "AB"C is refused. A quote inside a bare answer, as in
    // A"B, is an ordinary character.
    const StringCase cases[] = {
        {"SMITH, JOHN", FieldStatus::refused, ""},
        {"\"SMITH, JOHN\"", FieldStatus::accepted, "SMITH, JOHN"},
        {"   ABC   ", FieldStatus::accepted, "ABC"},
        {"", FieldStatus::accepted, ""},
        {"      ", FieldStatus::accepted, ""},
        {"\t ABC", FieldStatus::accepted, "ABC"},
        {"NEW  YORK NY", FieldStatus::accepted, "NEW  YORK NY"},
        {"Smith jr", FieldStatus::accepted, "Smith jr"},
        {"ABC,", FieldStatus::refused, ""},
        {"ABC ,", FieldStatus::refused, ""},
        {",", FieldStatus::refused, ""},
        {"A\"B", FieldStatus::accepted, "A\"B"},
        {"  \" A, B \"  ", FieldStatus::accepted, " A, B "},
        {"\"SMITH, JOHN", FieldStatus::accepted, "SMITH, JOHN"},
        {"\"AB\"C", FieldStatus::refused, ""},
        {"\"AB\" ,", FieldStatus::refused, ""},
        {"\"\"", FieldStatus::accepted, ""},
        {"\"", FieldStatus::accepted, ""},
        {"\"AB\"\t", FieldStatus::accepted, "AB"},
        {"\xB0\xB1 \x82", FieldStatus::accepted, "\xB0\xB1 \x82"},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE("answer [" + c.answer + "]");
        const StringField field = parse_string_field(c.answer);
        EXPECT_EQ(field.status, c.status);
        // The value is compared only for accepted answers, so the empty strings in the refused
        // rows are fillers and promise nothing.
        if (c.status == FieldStatus::accepted) {
            EXPECT_EQ(field.value, c.value);
        }
    }
}

} // namespace
} // namespace velmora::console
