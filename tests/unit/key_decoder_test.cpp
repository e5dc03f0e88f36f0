// SPDX-License-Identifier: GPL-3.0-or-later
// The key decoder: control bytes, code page 437, and escape sequences in both
// cursor modes, fed whole, split, cut short or followed by the wait running out.
#include "console/key_decoder.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace velmora::console {

// Scripts code points into a key decoder and compares the keys that come out. The table-driven
// test builds a fresh decoder for each case, feeds one element at a time and drains the ready keys
// before the next, so order counts as well as kind. A marker value in the script runs the
// decoder's timeout instead of being fed. Two further tests drive the decoder by hand to look at
// the states between keys.
void PrintTo(const Key& key, std::ostream* out) {
    *out << "Key{kind " << static_cast<int>(key.kind) << ", ch 0x" << std::hex << int{key.ch} << std::dec << "}";
}

namespace {

using Kind = Key::Kind;

/// What reaches the decoder: code points, and `timeout` where the wait runs out.
constexpr char32_t timeout = 0xFFFFFFFF;

struct DecodeCase {
    const char* name;
    std::u32string input;
    std::vector<Key> keys;
};

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, GivesTheKeysInOrder) {
    int refusals = 0;
    KeyDecoder decoder([&] { ++refusals; });
    std::vector<Key> got;
    for (char32_t c : GetParam().input) {
        if (c == timeout) {
            // A script may hold a timeout only where a wait is pending; otherwise the case ends
            // here, since the keys after it would prove nothing.
            ASSERT_TRUE(decoder.wait()) << "a timeout where the decoder waits for nothing";
            decoder.time_out();
        } else {
            decoder.feed(c);
        }
        while (auto key = decoder.next()) got.push_back(*key);
    }
    EXPECT_EQ(got, GetParam().keys);
    EXPECT_FALSE(decoder.wait()) << "still inside a sequence";
    // The expected count hangs on the case's name, so renaming EuroSignIsRefused would make it 0.
    // The refused character still yields a key, `other`.
    EXPECT_EQ(refusals, std::string_view(GetParam().name) == "EuroSignIsRefused" ? 1 : 0);
}

const Key left{Kind::left}, right{Kind::right}, home{Kind::home}, end{Kind::end}, del{Kind::erase_right},
    escape{Kind::escape}, other{Kind::other}, enter{Kind::enter};
Key ch(char c) { return Key::character(static_cast<std::uint8_t>(c)); }

// When the wait runs out, ESC O comes out as escape and 'O', but a control byte or new ESC that
// cuts a sequence turns the begun part into one `other`. Literals are split after the timeout
// value because a hex escape takes every hex digit that follows: a joined 'C' or 'A' would be
// swallowed.
INSTANTIATE_TEST_SUITE_P(
    KeyDecoder, Decoding,
    ::testing::Values(
        DecodeCase{"ControlBytes", U"\r\n\x08\x7f\x03\x01", {enter, enter, {Kind::backspace}, {Kind::backspace}, {Kind::interrupt}, ch('\x01')}},
        DecodeCase{"Cp437Letters", U"A\u00c9\u2591", {ch('A'), Key::character(0x90), Key::character(0xB0)}},
        DecodeCase{"EuroSignIsRefused", U"\u20acB", {other, ch('B')}},
        DecodeCase{"NormalCursorMode", U"\x1b[D\x1b[C\x1b[H\x1b[F", {left, right, home, end}},
        DecodeCase{"ApplicationCursorMode", U"\x1bOD\x1bOC\x1bOH\x1bOF\x1bOM", {left, right, home, end, enter}},
        DecodeCase{"VtHomeEndDelete", U"\x1b[1~\x1b[7~\x1b[4~\x1b[8~\x1b[3~", {home, home, end, end, del}},
        DecodeCase{"ModifiersKeepTheKey", U"\x1b[1;5D\x1b[3;2~", {left, del}},
        DecodeCase{"OtherSequencesAreOneKey", U"\x1b[A\x1bOP\x1b[15~\x1b[200~X", {other, other, other, other, ch('X')}},
        DecodeCase{"LoneEscapeAfterTheWait", U"AB\x1b" "\xFFFFFFFF" "C", {ch('A'), ch('B'), escape, ch('C')}},
        DecodeCase{"EscapeThenALetter", U"\x1bX", {escape, ch('X')}},
        DecodeCase{"TwoEscapes", U"\x1b\x1b[D", {escape, left}},
        DecodeCase{"EscapeThenOTypedLater", U"\x1bO" "\xFFFFFFFF" "AK", {escape, ch('O'), ch('A'), ch('K')}},
        DecodeCase{"EscapeThenBracketTypedLater", U"\x1b[1" "\xFFFFFFFF", {escape, ch('['), ch('1')}},
        DecodeCase{"SequenceCutByAControlByte", U"\x1b[1\x03", {other, {Kind::interrupt}}},
        DecodeCase{"SequenceCutByEscape", U"\x1b[\x1b[D", {other, left}},
        DecodeCase{"OverlongSequenceIsSwallowed", U"\x1b[11111111111111111111111111111111~Z", {other, ch('Z')}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, WaitsLongerInsideASequenceThanAfterAnEscape) {
    KeyDecoder decoder;
    EXPECT_FALSE(decoder.wait());
    decoder.feed(0x1B);
    EXPECT_EQ(decoder.wait(), KeyDecoder::escape_wait);
    decoder.feed('[');
    EXPECT_EQ(decoder.wait(), KeyDecoder::sequence_wait);
    decoder.feed('3');
    EXPECT_FALSE(decoder.next()) << "a key before the sequence is complete";
    decoder.feed('~');
    EXPECT_EQ(decoder.next(), del);
    EXPECT_FALSE(decoder.wait());
}

// With ESC [ still held, 'D' would complete the left arrow; its arrival as a plain letter shows
// that the begun sequence is gone along with the queued A and B.
TEST(KeyDecoder, ClearDropsKeysAndTheSequenceBegun) {
    KeyDecoder decoder;
    for (char32_t c : std::u32string_view(U"AB\x1b[")) decoder.feed(c);
    decoder.clear();
    EXPECT_FALSE(decoder.next());
    EXPECT_FALSE(decoder.wait());
    decoder.feed('D');
    EXPECT_EQ(decoder.next(), ch('D'));
}

} // namespace
} // namespace velmora::console
