// SPDX-License-Identifier: GPL-3.0-or-later
// Reads traffic.out and num.dat back for tests that cannot know the exact bytes
// to expect (faults, random key streams): traffic.out must be whole blocks, each
// from an "ST " line to a "/EX" line, and every block must parse back into the
// fields it was written from. Header-only, so that every test layer can use it.
#pragma once

#include "traffic/block_layout.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

namespace layout = traffic::block_layout;

/// One block's lines, without their CR LF.
using BlockLines = std::vector<std::string>;

struct TrafficBlocks {
    std::vector<BlockLines> blocks;
    std::string error; // empty when the bytes are whole blocks only
};

/// Splits traffic.out into blocks; anything outside a whole block is an error.
inline TrafficBlocks split_blocks(std::string_view bytes) {
    TrafficBlocks result;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find(layout::line_end, start);
        if (end == std::string_view::npos) {
            result.error = "the file ends without CR LF: \"" + std::string(bytes.substr(start, 60)) + "\"";
            return result;
        }
        lines.emplace_back(bytes.substr(start, end - start));
        start = end + layout::line_end.size();
    }
    BlockLines block;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (block.empty() && !lines[i].starts_with("ST ")) {
            result.error = "line " + std::to_string(i + 1) + " is outside a block: \"" + lines[i] + "\"";
            return result;
        }
        block.push_back(lines[i]);
        if (lines[i] == layout::end_mark) {
            result.blocks.push_back(std::move(block));
            block.clear();
        }
    }
    if (!block.empty()) result.error = "the last block has no /EX line (it starts \"" + block.front() + "\")";
    return result;
}

/// What a run's station answers were; the preamble cannot be split without them.
struct StationAnswers {
    std::string call;
    std::string origin;
    std::string date;
};

struct ParsedBlock {
    int number = 0;
    std::string precedence_and_handling; // the two answers with one blank between them
    std::string to_name, to_address, to_city, to_state, to_zip, to_phone;
    std::vector<std::string> text_lines;
    bool arl = false;
    int check = 0;
    std::string signature;
    std::optional<std::vector<std::string>> notes; // with the empty line that ended them
};

namespace detail {

/// A number in number form at the start of `text` (sign, digits, one blank); its length in `used`.
inline std::optional<int> leading_number_form(std::string_view text, std::size_t& used) {
    if (text.empty() || (text[0] != ' ' && text[0] != '-')) return std::nullopt;
    std::size_t i = 1;
    long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 8)
        value = value * 10 + (text[i++] - '0');
    if (i == 1 || i >= text.size() || text[i] != ' ') return std::nullopt;
    if (i > 2 && text[1] == '0') return std::nullopt; // no leading zeros
    used = i + 1;
    return static_cast<int>(text[0] == '-' ? -value : value);
}

/// A number in number form at the end of `text`; its length in `used`.
inline std::optional<int> trailing_number_form(std::string_view text, std::size_t& used) {
    if (text.size() < 3 || text.back() != ' ') return std::nullopt;
    std::size_t first_digit = text.size() - 1;
    while (first_digit > 0 && text[first_digit - 1] >= '0' && text[first_digit - 1] <= '9')
        --first_digit;
    if (first_digit == text.size() - 1 || first_digit == 0) return std::nullopt;
    std::size_t length = 0;
    auto value = leading_number_form(text.substr(first_digit - 1), length);
    if (!value || length != text.size() - first_digit + 1) return std::nullopt;
    used = length;
    return value;
}

/// `zip` is five digits, a dash and four digits, and its first five are `destination`.
inline bool is_zip_plus_four_of(std::string_view zip, std::string_view destination) {
    auto digits = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return zip.size() == 10 && zip[5] == '-' && zip.starts_with(destination) && destination.size() == 5 &&
           digits(zip.substr(0, 5)) && digits(zip.substr(6));
}

} // namespace detail

