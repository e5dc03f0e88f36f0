// SPDX-License-Identifier: GPL-3.0-or-later
// The families' forms and rules as values: what a form matches (whole lines
// only), what a line looks like to the forms, and what each family would not
// hold as sent.
#include "send/bbs_family.hpp"

#include "send/outgoing_message.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>

namespace velmora::send {
namespace {

// Checks the BBS families as plain values, with no link involved: tables of cases run matches()
// and would_alter(), and shorter tests cover normalized(), would_change() and counted_size(). A
// form is compared with a line already brought to its normalized shape, and a family's rules are
// compared with an OutgoingMessage. would_alter() gives the reason why a message is not sent,
// while would_change() gives a warning. Both return nullopt when there is nothing to say, and
// their wording is compared in full, so a changed message text has to be changed here too.
struct FormCase {
    const char* name;
    // In a form, # takes a number and captures it, @ takes a word and captures it, and * takes any
    // text without capturing it. A backslash makes the next wildcard an ordinary character.
    std::string_view form;
    std::string line;
    bool matches;
    // In the order of the form's # and @. "(#) * BBS (H for help) >" against "(1) N0BBS BBS (H for
    // help) >" gives just "1", since * leaves nothing behind. Cases that do not match leave this
    // empty.
    std::vector<std::string> captures = {};
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class FormMatch : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormMatch, WholeLinesOnly) {
    const FormCase& c = GetParam();
    std::vector<std::string> captures;
    EXPECT_EQ(matches(c.form, c.line, &captures), c.matches);
    // What a failed match leaves in the vector is not promised, so it is compared after a match
    // and not otherwise.
    if (c.matches) {
        EXPECT_EQ(captures, c.captures);
    }
}

// The refused lines show the edges: text before or after an otherwise good form, a word where #
// wants digits, a bare ">" where @ needs at least one character, and a line of 600 characters that
// even "*" does not take.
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
        // GoogleTest accepts letters, digits and underscores in these names, and some cases are
        // named with whole phrases. Two names that differ in nothing but punctuation would become
        // the same and be rejected. The cast is needed because isalnum is undefined for negative
        // char values.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// A backspace takes back the character before it: the question has 11 characters, so 11 backspaces
// empty the line, 11 blanks go in and are taken back too, and what remains is the answer. Without
// this the answer would match no form that begins with "Msg".
TEST(BbsFamily, LinesAsFormsSeeThem) {
    // JNOS wipes its one-key question with backspaces and blanks before its answer.
    EXPECT_EQ(normalized("Send(N=no)?" + std::string(11, '\b') + std::string(11, ' ') + std::string(11, '\b') +
                         "Msg queued"),
              "Msg queued");
    // A run of blanks and tabs counts as one blank and those at the ends go, so a form can be
    // written with single blanks whatever columns the BBS lines up.
    EXPECT_EQ(normalized("  Bid: X\t Size:  4 bytes  "), "Bid: X Size: 4 bytes");
    // Control characters such as the bell are dropped, but a byte above 0x7F is kept as it came,
    // whatever its character set.
    EXPECT_EQ(normalized("\x07Please type 'REGISTER'"), "Please type 'REGISTER'");
    EXPECT_EQ(normalized("CAF\xe9"), "CAF\xe9");
}

const Family& family(std::string_view name) {
    for (const Family& f : known_families())
        if (f.name == name) return f;
    // A misspelt family in a case table ends that test with this error instead of judging the
    // message by some other family's rules.
    throw std::logic_error("no family " + std::string(name));
}

OutgoingMessage at_line(int first_line, std::string_view send_line, std::string bid, std::string_view title,
                        const std::vector<std::string>& text) {
    OutgoingMessage m = OutgoingMessage::of(send_line, std::move(bid), title, text);
    return OutgoingMessage(std::string(m.bytes()), m.bid(), first_line);
}

struct AlterCase {
    const char* name;
    OutgoingMessage message;
    std::string family;
    std::optional<std::string> verdict; // why it is not sent; nullopt: sent
};

void PrintTo(const AlterCase& c, std::ostream* os) { *os << c.name; }

class WouldAlter : public ::testing::TestWithParam<AlterCase> {};

TEST_P(WouldAlter, NamesTheLineAndTheLimit) {
    const AlterCase& c = GetParam();
    const Family& f = c.family.empty() ? fallback_family() : family(c.family);
    EXPECT_EQ(would_alter(f, c.message), c.verdict);
    // Judged once, and the same when asked again.
    EXPECT_EQ(c.message.alteration(f), c.verdict);
    // The same address twice shows that the stored verdict is handed out; comparing values alone
    // would also pass if the message were judged anew on each call.
    EXPECT_EQ(&c.message.alteration(f), &c.message.alteration(f));
}

// Pairs on both sides of a limit: 59 characters of title pass for LinBPQ and 60 do not, and 127
// pass for JNOS, in a title or a text line, where 128 do not.
const std::string title_59(59, 'T'), title_60(60, 'T'), title_127(127, 'T'), title_128(128, 'T');
const std::string line_127(127, 'L'), line_128(128, 'L');

// Several messages appear under more than one family because the verdict depends on both: the
// 7-character destination is refused for LinBPQ and let through for F6FBB and JNOS. Columns count
// from 1, so in CAF, 0xE9, 0xFF the last byte is at column 5. LinBPQ is refused for 0xFF but not
// for 0x80 or 0xFE, while the fallback family is refused at the first high byte, column 4.
INSTANTIATE_TEST_SUITE_P(
    BbsFamily, WouldAlter,
    ::testing::Values(
        // F6FBB refuses such a send line itself.
        AlterCase{"fbb_long_destination", at_line(10, "ST 1234567 @ NTSIL", "B1", "TITLE", {"TEXT"}), "F6FBB",
                  std::nullopt},
        AlterCase{"linbpq_long_destination", at_line(10, "ST 1234567 @ NTSIL", "B1", "TITLE", {"TEXT"}), "LinBPQ",
                  "line 10: the destination 1234567 is longer than 6 characters, which LinBPQ cuts without a word"},
        AlterCase{"jnos_long_destination", at_line(10, "ST 1234567 @ NTSIL", "B1", "TITLE", {"TEXT"}), "JNOS",
                  std::nullopt},
        AlterCase{"long_bid", at_line(1, "ST 62701 @ NTSIL", "ABCDEFGHIJKLM", "TITLE", {"ONE"}), "F6FBB",
                  "the BID ABCDEFGHIJKLM is longer than 12 characters, which BBSs cut"},
        // Measured live: LinBPQ keeps 59 characters of a title, JNOS 127; F6FBB's cut is a warning.
        AlterCase{"linbpq_title_59", at_line(10, "ST 62701 @ NTSIL", "B1", title_59, {"ONE"}), "LinBPQ", std::nullopt},
        AlterCase{"linbpq_title_60", at_line(10, "ST 62701 @ NTSIL", "B1", title_60, {"ONE"}), "LinBPQ",
                  "line 11: the title is 60 characters long, which LinBPQ cuts to 59"},
        AlterCase{"jnos_title_127", at_line(10, "ST 62701 @ NTSIL", "B1", title_127, {"ONE"}), "JNOS", std::nullopt},
        AlterCase{"jnos_title_128", at_line(10, "ST 62701 @ NTSIL", "B1", title_128, {"ONE"}), "JNOS",
                  "line 11: the title is 128 characters long, which JNOS cuts to 127"},
        AlterCase{"fbb_title_128", at_line(10, "ST 62701 @ NTSIL", "B1", title_128, {"ONE"}), "F6FBB", std::nullopt},
        // JNOS splits a text line of more than 127 bytes; LinBPQ stored 3000 whole.
        AlterCase{"jnos_line_127", at_line(10, "ST 62701 @ NTSIL", "B1", "T", {"ONE", line_127}), "JNOS", std::nullopt},
        AlterCase{"jnos_line_128", at_line(10, "ST 62701 @ NTSIL", "B1", "T", {"ONE", line_128}), "JNOS",
                  "line 13 is 128 bytes long, which JNOS splits into lines of 127"},
        AlterCase{"linbpq_line_3000", at_line(10, "ST 62701 @ NTSIL", "B1", "T", {std::string(3000, 'L')}), "LinBPQ",
                  std::nullopt},
        AlterCase{"unknown_bbs_line_128", at_line(1, "ST 62701 @ NTSIL", "B1", "T", {line_128}), "",
                  "line 3 is 128 bytes long, which an unknown BBS splits into lines of 127"},
        // High bytes: refused only where a family is known to change them.
        AlterCase{"fbb_high", at_line(10, "ST 62701 @ NTSIL", "B2", "TITLE", {"ONE", "CAF\xe9\xff"}), "F6FBB",
                  std::nullopt},
        AlterCase{"jnos_high", at_line(10, "ST 62701 @ NTSIL", "B2", "TITLE", {"ONE", "CAF\xe9\xff"}), "JNOS",
                  std::nullopt},
        AlterCase{"linbpq_high_below_ff", at_line(10, "ST 62701 @ NTSIL", "B2", "CAF\xe9", {"\x80\xfe"}), "LinBPQ",
                  std::nullopt},
        AlterCase{"linbpq_ff", at_line(10, "ST 62701 @ NTSIL", "B2", "TITLE", {"ONE", "CAF\xe9\xff"}), "LinBPQ",
                  "line 13 holds the byte 0xFF at column 5, which LinBPQ drops"},
        AlterCase{"unknown_bbs_high", at_line(10, "ST 62701 @ NTSIL", "B2", "TITLE", {"ONE", "CAF\xe9"}), "",
                  "line 13 holds the byte 0xE9 at column 4, which an unknown BBS is not known to carry byte for byte"}),
    [](const auto& info) { return std::string(info.param.name); });

// A warning does not stop the message: would_alter() lets even a title of 128 characters through
// for F6FBB. The limit is 60, so 61 warns and 60 does not, and the fallback family gives the same
// words, F6FBB's name included.
TEST(BbsFamily, WhatEachWouldChangeWithAWarning) {
    OutgoingMessage long_title = OutgoingMessage::of("ST 62701 @ NTSIL", "B3", std::string(61, 'T'), {"ONE"});
    EXPECT_EQ(would_change(family("F6FBB"), long_title), "the title is 61 characters long; F6FBB keeps the first 60");
    EXPECT_EQ(would_change(fallback_family(), long_title), "the title is 61 characters long; F6FBB keeps the first 60");
    EXPECT_EQ(would_change(family("F6FBB"), OutgoingMessage::of("ST 62701 @ NTSIL", "B3", std::string(60, 'T'), {"ONE"})),
              std::nullopt);
}

// The text has 10 characters. F6FBB counts its line end as one byte, 10 + 1 = 11, and LinBPQ as
// two, 10 + 2 = 12. The size in a confirmation can be compared with the message sent only when it
// is counted in that family's way, which is why counted_size() takes the family's confirmation
// entry as well as the message.
TEST(BbsFamily, SizesCountAsEachFamilyDoes) {
    OutgoingMessage m = OutgoingMessage::of("ST 62701 @ NTSIL", "B1", "TITLE", {"STILL HERE"});
    // F6FBB said "Size: 11 bytes" and LinBPQ "Size: 12" for this text.
    EXPECT_EQ(counted_size(family("F6FBB").confirmation.at(0), m), 11u);
    EXPECT_EQ(counted_size(family("LinBPQ").confirmation.at(0), m), 12u);
}

} // namespace
} // namespace velmora::send
