// SPDX-License-Identifier: GPL-3.0-or-later
// The list lines of the three families, read as words: every field but the
// title is one word, and the title is the rest of the line as it came.
#include "take/listing.hpp"

#include "system/text.hpp"

#include <algorithm>
#include <charconv>

namespace velmora::take {

using system::is_blank;
using system::is_digit;
using system::to_upper;

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

/// A list number or size: at most 9 digits, so that it always fits an int.
std::optional<std::size_t> number_of(std::string_view s) {
    if (!all_digits(s) || s.size() > 9) return std::nullopt;
    std::size_t value = 0;
    std::from_chars(s.data(), s.data() + s.size(), value);
    return value;
}

/// Reads the line word by word; rest() is what follows the words taken, as it came.
class Words {
public:
    explicit Words(std::string_view line) : line_(line) {}
    std::string_view next() {
        while (at_ < line_.size() && is_blank(line_[at_])) ++at_;
        std::size_t start = at_;
        while (at_ < line_.size() && !is_blank(line_[at_])) ++at_;
        return line_.substr(start, at_ - start);
    }
    std::string_view peek() const {
        Words copy = *this;
        return copy.next();
    }
    /// The rest, blanks cut at both ends (the columns before it are padded).
    std::string rest() const {
        std::string_view r = line_.substr(at_);
        while (!r.empty() && is_blank(r.front())) r.remove_prefix(1);
        while (!r.empty() && is_blank(r.back())) r.remove_suffix(1);
        return std::string(r);
    }

private:
    std::string_view line_;
    std::size_t at_ = 0;
};

/// "62701@NTSIL" or "62701" followed by "@NTSIL"; false when there is no destination.
bool take_address(Words& words, Listed& listed) {
    std::string_view to = words.next();
    if (to.empty() || to.front() == '@') return false;
    if (std::size_t at = to.find('@'); at != std::string_view::npos) {
        listed.to = std::string(to.substr(0, at));
        listed.at = std::string(to.substr(at + 1));
        return true;
    }
    listed.to = std::string(to);
    if (words.peek().starts_with('@')) listed.at = std::string(words.next().substr(1));
    return true;
}

std::optional<Listed> fbb_line(std::string_view line) {
    // number, type and status, size, to, @route (glued to a six-letter "to"), from, MMDD/HHMM, title
    Words words(line);
    Listed listed;
    auto number = number_of(words.next());
    std::string_view flags = words.next();
    auto size = number_of(words.next());
    if (!number || flags.empty() || !is_letter(flags[0]) || !size) return std::nullopt;
    listed.number = static_cast<int>(*number);
    listed.type = static_cast<char>(to_upper(flags.substr(0, 1))[0]);
    listed.status = std::string(flags.substr(1));
    listed.killed = listed.status.find_first_of("Kk") == 0;
    listed.size = *size;
    if (!take_address(words, listed)) return std::nullopt;
    listed.from = std::string(words.next());
    std::string_view date = words.next();
    if (listed.from.empty() || date.size() != 9 || date[4] != '/' || !all_digits(date.substr(0, 4)) ||
        !all_digits(date.substr(5)))
        return std::nullopt;
    listed.date = std::string(date);
    listed.title = words.rest();
    return listed;
}

std::optional<Listed> bpq_line(std::string_view line) {
    // number, DD-Mon, type and status, size, to, @at, from, title
    Words words(line);
    Listed listed;
    auto number = number_of(words.next());
    std::string_view date = words.next();
    std::string_view flags = words.next();
    auto size = number_of(words.next());
    if (!number || date.size() != 6 || date[2] != '-' || !all_digits(date.substr(0, 2)) || flags.size() < 2 ||
        !is_letter(flags[0]) || !size)
        return std::nullopt;
    listed.number = static_cast<int>(*number);
    listed.date = std::string(date);
    listed.type = static_cast<char>(to_upper(flags.substr(0, 1))[0]);
    listed.status = std::string(flags.substr(1));
    listed.killed = listed.status.find_first_of("Kk") == 0;
    listed.size = *size;
    if (!take_address(words, listed)) return std::nullopt;
    listed.from = std::string(words.next());
    if (listed.from.empty()) return std::nullopt;
    listed.title = words.rest();
    return listed;
}

std::optional<Listed> jnos_line(std::string_view line) {
    // three columns: ">" for the current message, "D" for a killed one, the status; then
    // number, to@area, from, Mon DD, size, title
    if (line.size() < 4 || (line[0] != '>' && line[0] != ' ') || (line[1] != 'D' && line[1] != ' ') ||
        !is_letter(line[2]) || !is_blank(line[3]))
        return std::nullopt;
    Listed listed;
    listed.killed = line[1] == 'D';
    listed.status = std::string(1, line[2]);
    Words words(line.substr(3));
    auto number = number_of(words.next());
    std::string_view address = words.next();
    if (!number || address.empty()) return std::nullopt;
    listed.number = static_cast<int>(*number);
    std::size_t at = address.find('@');
    listed.to = std::string(address.substr(0, at));
    if (at != std::string_view::npos) listed.at = std::string(address.substr(at + 1));
    listed.from = std::string(words.next());
    std::string_view month = words.next();
    std::string_view day = words.next();
    auto size = number_of(words.next());
    if (listed.to.empty() || listed.from.empty() || month.size() != 3 || !all_digits(day) || day.size() > 2 || !size)
        return std::nullopt;
    listed.date = std::string(month) + " " + std::string(day);
    listed.size = *size;
    listed.title = words.rest();
    return listed;
}

/// Whether the line starts as a list line of the family does: its number first (JNOS: after its columns).
bool looks_listed(Kind kind, std::string_view line) {
    if (kind == Kind::jnos) {
        if (line.size() < 4 || (line[0] != '>' && line[0] != ' ')) return false;
        line.remove_prefix(3);
    }
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    return !line.empty() && is_digit(line.front()) &&
           // JNOS's own count line ("3 messages  -  3 new") is no list line.
           !(kind == Kind::jnos && line.find("message") != std::string_view::npos && line.find('@') == std::string_view::npos);
}

} // namespace

