// SPDX-License-Identifier: GPL-3.0-or-later
// The number rules: a typed integer answer, the leading number of a file line,
// and the number form.
#include "system/number_form.hpp"

#include "support/field_status.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace velmora::system {
namespace {

// Runs tables of text through the two integer parsers and checks the status and value each gives,
// then checks the text that number_form writes. Both parsers share one case type and one
// comparison, so their tables can be read side by side: the field parser judges the whole answer,
// while the leading parser takes what number it can and ignores the rest. The last test joins the
// two halves by parsing formatted numbers back.
struct IntegerCase {
    std::string answer;
    FieldStatus status;
    int value;
};

constexpr FieldStatus ok = FieldStatus::accepted;
constexpr FieldStatus refused = FieldStatus::refused;
constexpr FieldStatus overflow = FieldStatus::overflow;

// The value is compared only for accepted input, so the 0 in refused and overflow rows is a filler
// that asserts nothing.
void expect_integer(const IntegerField& field, const IntegerCase& c) {
    EXPECT_EQ(field.status, c.status);
    if (c.status == ok) {
        EXPECT_EQ(field.value, c.value);
    }
}

TEST(IntegerField, FollowsTheFieldRule) {
    // The range applies after the exponent and the rounding: -3276.85E1 is -32768.5, which rounds
    // to the even -32768 and fits, while 3276.75E1 is 32767.5, which rounds to 32768 and
    // overflows. Bad syntax outranks size, so 40000X is refused, not an overflow.
    const IntegerCase cases[] = {
        // plain numbers, signs and blanks
        {"", ok, 0}, {"   ", ok, 0}, {"\t", ok, 0}, {"7", ok, 7}, {"1 2", ok, 12}, {" - 1 2 ", ok, -12},
        {"+5", ok, 5}, {"-0", ok, 0}, {"000012", ok, 12}, {"\t7\t", ok, 7},
        {"32767", ok, 32767}, {"-32768", ok, -32768},
        // rounding, halves to even
        {"2.5", ok, 2}, {"3.5", ok, 4}, {"-2.5", ok, -2}, {"-3.5", ok, -4}, {"0.5", ok, 0}, {"1.5", ok, 2},
        {".5", ok, 0}, {"2.", ok, 2}, {"2.51", ok, 3}, {"2.49999", ok, 2}, {"2.500000", ok, 2},
        {"2.5000001", ok, 3}, {"0.0000", ok, 0}, {"1 . 5", ok, 2},
        // exponents
        {"1.5E0", ok, 2}, {"25E-1", ok, 2}, {"1e2", ok, 100}, {"1.23E2", ok, 123}, {"12.5E-1", ok, 1},
        {"5E-400", ok, 0}, {"0E99999999999999999999", ok, 0}, {"3E+2", ok, 300}, {"1 E 2", ok, 100},
        {"-3276.85E1", ok, -32768},
        // the range
        {"40000", overflow, 0}, {"32768", overflow, 0}, {"-32769", overflow, 0}, {"32767.5", overflow, 0},
        {"-32768.5", ok, -32768}, {"-32768.51", overflow, 0}, {"1E5", overflow, 0}, {"3276.75E1", overflow, 0},
        {"1E99999999999999999999", overflow, 0}, {"99999999999999999999999", overflow, 0},
        // anything else
        {"12X", refused, 0}, {"40000X", refused, 0}, {"1,2", refused, 0}, {"7,", refused, 0},
        {"-", refused, 0}, {"+", refused, 0}, {".", refused, 0}, {"-.", refused, 0}, {"1E", refused, 0},
        {"1E+", refused, 0}, {"E5", refused, 0}, {"12 X", refused, 0}, {"1--2", refused, 0}, {"1.2.3", refused, 0},
        {"0x10", refused, 0}, {"\"5\"", refused, 0}, {"1D2", refused, 0},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE("answer [" + c.answer + "]");
        expect_integer(parse_integer_field(c.answer), c);
    }
}

TEST(IntegerField, LongDigitStringsAreEvaluatedExactly) {
    constexpr std::size_t ten_megabytes = 10'000'000;
    const std::string zeros(ten_megabytes, '0');
    // Digits far from the point must still count: one 1 after ten million zeros lifts 2.5 above
    // the half and gives 3. In the exponent rows the shift cancels the zeros, leaving exactly 1,
    // or 0.5, which rounds to 0.
    const IntegerCase cases[] = {
        {"1" + zeros, overflow, 0},
        {zeros + "7", ok, 7},
        {"-" + zeros + "32768", ok, -32768},
        {"2.5" + zeros, ok, 2},          // still exactly one half
        {"2.5" + zeros + "1", ok, 3},    // just above one half
        {"0." + zeros + "9", ok, 0},
        {"1" + zeros + "E-" + std::to_string(ten_megabytes), ok, 1},
        {"5" + zeros + "E-" + std::to_string(ten_megabytes + 1), ok, 0},  // one half, rounds to even 0
        {zeros + "X", refused, 0},
    };
    for (const IntegerCase& c : cases) {
        // Names a case by its size and last 12 bytes, as the full text would flood the output;
        // substr needs each answer to have at least 12.
        SCOPED_TRACE("answer of " + std::to_string(c.answer.size()) + " bytes, ending [" +
                     c.answer.substr(c.answer.size() - 12) + "]");
        expect_integer(parse_integer_field(c.answer), c);
    }
}

// Text with no leading number is accepted as 0, and an exponent without digits is dropped, so 12E-
// gives 12. 1.5.5 stops at the second point and rounds 1.5 to 2. Unlike in a field, 40000X
// overflows, because the X is never judged.
TEST(LeadingInteger, TakesTheNumberALineStartsWith) {
    const IntegerCase cases[] = {
        {" 12 ", ok, 12}, {"12X", ok, 12}, {"abc", ok, 0}, {"", ok, 0}, {"-5", ok, -5}, {"40000", overflow, 0},
        {" 12 ,34", ok, 12}, {"1 2,3", ok, 12}, {"2.5 AND MORE", ok, 2}, {"3.5", ok, 4}, {"1E2X", ok, 100},
        {"12E", ok, 12}, {"12EX", ok, 12}, {"12E-", ok, 12}, {"-", ok, 0}, {",5", ok, 0}, {".", ok, 0},
        {"\t 7", ok, 7}, {"1.5.5", ok, 2}, {"40000X", overflow, 0}, {"1E5", overflow, 0}, {"-32768", ok, -32768},
        {" 32767 ", ok, 32767}, {"--5", ok, 0}, {"X12", ok, 0},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE("line [" + c.answer + "]");
        expect_integer(parse_leading_integer(c.answer), c);
    }
}

// The first place holds a minus or a blank. The extremes are built with to_string because the
// width of long differs between platforms; LONG_MIN also has no positive counterpart in long.
TEST(NumberForm, IsSignDigitsAndOneBlank) {
    const struct {
        long value;
        std::string form;
    } cases[] = {
        {0, " 0 "},           {5, " 5 "},
        {123, " 123 "},       {-3, "-3 "},
        {10, " 10 "},         {-32768, "-32768 "},
        {32767, " 32767 "},   {LONG_MAX, " " + std::to_string(LONG_MAX) + " "},
        {LONG_MIN, std::to_string(LONG_MIN) + " "},
    };
    for (const auto& c : cases) EXPECT_EQ(number_form(c.value), c.form) << c.value;
}

// Uses only values within -32768 to 32767, the range the parser accepts; number_form itself takes
// any long.
TEST(NumberForm, ReadsBackAsTheSameNumber) {
    for (int value : {-32768, -1000, -1, 0, 1, 12, 999, 32767}) {
        const IntegerField field = parse_leading_integer(number_form(value));
        EXPECT_EQ(field.status, FieldStatus::accepted) << value;
        EXPECT_EQ(field.value, value);
    }
}

} // namespace
} // namespace velmora::system