/// The fields of one block, or nothing with the reason in `why`.
inline std::optional<ParsedBlock> parse_block(const BlockLines& lines, const StationAnswers& station,
                                              std::string& why) {
    auto fail = [&](std::string reason) -> std::optional<ParsedBlock> {
        why = std::move(reason) + " (block starting \"" + (lines.empty() ? "" : lines.front()) + "\")";
        return std::nullopt;
    };
    // The text may be empty; the signature line, an empty line and "/EX" may not.
    if (lines.size() < layout::text_start + 3) return fail("fewer than 13 lines");
    for (std::size_t empty : layout::empty_lines)
        if (!lines[empty].empty()) return fail("lines 3, 5 and 10 must be empty");
    ParsedBlock block;

    // Address: line 9 gives the phone; lines 1, 2 and 8 must agree on city, state and ZIP (a ZIP+4
    // in line 8 sends to its first five digits in line 1).
    const std::string& phone_line = lines[layout::phone];
    if (!phone_line.ends_with(layout::phone_end)) return fail("line 9 does not end in \" BT\"");
    block.to_phone = phone_line.substr(0, phone_line.size() - layout::phone_end.size());
    const std::string phone_tail = " " + block.to_phone;
    const std::string& title = lines[layout::title];
    if (!title.ends_with(phone_tail)) return fail("line 2 does not end in the phone");
    const std::string city_state = title.substr(0, title.size() - phone_tail.size());
    bool address_agrees = false;
    const std::string& send_line = lines[layout::send_line];
    for (std::size_t at = send_line.find(" @ NTS"); at != std::string::npos && !address_agrees;
         at = send_line.find(" @ NTS", at + 1)) {
        std::string destination = send_line.substr(3, at - 3);
        std::string state = send_line.substr(at + 6);
        if (!city_state.ends_with(" " + state)) continue;
        std::string city = city_state.substr(0, city_state.size() - state.size() - 1);
        const std::string city_state_blank = city + " " + state + " ";
        const std::string& city_state_zip = lines[layout::to_city_state_zip];
        if (!city_state_zip.starts_with(city_state_blank)) continue;
        std::string zip = city_state_zip.substr(city_state_blank.size());
        if (zip != destination && !detail::is_zip_plus_four_of(zip, destination)) continue;
        block.to_zip = zip;
        block.to_state = state;
        block.to_city = city;
        address_agrees = true;
    }
    if (!address_agrees) return fail("lines 1, 2 and 8 do not agree on city, state and ZIP code");
    block.to_name = lines[layout::to_name];
    block.to_address = lines[layout::to_address];

    // Preamble: "NR", number, precedence, handling, call, marker, check, origin, date.
    std::string_view preamble = lines[layout::preamble];
    if (!preamble.starts_with(layout::preamble_mark)) return fail("line 4 does not start with NR");
    preamble.remove_prefix(layout::preamble_mark.size());
    std::size_t used = 0;
    auto number = detail::leading_number_form(preamble, used);
    if (!number) return fail("no message number in number form after NR");
    block.number = *number;
    preamble.remove_prefix(used);
    const std::string tail = station.origin + " " + station.date;
    if (!preamble.ends_with(tail)) return fail("line 4 does not end in the place of origin and date");
    preamble.remove_suffix(tail.size());
    auto check = detail::trailing_number_form(preamble, used);
    if (!check) return fail("no check in number form before the place of origin");
    block.check = *check;
    preamble.remove_suffix(used);
    if (preamble.ends_with(" " + station.call + " ARL")) {
        block.arl = true;
        preamble.remove_suffix(station.call.size() + 5);
    } else if (preamble.ends_with(" " + station.call)) {
        preamble.remove_suffix(station.call.size() + 1);
    } else {
        return fail("no call sign before the check");
    }
    block.precedence_and_handling = std::string(preamble);

    // Text, signature line, empty line, then "/EX" or the notes and "/EX".
    const std::size_t last = lines.size() - 1;
    auto notes_end_here = [&](std::size_t first_note) {
        if (first_note > last - 1 || !lines[last - 1].empty()) return false;
        for (std::size_t i = first_note; i < last - 1; ++i)
            if (lines[i].empty()) return false;
        return true;
    };
    const std::size_t marks = layout::signature_open.size() + layout::signature_close.size();
    for (std::size_t sig = layout::text_start; sig + 2 <= last; ++sig) {
        const std::string& line = lines[sig];
        if (line.size() < marks || !line.starts_with(layout::signature_open) ||
            !line.ends_with(layout::signature_close) || !lines[sig + 1].empty())
            continue;
        bool plain_end = sig + 2 == last;
        bool notes = !plain_end && lines[sig + 2] == layout::notes_mark && notes_end_here(sig + 3);
        if (!plain_end && !notes) continue;
        block.text_lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(layout::text_start),
                                lines.begin() + static_cast<std::ptrdiff_t>(sig));
        block.signature = line.substr(layout::signature_open.size(), line.size() - marks);
        if (notes) block.notes.emplace(lines.begin() + static_cast<std::ptrdiff_t>(sig + 3), lines.end() - 1);
        return block;
    }
    return fail("no signature line followed by an empty line and /EX or notes");
}

/// The value of a num.dat that holds one number in number form and CR LF, and nothing else.
inline std::optional<int> parse_counter_file(std::string_view bytes) {
    if (!bytes.ends_with("\r\n")) return std::nullopt;
    bytes.remove_suffix(2);
    std::size_t used = 0;
    auto value = detail::leading_number_form(bytes, used);
    if (!value || used != bytes.size() || *value < -32768 || *value > 32767) return std::nullopt;
    return value;
}

/// A line a packet BBS takes as a command: one that begins with /EX or /AB, in any case.
inline bool bbs_command(std::string_view line) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (line.size() < 3 || line[0] != '/') return false;
    const char first = upper(line[1]), second = upper(line[2]);
    return (first == 'E' && second == 'X') || (first == 'A' && second == 'B');
}

/// The number that follows `number`: message numbers stay positive.
inline int next_message_number(int number) { return number >= 32767 ? 1 : number + 1; }

} // namespace velmora::testing
