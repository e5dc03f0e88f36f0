// SPDX-License-Identifier: GPL-3.0-or-later
#include "take/delivery_copy.hpp"

#include "system/text.hpp"
#include "take/taker.hpp"
#include "traffic/check.hpp"

#include <algorithm>
#include <charconv>

namespace velmora::take {

using system::to_upper;

namespace {

// Cuts spaces and tabs only. A carriage return stays, so radiogram_of drops it while splitting the
// lines, before anything is trimmed.
std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

/// Every byte a terminal or printer shows as itself; the rest as ^G or \xNN.
std::string shown(std::string_view text) { return system::visible(text, text.size()); }

// The whole trimmed line must be the break, in either case: "  bt " is one, "BT JOHN" is not.
// radiogram_of handles a break that shares its line with other words.
bool is_break(std::string_view line) { return to_upper(trimmed(line)) == "BT"; }

bool is_telephone(std::string_view line) {
    std::size_t digits = 0;
    for (char c : line) {
        if (c >= '0' && c <= '9') ++digits;
        else if (c != '-' && c != ' ' && c != '(' && c != ')' && c != '.' && c != '/') return false;
    }
    // Seven digits are the least: "309-555-0100" has ten and passes, while a line holding only
    // "61602" has five and stays in the address.
    return digits >= 7;
}

/// The check of a preamble "NR 101 R HXG N1ABC 6 PEORIA IL DEC 24": the word after the station of origin.
std::string check_of(std::string_view preamble) {
    // For the preamble above, i goes from 0 to 1 past NR, to 3 past "101 R", to 4 past HXG and to
    // 5 past N1ABC, which gives "6". Without NR and HXG it goes 0, 2, 3.
    std::vector<std::string_view> words = traffic::words_of(preamble);
    std::size_t i = 0;
    if (i < words.size() && to_upper(words[i]) == "NR") ++i;
    i += 2; // the number and the precedence
    if (i < words.size() && to_upper(words[i]).starts_with("HX")) ++i;
    ++i; // the station of origin
    // The steps above may carry i past the end of a short preamble, so it is tested before each
    // use. The empty result makes radiogram_of reject the text.
    if (i >= words.size()) return {};
    // "ARL 7" is kept as one check of two words. An ARL with nothing after it is returned alone,
    // and number_in then finds no number in it.
    if (to_upper(words[i]) == "ARL" && i + 1 < words.size()) return "ARL " + std::string(words[i + 1]);
    return std::string(words[i]);
}

std::optional<int> number_in(std::string_view check) {
    if (check.starts_with("ARL ")) check.remove_prefix(4);
    int n = 0;
    auto [end, error] = std::from_chars(check.data(), check.data() + check.size(), n);
    // The number must fill the whole rest: "6" and "ARL 7" are read, "6A" gives nothing.
    // delivery_copy treats nothing as a check that does not agree.
    if (error != std::errc() || end != check.data() + check.size()) return std::nullopt;
    return n;
}

} // namespace

// One index walks the lines once, through preamble, address, text and signature, each part
// starting where the one before stopped. When a required part is missing the result is empty, and
// delivery_copy prints the message as received.
std::optional<Radiogram> radiogram_of(std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(at, end - at));
        if (line.ends_with('\r')) line.pop_back();
        lines.push_back(std::move(line));
        // Without a final line feed, end is the size of the text and this steps past it, which
        // ends the loop. A final line feed adds no empty last line.
        at = end + 1;
    }
    std::size_t i = 0;
    auto skip_blank = [&] {
        while (i < lines.size() && trimmed(lines[i]).empty()) ++i;
    };
    skip_blank();
    if (i == lines.size()) return std::nullopt;
    Radiogram r;
    r.preamble = trimmed(lines[i++]);
    r.check = check_of(r.preamble);
    if (r.check.empty()) return std::nullopt;
    // The address, up to the break ("BT" alone, or after the telephone number).
    bool broke = false;
    // The step to the next line runs before broke is tested, so i already stands after the break
    // when the text begins.
    for (; i < lines.size() && !broke; ++i) {
        std::string line = trimmed(lines[i]);
        if (line.empty()) continue;
        if (is_break(line)) {
            broke = true;
        } else if (to_upper(line).ends_with(" BT")) {
            // Drops the three characters of " BT": "309-555-0100 BT" leaves the telephone number
            // as the last address line, where the test below looks for it.
            r.address.push_back(trimmed(line.substr(0, line.size() - 3)));
            broke = true;
        } else {
            r.address.push_back(line);
        }
    }
    if (!broke || r.address.empty()) return std::nullopt;
    // Only the last address line can be the telephone. It is moved out, so it is not printed
    // twice.
    if (is_telephone(r.address.back())) {
        r.telephone = r.address.back();
        r.address.pop_back();
    }
    // The text, up to the second break ("BT" alone, or "BT" before the signature).
    broke = false;
    for (; i < lines.size() && !broke; ++i) {
        std::string line = trimmed(lines[i]);
        if (is_break(line)) {
            broke = true;
        } else if (to_upper(line).starts_with("BT ")) {
            // "BT JOHN" closes the text and gives the signature its first line, "JOHN".
            r.signature.push_back(trimmed(line.substr(3)));
            broke = true;
        } else if (!line.empty()) {
            r.text.push_back(line);
        }
    }
    if (!broke) return std::nullopt;
    for (; i < lines.size(); ++i)
        if (std::string line = trimmed(lines[i]); !line.empty()) r.signature.push_back(line);
    // "AR", the end of the message, is no part of the signature.
    if (!r.signature.empty()) {
        std::string& last = r.signature.back();
        if (to_upper(last) == "AR") r.signature.pop_back();
        else if (to_upper(last).ends_with(" AR")) last = trimmed(last.substr(0, last.size() - 3));
    }
    // Each line is counted alone, so a word never runs across a line end.
    for (const std::string& line : r.text) r.counted += traffic::count_words(line);
    return r;
}

