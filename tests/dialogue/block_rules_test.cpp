// SPDX-License-Identifier: GPL-3.0-or-later
// The answers that make a block's send line and preamble, held to what a packet
// BBS takes: the state and ZIP code are asked until they are well formed, a ZIP+4
// is sent to its first five digits while the address keeps it, and E is written
// EMERGENCY. Each case ends in the bytes of traffic.out.
#include "compose/driver.hpp"

#include "support/message_keys.hpp"
#include "support/scripted_terminal.hpp"
#include "support/station_folder.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace velmora::compose {
namespace {

using testing::fixture;
using testing::screen_rows;
using testing::StationFolder;
using testing::farewell_key;
using testing::february_7;
using testing::Message;
using testing::station_keys;

// Shared by the plain message and by the cases where a refused answer is followed by a good one.
// Anything a refused answer left behind in the block would make the bytes differ from this file.
const char* const one_message = "dialogue/one_message.out";
// Used by both suites, so the block test and the screen test hold 62701-1234 to the same result.
const char* const zip_plus_four = "dialogue/zip_plus_four.out";

struct BlockCase {
    const char* name;
    std::string keys;    // after the station questions
    const char* traffic; // fixture
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BlockCase. A failure then prints the case's name instead of the raw bytes of the struct.
void PrintTo(const BlockCase& c, std::ostream* out) { *out << c.name; }

class AnswerBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(AnswerBlockTest, SendLineAndPreambleMatchTheFixture) {
    const BlockCase& c = GetParam();
    StationFolder folder;
    // One string feeds the whole run in the order of the questions: the station's, those of one or
    // more messages, then the farewell. One answer too many or too few shifts the later ones to
    // the wrong questions.
    auto result = folder.run(station_keys() + c.keys + farewell_key);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(folder.read("traffic.out"), fixture(c.traffic));
}

// Fields left out keep Message's defaults. The code is typed without its blank because K1A 0B1 is
// refused, as AddressRowTest shows.
const Message canadian{
    .address = "24 SUSSEX DR", .city = "OTTAWA", .state = "ON", .zip = "K1A0B1", .phone = "613-555-0100"};

/// The blocks of tests/fixtures/bbs/composer_blocks.out, which the sender's tests upload to a real BBS.
std::string composer_blocks_keys() {
    // The Y in another makes the dialogue go on to the next message, whose keys follow directly in
    // the string.
    const Message springfield{
        .zip = "62701-1234", .text = "HAPPY BIRTHDAY FROM ALL OF US\n\n", .another = "Y"};
    const Message ottawa{.precedence = "W",
                         .handling = "",
                         .name = "MARY ROE",
                         .address = "24 SUSSEX DR",
                         .city = "OTTAWA",
                         .state = "ON",
                         .zip = "K1A0B1",
                         .phone = "613-555-0100",
                         .text = "ARRIVED SAFELY LOVE TO ALL\n\n",
                         .signature = "BOB",
                         .another = "Y"};
    // Leaves another at its default, which ends the series. Each answer is followed by an Enter,
    // and after the note's own last newline that Enter is the empty line that ends the notes.
    const Message emergency{.precedence = "E",
                            .handling = "HXA",
                            .name = "CITY HALL",
                            .address = "800 E MONROE ST",
                            .phone = "217-555-0199",
                            .text = "SHELTER OPEN AT ARMORY NEEDS COTS\n\n",
                            .signature = "N0CALL EC",
                            .note = "Y\nCALL BEFORE DELIVERY\n"};
    // The fixture holds all three blocks in one file, so they must be typed in its order.
    return springfield.keys() + ottawa.keys() + emergency.keys();
}

// E and EMERGENCY are held to one fixture, so the short form must give exactly the bytes of the
// typed word, while a lowercase e has a fixture of its own. The lambda makes each case's name part
// of the test's name, so names must be unique and keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Blocks, AnswerBlockTest,
    ::testing::Values(
        BlockCase{"zip_plus_four_sends_to_five_digits", Message{.zip = "62701-1234"}.keys(), zip_plus_four},
        BlockCase{"canadian_code_without_its_blank", canadian.keys(), "dialogue/canadian_code.out"},
        BlockCase{"precedence_e_written_emergency", Message{.precedence = "E"}.keys(),
                  "dialogue/emergency.out"},
        BlockCase{"precedence_emergency_as_typed", Message{.precedence = "EMERGENCY"}.keys(),
                  "dialogue/emergency.out"},
        BlockCase{"precedence_r_as_typed", Message{.precedence = "R"}.keys(), one_message},
        BlockCase{"precedence_lowercase_e_as_typed", Message{.precedence = "e"}.keys(),
                  "dialogue/precedence_lowercase_e.out"},
        BlockCase{"composer_blocks_for_the_bbs", composer_blocks_keys(), "bbs/composer_blocks.out"}),
    [](const auto& info) { return std::string(info.param.name); });

struct AddressRowCase {
    const char* name;
    std::string state; // keys, refused answers included; Enter follows
    // Built like state: a refused 62701-12 is given as that answer, a newline and 62701, and the
    // test adds the last Enter.
    std::string zip;
    // Blank rows are written out too, since the comparison runs to row 19. The case with both
    // answers refused needs all six rows and has its phone prompt on the last.
    std::string rows;    // 14 to 19, at the phone prompt
    const char* traffic; // fixture
};

void PrintTo(const AddressRowCase& c, std::ostream* out) { *out << c.name; }

class AddressRowTest : public ::testing::TestWithParam<AddressRowCase> {};

TEST_P(AddressRowTest, RefusedAnswerAskedAgainBelowItsReason) {
    const AddressRowCase& c = GetParam();
    StationFolder folder;
    const Message message{.state = c.state, .zip = c.zip};
    auto result = folder.run(station_keys() + message.keys() + farewell_key);
    // The screen is found by counting keys: entry to_phone.size() is the one shown while the first
    // key of the phone number is awaited. The answers spelled out here must be as long as
    // Message's defaults, or the screen would be taken at another question.
    const std::string to_phone =
        station_keys() + "\nR\nHXG\nJOHN DOE\n123 MAIN ST\nSPRINGFIELD\n" + c.state + "\n" + c.zip + "\n";
    EXPECT_EQ(screen_rows(result.log->at_wait.at(to_phone.size()), 10, 19),
              "10|  This traffic is for (First and last NAME)? JOHN DOE\n"
              "11|\n"
              "12|                   Address? 123 MAIN ST\n"
              "13|\n" +
                  c.rows);
    // The screen shows refused and accepted answers alike; only the block proves which one was
    // kept.
    EXPECT_EQ(folder.read("traffic.out"), fixture(c.traffic));
}

const std::string state_reason = "The state must be its two-letter code in capitals, such as IL";
const std::string zip_reason = "The ZIP code must be 5 digits, ZIP+4 (62701-1234) or Canadian (K1A0B1)";

// Row 16 begins with the state question, not the city, because an accepted city is not asked
// again. For ILL the keys are ILL, Enter, IL, and row 14 ends in "State? ILL". An empty answer
// leaves a bare "State?", as rows are compared without a blank at their end.
AddressRowCase state_refused(const char* name, const std::string& answer) {
    return {name, answer + "\nIL", "62701",
            "14|City? SPRINGFIELD  State?" + (answer.empty() ? "" : " " + answer) + "\n" + "15|" +
                state_reason + "\n16|  State? IL  Zipcode? 62701\n17|Phone ?\n18|\n19|\n",
            one_message};
}

// The state on row 14 was already accepted, so row 16 asks for the ZIP code alone.
AddressRowCase zip_refused(const char* name, const std::string& answer) {
    return {name, "IL", answer + "\n62701",
            "14|City? SPRINGFIELD  State? IL  Zipcode?" + (answer.empty() ? "" : " " + answer) + "\n" + "15|" +
                zip_reason + "\n16|  Zipcode? 62701\n17|Phone ?\n18|\n19|\n",
            one_message};
}

// A state of /EX is expected to get the state's own reason, the same as any other malformed state.
// When both answers are refused, each takes a reason row and a new prompt row, which moves the
// phone prompt from row 15 to row 19.
INSTANTIATE_TEST_SUITE_P(
    Form, AddressRowTest,
    ::testing::Values(
        AddressRowCase{"accepted_on_one_row", "IL", "62701",
                       "14|City? SPRINGFIELD  State? IL  Zipcode? 62701\n15|Phone ?\n16|\n17|\n18|\n19|\n",
                       one_message},
        AddressRowCase{"zip_plus_four_shown_as_typed", "IL", "62701-1234",
                       "14|City? SPRINGFIELD  State? IL  Zipcode? 62701-1234\n15|Phone ?\n16|\n17|\n18|\n19|\n",
                       zip_plus_four},
        state_refused("state_empty", ""), state_refused("state_three_letters", "ILL"),
        state_refused("state_spelled_out", "ILLINOIS"), state_refused("state_with_a_blank", "NEW YORK"),
        state_refused("state_lowercase", "il"), state_refused("state_bbs_command", "/EX"),
        zip_refused("zip_empty", ""), zip_refused("zip_with_a_blank", "627 01"),
        zip_refused("zip_seven_digits", "6270123"), zip_refused("zip_plus_two", "62701-12"),
        zip_refused("canadian_code_with_its_blank", "K1A 0B1"),
        AddressRowCase{"state_and_zip_refused_in_turn", "ILL\nIL", "627 01\n62701",
                       "14|City? SPRINGFIELD  State? ILL\n"
                       "15|" + state_reason + "\n"
                       "16|  State? IL  Zipcode? 627 01\n"
                       "17|" + zip_reason + "\n"
                       "18|  Zipcode? 62701\n"
                       "19|Phone ?\n",
                       one_message},
        // A comma is refused by the field rules, with the same layout.
        AddressRowCase{"state_with_a_comma_redo_from_start", "I,L\nIL", "62701",
                       "14|City? SPRINGFIELD  State? I,L\n15|Redo from start\n16|  State? IL  Zipcode? 62701\n"
                       "17|Phone ?\n18|\n19|\n",
                       one_message}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::compose
