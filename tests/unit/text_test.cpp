// SPDX-License-Identifier: GPL-3.0-or-later
// The byte rules of text: ASCII only, so a byte past 0x7F is never folded,
// counted as a digit or skipped as a blank, and no two signs one bit apart fold
// together; the hex and seconds forms messages show; and the split of a text at LF.
#include "system/text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::system {
namespace {

using namespace std::chrono_literals;

TEST(AsciiText, CaseFoldsOnlyTheAsciiLetters) {
    const struct {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"ST", "st", true},     {"NtSiL", "ntsil", true}, {"", "", true},
        {"@", "`", false},      {"[", "{", false},        {"^", "~", false}, // one bit apart, not letters
        {"\xC4", "\xE4", false}, {"AB", "ABC", false},    {"ABC", "AB", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.a + "] [" + c.b + "]");
        EXPECT_EQ(equal_ignoring_case(c.a, c.b), c.equal);
    }
    EXPECT_EQ(to_upper('\xE4'), '\xE4');
    EXPECT_EQ(to_upper(std::string_view("n0call-7 @ ntsil \xe4`{")), "N0CALL-7 @ NTSIL \xe4`{");
    EXPECT_EQ(to_lower('\xC4'), '\xC4');
}

TEST(AsciiText, StartsWithIgnoringCase) {
    const struct {
        std::string text, prefix;
        bool starts;
    } cases[] = {
        {"st 62701 @ NTSIL", "ST ", true}, {"/ex", "/EX", true}, {"/Ab and more", "/AB", true},
        {"ST", "ST ", false},              {"ST\t", "ST ", false}, {"", "", true}, {"SP ", "ST ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.text + "] [" + c.prefix + "]");
        EXPECT_EQ(starts_with_ignoring_case(c.text, c.prefix), c.starts);
    }
}

TEST(AsciiText, DigitsAndBlanksAreAsciiOnly) {
    for (char c : std::string("0123456789")) EXPECT_TRUE(is_digit(c)) << c;
    for (char c : std::string("/:O \xB2\xFD\xB9")) EXPECT_FALSE(is_digit(c)) << static_cast<int>(c);

    EXPECT_EQ(skip_blanks(" \t x", 0), 3u);
    EXPECT_EQ(skip_blanks("ab  ", 2), 4u);
    EXPECT_EQ(skip_blanks("ab", 5), 5u); // past the end stays where it was
    EXPECT_TRUE(only_blanks(""));
    EXPECT_TRUE(only_blanks(" \t "));
    EXPECT_FALSE(only_blanks(" \n"));
    EXPECT_FALSE(only_blanks("\xFF")); // code page 437's no-break space is no blank here
    EXPECT_FALSE(only_blanks("\xA0"));
}

TEST(HexByte, IsTwoCapitalDigitsForEveryByte) {
    const struct {
        std::uint8_t byte;
        std::string digits;
    } cases[] = {{0x00, "00"}, {0x0A, "0A"}, {0x1A, "1A"}, {0x7F, "7F"}, {0x80, "80"}, {0xFF, "FF"}};
    for (const auto& c : cases) {
        EXPECT_EQ(hex_digits(c.byte), c.digits);
        EXPECT_EQ(hex_byte(c.byte), "0x" + c.digits);
    }
    // A signed char past 0x7F is still one byte, not a sign-extended int.
    EXPECT_EQ(hex_byte(static_cast<std::uint8_t>('\xE4')), "0xE4");
}

TEST(WholeSeconds, DropsThePartSecond) {
    const struct {
        std::chrono::milliseconds wait;
        std::string text;
    } cases[] = {{0ms, "0"}, {999ms, "0"}, {1000ms, "1"}, {29'999ms, "29"}, {86'400'000ms, "86400"}};
    for (const auto& c : cases) EXPECT_EQ(whole_seconds(c.wait), c.text) << c.wait.count();
}

TEST(Visible, ShowsEveryByteAsATerminalCanAndCuts) {
    const struct {
        std::string text;
        std::size_t most;
        std::string shown;
    } cases[] = {
        {"ST 62701 @ NTSIL", 60, "ST 62701 @ NTSIL"},
        {std::string("A\x07" "B\x1a" "C\x7f" "D\0E", 9), 60, "A^GB^ZC^?D^@E"},
        {"caf\xe9 \xff", 60, "caf\\xE9 \\xFF"},
        {"ABCDEF", 4, "ABCD..."},
        {"ABCD", 4, "ABCD"},
        {"\x1b[2J", 1, "^[..."}, // an escape sequence never reaches the terminal whole
    };
    for (const auto& c : cases) EXPECT_EQ(visible(c.text, c.most), c.shown);
}

TEST(SplitAtLf, KeepsEveryLineTheLastAndTheEmptyOnesIncluded) {
    using Lines = std::vector<std::string_view>;
    const struct {
        std::string_view text;
        Lines lines;
    } cases[] = {
        {"", {""}},
        {"A", {"A"}},
        {"A\nB", {"A", "B"}},
        {"A\n", {"A", ""}},
        {"\n\nB", {"", "", "B"}},
        {"A\r\nB", {"A\r", "B"}}, // a CR stays: only LF splits
    };
    for (const auto& c : cases) EXPECT_EQ(split_at_lf(c.text), c.lines) << c.text;
}

} // namespace
} // namespace velmora::system