std::string delivery_copy(const Kept& kept, std::size_t position, std::size_t total) {
    // Appended, not "@" + shown(...): gcc 12 sees an overlapping copy in that operator+ (-Wrestrict).
    std::string at;
    // The fields taken from the BBS pass through shown, so their control bytes do not reach the
    // terminal or printer raw.
    if (!kept.at.empty()) at.append("@").append(shown(kept.at));
    std::string out = "=== Message " + std::to_string(position) + " of " + std::to_string(total) + " in received.out: " +
                      shown(kept.bbs) + " #" + std::to_string(kept.number) + ", from " + shown(kept.from) + " to " +
                      shown(kept.to) + at + ", " + shown(kept.date) + ", taken " + shown(kept.taken) + "\n";
    auto r = radiogram_of(kept.text);
    if (!r) {
        out += "(not laid out as a radiogram: shown as received)\n";
        for (std::size_t at = 0; at < kept.text.size();) {
            // find gives npos on a last line without a line feed; min turns that into the end of
            // the text.
            std::size_t end = std::min(kept.text.find('\n', at), kept.text.size());
            std::string line = kept.text.substr(at, end - at);
            if (line.ends_with('\r')) line.pop_back();
            out += shown(line) + "\n";
            at = end + 1;
        }
        return out + "\n";
    }
    out += shown(r->preamble) + "\n\n";
    for (const std::string& line : r->address) out += "  " + shown(line) + "\n";
    if (!r->telephone.empty()) out += "  TEL " + shown(r->telephone) + "\n";
    out += "\n";
    for (const std::string& line : r->text) out += shown(line) + "\n";
    out += "\n";
    const auto check = number_in(r->check);
    out += "CHECK " + shown(r->check);
    // A check of "ARL 7" agrees when seven words were counted. A check that is no number goes to
    // the other branch, like a wrong count.
    if (check && *check == r->counted) out += " (counted " + std::to_string(r->counted) + ": agrees)\n";
    else
        out += " -- COUNTED " + std::to_string(r->counted) +
               " WORDS IN THE TEXT: DOES NOT AGREE (noted; the check is passed on as received)\n";
    out += "\n";
    for (const std::string& line : r->signature) out += shown(line) + "\n";
    return out + "\n";
}

int show(const std::filesystem::path& folder, std::optional<std::size_t> number, std::ostream& out, std::ostream& err) {
    const Received received = Received::open(folder, false);
    const auto& kept = received.kept();
    if (kept.empty()) {
        out << "received.out holds no kept message.\n";
        // An empty file is a success when everything was asked for, but not when one message was
        // asked for by number.
        return number ? exit_status::some_left : exit_status::all_taken;
    }
    if (number && *number > kept.size()) {
        err << "velmora-take: received.out holds " << kept.size() << " kept message" << (kept.size() == 1 ? "" : "s")
            << ", not " << *number << "\n";
        return exit_status::some_left;
    }
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (!number || *number == i + 1) out << delivery_copy(kept[i], i + 1, kept.size());
    out << std::flush;
    // The flush comes first so that a write error still held in the buffer shows in the stream's
    // state and so in the exit status.
    return out ? exit_status::all_taken : exit_status::file_error;
}

} // namespace velmora::take
