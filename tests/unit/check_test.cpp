// SPDX-License-Identifier: GPL-3.0-or-later
// The word count behind a radiogram's check.
#include "traffic/check.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace velmora::traffic {
namespace {

// Checks the word counting on single lines and on whole lists of lines. Each WordCase row pairs a
// line with its expected count and runs as a separate named test through the parameterized suite,
// while the two plain tests call word_total directly for the sum and its upper bound.
struct WordCase {
    const char* name;
    const char* line;
    int words;
};

// GoogleTest finds this by argument-dependent lookup, so a failure names the case instead of
// dumping the struct's bytes.
void PrintTo(const WordCase& c, std::ostream* out) { *out << c.name; }

class CountWordsTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(CountWordsTest, CountsRunsOfNonBlanks) {
    EXPECT_EQ(count_words(GetParam().line), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Check, CountWordsTest,
    ::testing::Values(WordCase{"empty", "", 0},
                      WordCase{"one_word", "HAPPY", 1},
                      WordCase{"two_words", "HAPPY BIRTHDAY", 2},
                      WordCase{"two_blanks_between", "HAPPY  BIRTHDAY", 2},
                      WordCase{"leading_blank", " HAPPY", 1},
                      WordCase{"trailing_blanks", "HAPPY   ", 1},
                      WordCase{"blanks_only", "     ", 0},
                      WordCase{"punctuation_is_no_separator", "ARL FIFTY-ONE,X.Y", 2},
                      WordCase{"single_characters", "A B C D E F", 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Check, TotalAddsTheWordsOfEveryLine) {
    EXPECT_EQ(word_total({}), 0);
    // 2 + 0 + 4 words: an empty line in the middle adds nothing and does not end the sum.
    EXPECT_EQ(word_total({"HAPPY BIRTHDAY", "", "FROM ALL OF US"}), 6);
}

TEST(Check, TotalStopsAtTheLargestCheckInsteadOfTurningNegative) {
    // 128 one-letter words to a 255-character line; 300 lines are past 32767.
    std::string line;
    // Only the first letter goes in without a blank before it. 300 such lines hold 38400 words,
    // which a signed 16-bit sum would wrap to -27136.
    for (int i = 0; i < 128; ++i) line += i == 0 ? "A" : " A";
    std::vector<std::string> lines(300, line);
    EXPECT_EQ(word_total(lines), 32767);
}

} // namespace
} // namespace velmora::traffic
