// SPDX-License-Identifier: GPL-3.0-or-later
// Code page 437: one table of every byte's glyph and its ASCII stand-in, and the
// conversions built on it.
#include "console/cp437.hpp"

#include <algorithm>
#include <array>

namespace velmora::console::cp437 {

namespace {

struct Glyph {
    char32_t unicode;
    char ascii; // what a terminal without UTF-8 shows instead
};

constexpr std::array<Glyph, 256> glyphs{{
    {0x0020, ' '}, // 00 null, shown blank
    {0x263A, '?'}, // 01 white smiling face
    {0x263B, '?'}, // 02 black smiling face
    {0x2665, '?'}, // 03 black heart suit
    {0x2666, '?'}, // 04 black diamond suit
    {0x2663, '?'}, // 05 black club suit
    {0x2660, '?'}, // 06 black spade suit
    {0x2022, '*'}, // 07 bullet
    {0x25D8, '?'}, // 08 inverse bullet
    {0x25CB, 'o'}, // 09 white circle
    {0x25D9, 'o'}, // 0A inverse white circle
    {0x2642, '?'}, // 0B male sign
    {0x2640, '?'}, // 0C female sign
    {0x266A, '?'}, // 0D eighth note
    {0x266B, '?'}, // 0E beamed eighth notes
    {0x263C, '*'}, // 0F white sun with rays
    {0x25BA, '>'}, // 10 black right-pointing pointer
    {0x25C4, '<'}, // 11 black left-pointing pointer
    {0x2195, '|'}, // 12 up down arrow
    {0x203C, '!'}, // 13 double exclamation mark
    {0x00B6, '?'}, // 14 pilcrow sign
    {0x00A7, '?'}, // 15 section sign
    {0x25AC, '-'}, // 16 black rectangle
    {0x21A8, '|'}, // 17 up down arrow with base
    {0x2191, '^'}, // 18 upwards arrow
    {0x2193, 'v'}, // 19 downwards arrow
    {0x2192, '>'}, // 1A rightwards arrow
    {0x2190, '<'}, // 1B leftwards arrow
    {0x221F, '+'}, // 1C right angle
    {0x2194, '-'}, // 1D left right arrow
    {0x25B2, '^'}, // 1E black up-pointing triangle
    {0x25BC, 'v'}, // 1F black down-pointing triangle
    {0x0020, ' '}, // 20 space
    {0x0021, '!'}, // 21 exclamation mark
    {0x0022, '"'}, // 22 quotation mark
    {0x0023, '#'}, // 23 number sign
    {0x0024, '$'}, // 24 dollar sign
    {0x0025, '%'}, // 25 percent sign
    {0x0026, '&'}, // 26 ampersand
    {0x0027, '\''}, // 27 apostrophe
    {0x0028, '('}, // 28 left parenthesis
    {0x0029, ')'}, // 29 right parenthesis
    {0x002A, '*'}, // 2A asterisk
    {0x002B, '+'}, // 2B plus sign
    {0x002C, ','}, // 2C comma
    {0x002D, '-'}, // 2D hyphen-minus
    {0x002E, '.'}, // 2E full stop
    {0x002F, '/'}, // 2F solidus
    {0x0030, '0'}, // 30 digit zero
    {0x0031, '1'}, // 31 digit one
    {0x0032, '2'}, // 32 digit two
    {0x0033, '3'}, // 33 digit three
    {0x0034, '4'}, // 34 digit four
    {0x0035, '5'}, // 35 digit five
    {0x0036, '6'}, // 36 digit six
    {0x0037, '7'}, // 37 digit seven
    {0x0038, '8'}, // 38 digit eight
    {0x0039, '9'}, // 39 digit nine
    {0x003A, ':'}, // 3A colon
    {0x003B, ';'}, // 3B semicolon
    {0x003C, '<'}, // 3C less-than sign
    {0x003D, '='}, // 3D equals sign
    {0x003E, '>'}, // 3E greater-than sign
    {0x003F, '?'}, // 3F question mark
    {0x0040, '@'}, // 40 commercial at
    {0x0041, 'A'}, // 41 latin capital letter a
    {0x0042, 'B'}, // 42 latin capital letter b
    {0x0043, 'C'}, // 43 latin capital letter c
    {0x0044, 'D'}, // 44 latin capital letter d
    {0x0045, 'E'}, // 45 latin capital letter e
    {0x0046, 'F'}, // 46 latin capital letter f
    {0x0047, 'G'}, // 47 latin capital letter g
    {0x0048, 'H'}, // 48 latin capital letter h
    {0x0049, 'I'}, // 49 latin capital letter i
    {0x004A, 'J'}, // 4A latin capital letter j
    {0x004B, 'K'}, // 4B latin capital letter k
    {0x004C, 'L'}, // 4C latin capital letter l
    {0x004D, 'M'}, // 4D latin capital letter m
    {0x004E, 'N'}, // 4E latin capital letter n
    {0x004F, 'O'}, // 4F latin capital letter o
    {0x0050, 'P'}, // 50 latin capital letter p
    {0x0051, 'Q'}, // 51 latin capital letter q
    {0x0052, 'R'}, // 52 latin capital letter r
    {0x0053, 'S'}, // 53 latin capital letter s
    {0x0054, 'T'}, // 54 latin capital letter t
    {0x0055, 'U'}, // 55 latin capital letter u
    {0x0056, 'V'}, // 56 latin capital letter v
    {0x0057, 'W'}, // 57 latin capital letter w
    {0x0058, 'X'}, // 58 latin capital letter x
    {0x0059, 'Y'}, // 59 latin capital letter y
    {0x005A, 'Z'}, // 5A latin capital letter z
    {0x005B, '['}, // 5B left square bracket
    {0x005C, '\\'}, // 5C reverse solidus
    {0x005D, ']'}, // 5D right square bracket
    {0x005E, '^'}, // 5E circumflex accent
    {0x005F, '_'}, // 5F low line
    {0x0060, '`'}, // 60 grave accent
    {0x0061, 'a'}, // 61 latin small letter a
    {0x0062, 'b'}, // 62 latin small letter b
    {0x0063, 'c'}, // 63 latin small letter c
    {0x0064, 'd'}, // 64 latin small letter d
    {0x0065, 'e'}, // 65 latin small letter e
    {0x0066, 'f'}, // 66 latin small letter f
    {0x0067, 'g'}, // 67 latin small letter g
    {0x0068, 'h'}, // 68 latin small letter h
    {0x0069, 'i'}, // 69 latin small letter i
    {0x006A, 'j'}, // 6A latin small letter j
    {0x006B, 'k'}, // 6B latin small letter k
    {0x006C, 'l'}, // 6C latin small letter l
    {0x006D, 'm'}, // 6D latin small letter m
    {0x006E, 'n'}, // 6E latin small letter n
    {0x006F, 'o'}, // 6F latin small letter o
    {0x0070, 'p'}, // 70 latin small letter p
    {0x0071, 'q'}, // 71 latin small letter q
    {0x0072, 'r'}, // 72 latin small letter r
    {0x0073, 's'}, // 73 latin small letter s
    {0x0074, 't'}, // 74 latin small letter t
    {0x0075, 'u'}, // 75 latin small letter u
    {0x0076, 'v'}, // 76 latin small letter v
    {0x0077, 'w'}, // 77 latin small letter w
    {0x0078, 'x'}, // 78 latin small letter x
    {0x0079, 'y'}, // 79 latin small letter y
    {0x007A, 'z'}, // 7A latin small letter z
    {0x007B, '{'}, // 7B left curly bracket
    {0x007C, '|'}, // 7C vertical line
    {0x007D, '}'}, // 7D right curly bracket
    {0x007E, '~'}, // 7E tilde
    {0x2302, '?'}, // 7F house
    {0x00C7, 'C'}, // 80 latin capital letter c with cedilla
    {0x00FC, 'u'}, // 81 latin small letter u with diaeresis
    {0x00E9, 'e'}, // 82 latin small letter e with acute
    {0x00E2, 'a'}, // 83 latin small letter a with circumflex
    {0x00E4, 'a'}, // 84 latin small letter a with diaeresis
    {0x00E0, 'a'}, // 85 latin small letter a with grave
    {0x00E5, 'a'}, // 86 latin small letter a with ring above
    {0x00E7, 'c'}, // 87 latin small letter c with cedilla
    {0x00EA, 'e'}, // 88 latin small letter e with circumflex
    {0x00EB, 'e'}, // 89 latin small letter e with diaeresis
    {0x00E8, 'e'}, // 8A latin small letter e with grave
    {0x00EF, 'i'}, // 8B latin small letter i with diaeresis
    {0x00EE, 'i'}, // 8C latin small letter i with circumflex
    {0x00EC, 'i'}, // 8D latin small letter i with grave
    {0x00C4, 'A'}, // 8E latin capital letter a with diaeresis
    {0x00C5, 'A'}, // 8F latin capital letter a with ring above
    {0x00C9, 'E'}, // 90 latin capital letter e with acute
    {0x00E6, 'a'}, // 91 latin small letter ae
    {0x00C6, 'A'}, // 92 latin capital letter ae
    {0x00F4, 'o'}, // 93 latin small letter o with circumflex
    {0x00F6, 'o'}, // 94 latin small letter o with diaeresis
    {0x00F2, 'o'}, // 95 latin small letter o with grave
    {0x00FB, 'u'}, // 96 latin small letter u with circumflex
    {0x00F9, 'u'}, // 97 latin small letter u with grave
    {0x00FF, 'y'}, // 98 latin small letter y with diaeresis
    {0x00D6, 'O'}, // 99 latin capital letter o with diaeresis
    {0x00DC, 'U'}, // 9A latin capital letter u with diaeresis
    {0x00A2, 'c'}, // 9B cent sign
    {0x00A3, 'L'}, // 9C pound sign
    {0x00A5, 'Y'}, // 9D yen sign
    {0x20A7, 'P'}, // 9E peseta sign
    {0x0192, 'f'}, // 9F latin small letter f with hook
    {0x00E1, 'a'}, // A0 latin small letter a with acute
    {0x00ED, 'i'}, // A1 latin small letter i with acute
    {0x00F3, 'o'}, // A2 latin small letter o with acute
    {0x00FA, 'u'}, // A3 latin small letter u with acute
    {0x00F1, 'n'}, // A4 latin small letter n with tilde
    {0x00D1, 'N'}, // A5 latin capital letter n with tilde
    {0x00AA, 'a'}, // A6 feminine ordinal indicator
    {0x00BA, 'o'}, // A7 masculine ordinal indicator
    {0x00BF, '?'}, // A8 inverted question mark
    {0x2310, '-'}, // A9 reversed not sign
    {0x00AC, '-'}, // AA not sign
    {0x00BD, '?'}, // AB vulgar fraction one half
    {0x00BC, '?'}, // AC vulgar fraction one quarter
    {0x00A1, '!'}, // AD inverted exclamation mark
    {0x00AB, '<'}, // AE left-pointing double angle quotation mark
    {0x00BB, '>'}, // AF right-pointing double angle quotation mark
    {0x2591, '.'}, // B0 light shade
    {0x2592, ':'}, // B1 medium shade
    {0x2593, '#'}, // B2 dark shade
    {0x2502, '|'}, // B3 box drawings light vertical
    {0x2524, '+'}, // B4 box drawings light vertical and left
    {0x2561, '+'}, // B5 box drawings vertical single and left double
    {0x2562, '+'}, // B6 box drawings vertical double and left single
    {0x2556, '+'}, // B7 box drawings down double and left single
    {0x2555, '+'}, // B8 box drawings down single and left double
    {0x2563, '+'}, // B9 box drawings double vertical and left
    {0x2551, '|'}, // BA box drawings double vertical
    {0x2557, '+'}, // BB box drawings double down and left
    {0x255D, '+'}, // BC box drawings double up and left
    {0x255C, '+'}, // BD box drawings up double and left single
    {0x255B, '+'}, // BE box drawings up single and left double
    {0x2510, '+'}, // BF box drawings light down and left
    {0x2514, '+'}, // C0 box drawings light up and right
    {0x2534, '+'}, // C1 box drawings light up and horizontal
    {0x252C, '+'}, // C2 box drawings light down and horizontal
    {0x251C, '+'}, // C3 box drawings light vertical and right
    {0x2500, '-'}, // C4 box drawings light horizontal
    {0x253C, '+'}, // C5 box drawings light vertical and horizontal
    {0x255E, '+'}, // C6 box drawings vertical single and right double
    {0x255F, '+'}, // C7 box drawings vertical double and right single
    {0x255A, '+'}, // C8 box drawings double up and right
    {0x2554, '+'}, // C9 box drawings double down and right
    {0x2569, '+'}, // CA box drawings double up and horizontal
    {0x2566, '+'}, // CB box drawings double down and horizontal
    {0x2560, '+'}, // CC box drawings double vertical and right
    {0x2550, '-'}, // CD box drawings double horizontal
    {0x256C, '+'}, // CE box drawings double vertical and horizontal
    {0x2567, '+'}, // CF box drawings up single and horizontal double
    {0x2568, '+'}, // D0 box drawings up double and horizontal single
    {0x2564, '+'}, // D1 box drawings down single and horizontal double
    {0x2565, '+'}, // D2 box drawings down double and horizontal single
    {0x2559, '+'}, // D3 box drawings up double and right single
    {0x2558, '+'}, // D4 box drawings up single and right double
    {0x2552, '+'}, // D5 box drawings down single and right double
    {0x2553, '+'}, // D6 box drawings down double and right single
    {0x256B, '+'}, // D7 box drawings vertical double and horizontal single
    {0x256A, '+'}, // D8 box drawings vertical single and horizontal double
    {0x2518, '+'}, // D9 box drawings light up and left
    {0x250C, '+'}, // DA box drawings light down and right
    {0x2588, '#'}, // DB full block
    {0x2584, '_'}, // DC lower half block
    {0x258C, '|'}, // DD left half block
    {0x2590, '|'}, // DE right half block
    {0x2580, '-'}, // DF upper half block
    {0x03B1, 'a'}, // E0 greek small letter alpha
    {0x00DF, 'B'}, // E1 latin small letter sharp s
    {0x0393, 'G'}, // E2 greek capital letter gamma
    {0x03C0, 'p'}, // E3 greek small letter pi
    {0x03A3, 'S'}, // E4 greek capital letter sigma
    {0x03C3, 's'}, // E5 greek small letter sigma
    {0x00B5, 'u'}, // E6 micro sign
    {0x03C4, 't'}, // E7 greek small letter tau
    {0x03A6, 'F'}, // E8 greek capital letter phi
    {0x0398, 'O'}, // E9 greek capital letter theta
    {0x03A9, 'O'}, // EA greek capital letter omega
    {0x03B4, 'd'}, // EB greek small letter delta
    {0x221E, '8'}, // EC infinity
    {0x03C6, 'f'}, // ED greek small letter phi
    {0x03B5, 'e'}, // EE greek small letter epsilon
    {0x2229, 'n'}, // EF intersection
    {0x2261, '='}, // F0 identical to
    {0x00B1, '+'}, // F1 plus-minus sign
    {0x2265, '>'}, // F2 greater-than or equal to
    {0x2264, '<'}, // F3 less-than or equal to
    {0x2320, '|'}, // F4 top half integral
    {0x2321, '|'}, // F5 bottom half integral
    {0x00F7, '/'}, // F6 division sign
    {0x2248, '~'}, // F7 almost equal to
    {0x00B0, 'o'}, // F8 degree sign
    {0x2219, '.'}, // F9 bullet operator
    {0x00B7, '.'}, // FA middle dot
    {0x221A, 'v'}, // FB square root
    {0x207F, 'n'}, // FC superscript latin small letter n
    {0x00B2, '2'}, // FD superscript two
    {0x25A0, '#'}, // FE black square
    {0x00A0, ' '}, // FF no-break space
}};

// The table inverted: code point to byte, sorted for a binary search.
struct Reverse {
    char32_t unicode;
    std::uint8_t byte;
};

const std::array<Reverse, 255>& reverse_table() {
    static const std::array<Reverse, 255> table = [] {
        std::array<Reverse, 255> entries{};
        // Byte 0x00 is skipped: its blank belongs to 0x20.
        for (std::size_t byte = 1; byte < glyphs.size(); ++byte)
            entries[byte - 1] = {glyphs[byte].unicode, static_cast<std::uint8_t>(byte)};
        std::sort(entries.begin(), entries.end(),
                  [](const Reverse& a, const Reverse& b) { return a.unicode < b.unicode; });
        return entries;
    }();
    return table;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        // The table holds nothing beyond the basic multilingual plane.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

char32_t to_unicode(std::uint8_t byte) { return glyphs[byte].unicode; }

std::optional<std::uint8_t> from_unicode(char32_t code_point) {
    // Control code points are not the glyphs of the control bytes: a typed
    // control character never turns into a smiling face or an arrow.
    if (code_point < 0x20 || code_point == 0x7F) return std::nullopt;
    if (code_point < 0x7F) return static_cast<std::uint8_t>(code_point);
    const auto& table = reverse_table();
    const auto found = std::lower_bound(table.begin(), table.end(), code_point,
                                        [](const Reverse& entry, char32_t c) { return entry.unicode < c; });
    if (found == table.end() || found->unicode != code_point) return std::nullopt;
    return found->byte;
}

char to_ascii(std::uint8_t byte) { return glyphs[byte].ascii; }

std::string to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char b : bytes) append_utf8(out, to_unicode(static_cast<std::uint8_t>(b)));
    return out;
}

} // namespace velmora::console::cp437
