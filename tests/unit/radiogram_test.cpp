// SPDX-License-Identifier: GPL-3.0-or-later
// The block layout of a message in traffic.out, compared byte for byte.
#include "traffic/radiogram.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::traffic {
namespace {

// Builds the sample message that each case starts from. It comes back by value, so a case can
// alter its own copy. The check is set by hand to match the text: HAPPY BIRTHDAY FROM ALL OF US is
// six words.
Radiogram example() {
    Radiogram r;
    r.number = 12;
    r.precedence = std::string("R"); // assigning the literal draws a false -Wrestrict from GCC 12 -O3
    r.handling = "HXG";
    r.to_name = "JOHN DOE";
    r.to_address = "123 MAIN ST";
    r.to_city = "SPRINGFIELD";
    r.to_state = "IL";
    r.to_zip = "62701";
    r.to_phone = "217-555-0100";
    r.text.add("HAPPY BIRTHDAY FROM ALL OF US");
    r.check = 6;
    r.signature = "JANE";
    return r;
}

const StationDetails station{"N0CALL", "ANYTOWN IL", "FEB 07"};

// One row of a block test: change edits a fresh example before it is laid out, and fixture is the
// path of the expected bytes. The name becomes part of the test's name, so it must be unique in
// its suite and hold only letters, digits and underscores.
struct BlockCase {
    const char* name;
    std::function<void(Radiogram&)> change;
    const char* fixture;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would show the
// parameter as raw bytes.
void PrintTo(const BlockCase& c, std::ostream* out) { *out << c.name; }

class BlockLayoutTest : public ::testing::TestWithParam<BlockCase> {};

// The fixtures end with the empty line after the signature; a message without
// notes goes straight on to "/EX".
TEST_P(BlockLayoutTest, WithoutNotesTheFixtureThenEx) {
    Radiogram r = example();
    GetParam().change(r);
    EXPECT_EQ(message_block(r, station), testing::fixture(GetParam().fixture) + "/EX\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Radiogram, BlockLayoutTest,
    ::testing::Values(
        BlockCase{"example", [](Radiogram&) {}, "radiogram/example.txt"},
        BlockCase{"arl_marker_after_the_call", [](Radiogram& r) { r.arl = true; },
                  "radiogram/arl.txt"},
        BlockCase{"empty_handling_doubles_the_blank", [](Radiogram& r) { r.handling.clear(); },
                  "radiogram/no_handling.txt"},
        BlockCase{"negative_number_right_after_nr", [](Radiogram& r) { r.number = -5; },
                  "radiogram/negative_number.txt"},
        BlockCase{"no_text_has_a_check_of_zero",
                  [](Radiogram& r) {
                      // Text and check are separate fields, so both have to change for the message
                      // to agree with itself.
                      r.text.clear();
                      r.check = 0;
                  },
                  "radiogram/no_text.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same blocks as the whole program writes them, from the dialogue's fixtures.
class NotesBlockTest : public ::testing::TestWithParam<BlockCase> {};

// Nothing is appended to the fixture here, unlike in the test above: these files already hold the
// closing line. The text is cut to two words, so the check goes down to 2 with it.
TEST_P(NotesBlockTest, NotesGoBetweenTheSignatureAndEx) {
    Radiogram r = example();
    r.text.clear();
    r.text.add("HAPPY BIRTHDAY");
    r.check = 2;
    GetParam().change(r);
    EXPECT_EQ(message_block(r, station), testing::fixture(GetParam().fixture));
}

// Notes can be absent, present with no lines, or present with lines; emplace() makes the middle
// state, which has its own fixture.
INSTANTIATE_TEST_SUITE_P(
    Radiogram, NotesBlockTest,
    ::testing::Values(
        BlockCase{"no_notes", [](Radiogram&) {}, "dialogue/one_message.out"},
        BlockCase{"two_note_lines",
                  [](Radiogram& r) { r.notes = std::vector<std::string>{"CALL BEFORE DELIVERY", "THANKS"}; },
                  "dialogue/notes.out"},
        BlockCase{"notes_attached_but_empty", [](Radiogram& r) { r.notes.emplace(); }, "dialogue/notes_empty.out"},
        BlockCase{"blank_note_line_kept_as_typed",
                  [](Radiogram& r) { r.notes = std::vector<std::string>{"   ", "MORE"}; },
                  "dialogue/notes_blank_line.out"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::traffic
