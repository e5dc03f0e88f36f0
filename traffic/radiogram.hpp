// SPDX-License-Identifier: GPL-3.0-or-later
// Radiogram: the message being composed, and the station it comes from; and its
// block in traffic.out, a packet-BBS "ST" message from the send line to "/EX".
// Everything here is plain data and pure functions: the block is a string, and
// only the driver puts it in the file.
#pragma once

#include "system/date.hpp"
#include "traffic/text_store.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::traffic {

/// The operator's station, asked once and used by every message of the run.
struct StationDetails {
    std::string station_call;
    std::string place_of_origin; // "CITY STATE" as one answer
    std::string date;            // "FEB 07", or what the operator typed instead
};

/// Every text field is the answer as typed, after the field rules.
struct Radiogram {
    std::int16_t number = 0;
    std::string precedence;
    std::string handling;
    std::string to_name;
    std::string to_address;
    std::string to_city;
    std::string to_state;
    std::string to_zip;
    std::string to_phone;
    TextStore text;
    std::int16_t check = 0;
    bool arl = false; // the text holds ARL abbreviations
    std::string signature;
    /// None when no note is attached; else the note lines as typed, without the
    /// empty line that ended them.
    std::optional<std::vector<std::string>> notes;
};

/// The whole block, each line ending in CR LF: send line, title, preamble,
/// address, text, signature, the notes when there are any, and "/EX".
std::string message_block(const Radiogram& radiogram, const StationDetails& station);

inline constexpr std::array<std::string_view, 12> month_names = {
    "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

/// The month's name, a blank and the day as two digits: 7 February is "FEB 07".
std::string default_date(system::Date date);

} // namespace velmora::traffic
