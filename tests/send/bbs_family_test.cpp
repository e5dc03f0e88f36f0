// SPDX-License-Identifier: GPL-3.0-or-later
// The families' forms and rules as values: what a form matches (whole lines
// only), what a line looks like to the forms, and what each family would not
// hold as sent.
#include "send/bbs_family.hpp"

#include "send/bbs_session.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>

namespace velmora::send {
namespace {

struct FormCase {
    const char* name;
    std::string_view form;
    std::string line;
    bool matches;
    std::vector<std::string> captures = {};
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class FormMatch : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormMatch, WholeLinesOnly) {
    const FormCase& c = GetParam();
    std::vector<std::string> captures;
    EXPECT_EQ(matches(c.form, c.line, &captures), c.matches);
    if (c.matches) {
        EXPECT_EQ(captures, c.captures);
    }
}

INSTANTIATE_TEST_SUITE_P(
    BbsFamily, FormMatch,
    ::testing::Values(
        FormCase{"fbb_prompt", "(#) * BBS (H for help) >", "(1) N0BBS BBS (H for help) >", true, {"1"}},
        FormCase{"a welcome line is no prompt", "(#) * BBS (H for help) >", "<<< Welcome to N0BBS >>>", false},
        FormCase{"prompt inside a longer line", "(#) * BBS (H for help) >", "see (1) N0BBS BBS (H for help) >", false},
        FormCase{"fbb_confirmation", "Bid: @ Size: # bytes", "Bid: T1A2B3C4D5E6 Size: 155 bytes", true,
                 {"T1A2B3C4D5E6", "155"}},
        FormCase{"confirmation with more after it", "Bid: @ Size: # bytes", "Bid: X Size: 155 bytes stored", false},
        FormCase{"a size that is no number", "Bid: @ Size: # bytes", "Bid: X Size: many bytes", false},
        FormCase{"linbpq_confirmation", "Message: # Bid: @ Size: #", "Message: 2 Bid: T1 Size: 165", true,
                 {"2", "T1", "165"}},
        FormCase{"letters without regard to case", "Msg queued", "MSG QUEUED", true},
        FormCase{"escaped wildcards are letters", "\\*\\*\\* Error- Duplicate BID", "*** Error- Duplicate BID", true},
        FormCase{"escaped wildcards match no other", "\\*\\*\\* Error- Duplicate BID", "ABC Error- Duplicate BID",
                 false},
        FormCase{"a word and a prompt mark", "@*>", "de N0BBS>", true, {"de"}},
        FormCase{"a bare prompt mark is no prompt", "@*>", ">", false},
        FormCase{"a line longer than any prompt", "*", std::string(600, 'A'), false}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(BbsFamily, LinesAsFormsSeeThem) {
    // JNOS wipes its one-key question with backspaces and blanks before its answer.
    EXPECT_EQ(normalized("Send(N=no)?" + std::string(11, '\b') + std::string(11, ' ') + std::string(11, '\b') +
                         "Msg queued"),
              "Msg queued");
    EXPECT_EQ(normalized("  Bid: X\t Size:  4 bytes  "), "Bid: X Size: 4 bytes");
    EXPECT_EQ(normalized("\x07Please type 'REGISTER'"), "Please type 'REGISTER'");
    EXPECT_EQ(normalized("CAF\xe9"), "CAF\xe9");
}

const Family& family(std::string_view name) {
    for (const Family& f : known_families())
        if (f.name == name) return f;
    throw std::logic_error("no family " + std::string(name));
}

TEST(BbsFamily, WhatEachWouldNotHoldAsSent) {
    OutgoingMessage zip{"ST 1234567 @ NTSIL", "B1", "TITLE", {"TEXT"}};
    OutgoingMessage high{"ST 62701 @ NTSIL", "B2", "TITLE", {"ONE", "CAF\xe9"}};
    OutgoingMessage long_bid{"ST 62701 @ NTSIL", "ABCDEFGHIJKLM", "TITLE", {"ONE"}};
    EXPECT_EQ(would_alter(family("F6FBB"), zip), std::nullopt); // it refuses such a send line itself
    EXPECT_EQ(would_alter(family("LinBPQ"), zip, 10),
              "line 10: the destination 1234567 is longer than 6 characters, which LinBPQ cuts without a word");
    EXPECT_EQ(would_alter(family("JNOS"), zip), std::nullopt);
    EXPECT_EQ(would_alter(family("F6FBB"), high), std::nullopt);
    EXPECT_EQ(would_alter(family("JNOS"), high, 10),
              "line 13 holds the byte 0xE9 at column 4, which JNOS is not known to carry byte for byte");
    EXPECT_NE(would_alter(fallback_family(), high), std::nullopt);
    EXPECT_NE(would_alter(family("F6FBB"), long_bid), std::nullopt);

    OutgoingMessage long_title{"ST 62701 @ NTSIL", "B3", std::string(61, 'T'), {"ONE"}};
    EXPECT_EQ(would_change(family("F6FBB"), long_title), "the title is 61 characters long; F6FBB keeps the first 60");
    EXPECT_EQ(would_change(fallback_family(), long_title), "the title is 61 characters long; F6FBB keeps the first 60");
    long_title.title.pop_back();
    EXPECT_EQ(would_change(family("F6FBB"), long_title), std::nullopt);
}

TEST(BbsFamily, SizesCountAsEachFamilyDoes) {
    OutgoingMessage m{"ST 62701 @ NTSIL", "B1", "TITLE", {"STILL HERE"}};
    // F6FBB said "Size: 11 bytes" and LinBPQ "Size: 12" for this text.
    EXPECT_EQ(counted_size(family("F6FBB").confirmation.at(0), m), 11u);
    EXPECT_EQ(counted_size(family("LinBPQ").confirmation.at(0), m), 12u);
}

} // namespace
} // namespace velmora::send
