// SPDX-License-Identifier: GPL-3.0-or-later
// Code page 437: the glyph of every byte, the way back from Unicode, UTF-8 and
// the ASCII stand-ins.
#include "console/cp437.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmora::console {
namespace {

// Checks the code page tables in both directions and in the two output forms, UTF-8 and plain
// ASCII. Most tests walk a whole range of bytes or code points, and the literal tables pin chosen
// values, so that a fault shared by a mapping and its inverse cannot hide. The range helper takes
// both ends as inclusive. Byte 0x00 is the exception that runs through the tests: it shows as a
// blank, so it cannot map back to itself.
std::string all_bytes(int first, int last) {
    std::string bytes;
    for (int b = first; b <= last; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
}

// The range is cut where the rule changes: 0x00 is a blank, 0x01 to 0x1F are pictures, 0x20 to
// 0x7E stay as they are, and 0x7F is a picture again. The literals must be compiled as UTF-8 for
// the comparison to hold.
TEST(Cp437, EveryByteShowsItsGlyphInUtf8) {
    // Written out glyph by glyph, as the code page's charts show them.
    const std::string control_glyphs = "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
    // Four rows of 32 glyphs, for 0x80 to 0xFF in order. The last is a no-break space, written as
    // an escape because it would look like an ordinary blank.
    const std::string upper_half =
        "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
        "áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
        "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
        "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
    EXPECT_EQ(cp437::to_utf8(all_bytes(0x00, 0x00)), " ");
    EXPECT_EQ(cp437::to_utf8(all_bytes(0x01, 0x1F)), control_glyphs);
    EXPECT_EQ(cp437::to_utf8(all_bytes(0x20, 0x7E)), all_bytes(0x20, 0x7E));
    EXPECT_EQ(cp437::to_utf8(all_bytes(0x7F, 0x7F)), "⌂");
    EXPECT_EQ(cp437::to_utf8(all_bytes(0x80, 0xFF)), upper_half);
}

// Spelled out in bytes, so this holds whatever the source encoding: 0xB0 is U+2591, which UTF-8
// writes as E2 96 91.
TEST(Cp437, ShadesAndALineInUtf8) {
    EXPECT_EQ(cp437::to_utf8("\xB0\xB1\xB2\xB3"), "\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x94\x82");
    EXPECT_EQ(cp437::to_utf8(""), "");
}

TEST(Cp437, KnownGlyphs) {
    const struct {
        std::uint8_t byte;
        char32_t unicode;
    } cases[] = {
        {0x00, U' '},      {0x01, U'\u263A'}, {0x1A, U'\u2192'}, {0x20, U' '},      {0x41, U'A'},
        {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0xB0, U'\u2591'}, {0xB1, U'\u2592'}, {0xB2, U'\u2593'},
        {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xDA, U'\u250C'}, {0xDB, U'\u2588'},
        {0xE1, U'\u00DF'}, {0xE3, U'\u03C0'}, {0xFF, U'\u00A0'},
    };
    // Both sides are widened to plain integers so that a failure prints numbers; a std::uint8_t
    // would print as a character.
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<std::uint32_t>(cp437::to_unicode(c.byte)), static_cast<std::uint32_t>(c.unicode))
            << "byte " << int{c.byte};
}

TEST(Cp437, EveryGlyphMapsBackToItsByte) {
    // The counter is an int because an 8-bit one would wrap from 0xFF to 0 and never end the loop.
    // It starts at 0x01, as 0x00 has no glyph of its own.
    for (int b = 0x01; b <= 0xFF; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        EXPECT_EQ(cp437::from_unicode(cp437::to_unicode(byte)), std::optional<std::uint8_t>(byte)) << "byte " << b;
    }
    // 0x00 shows as a blank, and a blank is 0x20.
    EXPECT_EQ(cp437::from_unicode(cp437::to_unicode(0x00)), std::optional<std::uint8_t>(0x20));
}

// insert reports false in second when the glyph is already in the set, which names the later byte
// of a clashing pair. Without this uniqueness the way back would be ambiguous.
TEST(Cp437, NoTwoBytesShareAGlyphButTheTwoBlanks) {
    std::set<char32_t> seen;
    for (int b = 0x01; b <= 0xFF; ++b)
        EXPECT_TRUE(seen.insert(cp437::to_unicode(static_cast<std::uint8_t>(b))).second) << "byte " << b;
}

// A picture byte is reached through its glyph, not through the control code of the same number:
// U+263A gives 0x01, but U+0001 gives nothing. Likewise U+007F has no byte, although 0x7F does
// have a glyph.
TEST(Cp437, ControlCodePointsAndMissingCharactersHaveNoByte) {
    for (char32_t c = 0; c < 0x20; ++c) EXPECT_EQ(cp437::from_unicode(c), std::nullopt) << "U+" << std::hex << +c;
    for (char32_t c : {U'\u007F', U'\u0080', U'\u009F', U'\u00C0', U'\u20AC', U'\u2603', U'\uFFFD', U'\U0001F600'})
        EXPECT_EQ(cp437::from_unicode(c), std::nullopt) << "U+" << std::hex << static_cast<std::uint32_t>(c);
}

TEST(Cp437, PrintableAsciiIsItself) {
    for (char32_t c = 0x20; c <= 0x7E; ++c) {
        EXPECT_EQ(cp437::from_unicode(c), std::optional<std::uint8_t>(static_cast<std::uint8_t>(c)));
        EXPECT_EQ(cp437::to_ascii(static_cast<std::uint8_t>(c)), static_cast<char>(c));
    }
}

// Both bounds are needed: where char is signed, a result of 0x80 or more would be negative and
// pass the upper one.
TEST(Cp437, AsciiStandInsArePrintable) {
    for (int b = 0; b <= 0xFF; ++b) {
        const char c = cp437::to_ascii(static_cast<std::uint8_t>(b));
        EXPECT_GE(c, 0x20) << "byte " << b;
        EXPECT_LE(c, 0x7E) << "byte " << b;
    }
}

TEST(Cp437, AsciiStandInsLookLikeTheGlyphs) {
    // The strings are std::string so that the row with a zero byte keeps its full length; a C
    // string would end there.
    const struct {
        std::string bytes;
        std::string ascii;
    } cases[] = {
        // the work screen's title line
        {std::string(14, ' ') + "\xB0\xB1\xB2\xB3" + std::string(8, ' ') + "Velmora" + std::string(20, ' ') +
             "\xB3\xB2\xB1\xB0",
         std::string(14, ' ') + ".:#|" + std::string(8, ' ') + "Velmora" + std::string(20, ' ') + "|#:."},
        {"\xDA\xC4\xC2\xC4\xBF", "+-+-+"},
        {"\xB3 \xB3 \xB3", "| | |"},
        {"\xC3\xC4\xC5\xC4\xB4", "+-+-+"},
        {"\xC0\xC4\xC1\xC4\xD9", "+-+-+"},
        {"\xC9\xCD\xCB\xCD\xBB", "+-+-+"},
        {"\xBA \xBA \xBA", "| | |"},
        {"\xC8\xCD\xCA\xCD\xBC", "+-+-+"},
        {"\x80\x81\x82\x8E\x90\x99\x9A\xA4\xA5", "CueAEOUnN"},
        {std::string(1, '\0') + "\xFF", "  "},
    };
    // Each byte gives exactly one character, so columns stay aligned. Single and double frames
    // come out alike, with + for corners and joints.
    for (const auto& c : cases) {
        std::string ascii;
        for (char b : c.bytes) ascii.push_back(cp437::to_ascii(static_cast<std::uint8_t>(b)));
        EXPECT_EQ(ascii, c.ascii);
    }
}

} // namespace
} // namespace velmora::console
