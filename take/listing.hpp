// SPDX-License-Identifier: GPL-3.0-or-later
// What a BBS's list command shows of a message, one line each, and which of
// the listed messages a station takes: NTS traffic (type T) for the ZIP codes
// or postal codes it delivers. Each family lays its line out its own way:
//   F6FBB   "101    T$L    141 62701 @NTSIL  N1ABC  1225/1746 SPRINGFIELD IL ..."
//   LinBPQ  "3      25-Dec TN     152 62701  @NTSIL  N1ABC  SPRINGFIELD IL ..."
//   JNOS    "> N   1 62701@ntsil   n1abc    Dec 25  508 SPRINGFIELD IL ...      "
// A line that starts as a list line and fits no layout is reported, never guessed at.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::take {

enum class Kind { f6fbb, linbpq, jnos };

/// The family of a send::Family row by its name; nothing for a BBS that could not be told.
std::optional<Kind> kind_named(std::string_view family_name);

struct Listed {
    int number = 0;
    char type = 0;           // 'T', 'P', 'B'; 0 where the list does not show it (JNOS)
    std::string status;      // as listed: "$L", "N", "D", JNOS "Y" or "N"
    bool killed = false;     // F6FBB status K, JNOS's D column: killed, still listed
    std::string to;          // "62701"
    std::string at;          // "NTSIL"; JNOS: the area, cut with the address to 13 columns
    std::string from;
    std::string date;        // as listed: "1225/1746", "25-Dec", "Dec 25"
    std::size_t size = 0;    // as the BBS counts (JNOS counts its headers too)
    std::string title;       // as listed; JNOS pads it and may cut it
    std::string line;        // the whole line, as it came
};

/// The line as a list line of the family, or nothing when it is none.
std::optional<Listed> parse_list_line(Kind kind, std::string_view line);

struct Listing {
    std::vector<Listed> messages;     // in the order listed
    std::vector<std::string> unfit;   // lines that start as a list line but fit no layout
};

/// The lines of a list command's answer (its prompt left out); lines that are no list line and do not
/// look like one (headers, "No messages", notices) are passed over.
Listing parse_listing(Kind kind, const std::vector<std::string>& lines);

/// 3 or 5 digits of a ZIP code, or the first 3 or all 6 characters of a Canadian postal code ("K1A", "K1A0B1").
bool is_destination_prefix(std::string_view prefix);
/// Whether `destination` starts with one of `prefixes` (letters in either case); every destination when
/// `prefixes` is empty.
bool wanted(std::string_view destination, const std::vector<std::string>& prefixes);

} // namespace velmora::take
