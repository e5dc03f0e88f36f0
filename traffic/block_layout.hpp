// SPDX-License-Identifier: GPL-3.0-or-later
// The layout of a message block in traffic.out, named once for the writer
// (message_block), the reader (read_blocks) and the tests' reader. Lines count
// from 0, as in a block's vector of lines; each ends in CR LF.
//   0  send line           "ST 62701 @ NTSIL"
//   1  title               city, state and phone
//   2  empty
//   3  preamble            "NR 12 R HXG N0CALL 6 ANYTOWN IL FEB 07"
//   4  empty
//   5  addressee's name
//   6  addressee's street
//   7  city, state, ZIP
//   8  phone line          "<phone> BT"
//   9  empty
//  10  text lines, then the signature "BT <signature> AR" and an empty line;
//      then, when there are notes, "NOTES:", the note lines and an empty line;
//      then "/EX".
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::traffic::block_layout {

inline constexpr std::string_view line_end = "\r\n";

inline constexpr std::size_t send_line = 0;
inline constexpr std::size_t title = 1;
inline constexpr std::size_t preamble = 3;
inline constexpr std::size_t to_name = 5;
inline constexpr std::size_t to_address = 6;
inline constexpr std::size_t to_city_state_zip = 7;
inline constexpr std::size_t phone = 8;
/// The first text line; a hand-edited address may move it, the writer never does.
inline constexpr std::size_t text_start = 10;
/// Lines 2, 4 and 9.
inline constexpr std::size_t empty_lines[] = {2, 4, 9};

/// The preamble opens with it; the message number follows.
inline constexpr std::string_view preamble_mark = "NR";
/// Ends the address: the phone line is "<phone> BT" (a hand-edited one may be "BT" alone).
inline constexpr std::string_view phone_end = " BT";
inline constexpr std::string_view break_mark = "BT";
/// The signature line: "BT <signature> AR".
inline constexpr std::string_view signature_open = "BT ";
inline constexpr std::string_view signature_close = " AR";
inline constexpr std::string_view notes_mark = "NOTES:";
/// The last line of every block; a BBS ends the message at it.
inline constexpr std::string_view end_mark = "/EX";

} // namespace velmora::traffic::block_layout
