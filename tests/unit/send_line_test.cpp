// SPDX-License-Identifier: GPL-3.0-or-later
// The send-line rules against the answers a BBS takes and refuses.
#include "traffic/send_line.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::traffic {
namespace {

// An answer to the ZIP question, whether it may be used, and what zip_destination() returns for
// it, which is also given for refused answers.
struct ZipCase {
    const char* answer;
    bool accepted;
    const char* destination;
};

// The two functions work as a pair: zip_destination() only cuts a complete four-digit extension,
// and is_destination() then judges the result. 62701-12 comes back unchanged and is refused for
// its hyphen, 6270112 for having seven characters.
TEST(SendLine, ZipAnswersGiveADestinationOfOneToSixCapitalsOrDigits) {
    const ZipCase cases[] = {
        {"62701", true, "62701"},       {"62701-1234", true, "62701"}, {"K1A0B1", true, "K1A0B1"},
        {"", false, ""},                {"627 01", false, "627 01"},   {"6270112", false, "6270112"},
        {"62701-12", false, "62701-12"}, {"k1a0b1", false, "k1a0b1"},  {"62701-12345", false, "62701-12345"},
    };
    for (const ZipCase& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(zip_destination(c.answer), c.destination);
        EXPECT_EQ(is_destination(zip_destination(c.answer)), c.accepted);
    }
}

// Length alone is not enough: /E and I1 have two characters but are not two capital letters.
TEST(SendLine, StateIsTwoCapitalLetters) {
    for (const char* good : {"IL", "ON", "NY"}) EXPECT_TRUE(is_state_code(good)) << good;
    for (const char* bad : {"", "I", "ILL", "ILLINOIS", "NEW YORK", "il", "/E", "I1"})
        EXPECT_FALSE(is_state_code(bad)) << bad;
}

TEST(SendLine, SendLineCarriesTheDestinationAndTheRoute) {
    EXPECT_EQ(send_line("62701-1234", "IL"), "ST 62701 @ NTSIL");
    EXPECT_EQ(send_line("K1A0B1", "ON"), "ST K1A0B1 @ NTSON");
}

// The first three characters decide, in either case, and what follows does not matter. A leading
// blank or letter makes the line ordinary text.
TEST(SendLine, LinesThatABbsTakesAsCommands) {
    for (const char* command : {"/EX", "/ex", "/Ex MORE", "/AB", "/abort"}) EXPECT_TRUE(is_bbs_command(command));
    for (const char* text : {"", " /EX", "/E", "EX", "A/EX", "/ABC"}) {
        // /ABC is the one entry in this list that counts as a command, because it begins with /AB.
        EXPECT_EQ(is_bbs_command(text), std::string(text) == "/ABC") << text;
    }
}

} // namespace
} // namespace velmora::traffic
