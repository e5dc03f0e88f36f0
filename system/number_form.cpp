// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers are evaluated on their decimal digits, never through a floating-point
// value, so input of any length rounds exactly; blanks between digits are dropped.
#include "system/number_form.hpp"

#include "system/text.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace velmora::system {

namespace {

/// The parts of the longest number a text starts with; blanks among them dropped.
struct ScannedNumber {
    bool negative = false;
    std::string whole;          // digits before the point
    std::string fraction;       // digits after it
    std::int64_t exponent = 0;  // saturated far beyond any value that matters
    std::size_t end = 0;        // where the number ends in the text
    bool has_digits() const { return !whole.empty() || !fraction.empty(); }
};

// Appends digits from i on, passing over blanks among them; returns where they stop.
std::size_t take_digits(std::string_view text, std::size_t i, std::string& digits) {
    for (; i < text.size(); ++i) {
        if (is_digit(text[i])) {
            digits.push_back(text[i]);
        } else if (!is_blank(text[i])) {
            break;
        }
    }
    return i;
}

ScannedNumber scan_number(std::string_view text) {
    ScannedNumber number;
    std::size_t i = skip_blanks(text, 0);
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        number.negative = text[i] == '-';
        ++i;
    }
    i = take_digits(text, i, number.whole);
    if (i < text.size() && text[i] == '.') i = take_digits(text, i + 1, number.fraction);
    if (!number.has_digits()) return number;
    number.end = i;

    // An exponent counts only with at least one digit; otherwise the number ends before the E.
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        std::size_t j = skip_blanks(text, i + 1);
        bool negative = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            negative = text[j] == '-';
            ++j;
        }
        constexpr std::int64_t ceiling = std::int64_t{1} << 40;
        std::int64_t exponent = 0;
        bool any = false;
        for (; j < text.size(); ++j) {
            if (is_digit(text[j])) {
                any = true;
                exponent = std::min(ceiling, exponent * 10 + (text[j] - '0'));
            } else if (!is_blank(text[j])) {
                break;
            }
        }
        if (any) {
            number.exponent = negative ? -exponent : exponent;
            number.end = j;
        }
    }
    return number;
}

/// Rounds the scanned number half to even and checks the 16-bit range.
IntegerField evaluate(const ScannedNumber& number) {
    // The digits d1 d2 ... with the point after `point` of them; leading zeros dropped.
    std::string_view whole = number.whole;
    std::string_view fraction = number.fraction;
    std::int64_t point = static_cast<std::int64_t>(whole.size()) + number.exponent;
    auto digit_at = [&](std::int64_t k) -> char { // k counts from 0 over whole then fraction
        const auto w = static_cast<std::int64_t>(whole.size());
        if (k < w) return whole[static_cast<std::size_t>(k)];
        if (k - w < static_cast<std::int64_t>(fraction.size())) return fraction[static_cast<std::size_t>(k - w)];
        return '0';
    };
    const auto count = static_cast<std::int64_t>(whole.size() + fraction.size());
    std::int64_t first = 0;
    while (first < count && digit_at(first) == '0') ++first;
    if (first == count) return {FieldStatus::accepted, 0};
    point -= first;

    // The first digit is not zero, so six or more before the point is out of range.
    if (point > 5) return {FieldStatus::overflow, 0};

    std::int64_t magnitude = 0;
    for (std::int64_t k = 0; k < point; ++k) magnitude = magnitude * 10 + (digit_at(first + k) - '0');

    // What follows the point decides the rounding: above, below or exactly one half.
    bool up = false;
    if (point >= 0 && first + point < count) {
        const char next = digit_at(first + point);
        if (next > '5') {
            up = true;
        } else if (next == '5') {
            bool beyond = false;
            for (std::int64_t k = first + point + 1; k < count && !beyond; ++k) beyond = digit_at(k) != '0';
            up = beyond || magnitude % 2 == 1;
        }
    }
    if (up) ++magnitude;

    const std::int64_t value = number.negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int16_t>::min() || value > std::numeric_limits<std::int16_t>::max())
        return {FieldStatus::overflow, 0};
    return {FieldStatus::accepted, static_cast<std::int16_t>(value)};
}

} // namespace

std::string number_form(long value) {
    // The magnitude is taken unsigned, so the most negative long has one too.
    auto magnitude = static_cast<unsigned long>(value);
    if (value < 0) magnitude = 0UL - magnitude;
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    std::string form(1, value < 0 ? '-' : ' ');
    form.append(digits.rbegin(), digits.rend());
    form.push_back(' ');
    return form;
}

IntegerField parse_integer_field(std::string_view answer) {
    if (only_blanks(answer)) return {FieldStatus::accepted, 0};
    const ScannedNumber number = scan_number(answer);
    if (!number.has_digits() || !only_blanks(answer.substr(number.end))) return {FieldStatus::refused, 0};
    return evaluate(number);
}

IntegerField parse_leading_integer(std::string_view text) {
    const ScannedNumber number = scan_number(text);
    if (!number.has_digits()) return {FieldStatus::accepted, 0};
    return evaluate(number);
}

} // namespace velmora::system