std::optional<Kind> kind_named(std::string_view family_name) {
    if (family_name == "F6FBB") return Kind::f6fbb;
    if (family_name == "LinBPQ") return Kind::linbpq;
    if (family_name == "JNOS") return Kind::jnos;
    return std::nullopt;
}

std::optional<Listed> parse_list_line(Kind kind, std::string_view line) {
    std::optional<Listed> listed;
    switch (kind) {
    case Kind::f6fbb: listed = fbb_line(line); break;
    case Kind::linbpq: listed = bpq_line(line); break;
    case Kind::jnos: listed = jnos_line(line); break;
    }
    if (listed) listed->line = std::string(line);
    return listed;
}

Listing parse_listing(Kind kind, const std::vector<std::string>& lines) {
    Listing listing;
    for (const std::string& line : lines) {
        if (!looks_listed(kind, line)) continue;
        if (auto listed = parse_list_line(kind, line)) listing.messages.push_back(std::move(*listed));
        else listing.unfit.push_back(line);
    }
    return listing;
}

bool is_destination_prefix(std::string_view prefix) {
    if ((prefix.size() == 3 || prefix.size() == 5) && all_digits(prefix)) return true;
    if (prefix.size() != 3 && prefix.size() != 6) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (i % 2 == 0 ? !is_letter(prefix[i]) : !is_digit(prefix[i])) return false;
    return true;
}

bool wanted(std::string_view destination, const std::vector<std::string>& prefixes) {
    if (prefixes.empty()) return true;
    const std::string to = to_upper(destination);
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return to.starts_with(to_upper(p)); });
}

} // namespace velmora::take
