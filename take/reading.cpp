// SPDX-License-Identifier: GPL-3.0-or-later
#include "take/reading.hpp"

#include "send/bbs_family.hpp"
#include "system/text.hpp"

#include <algorithm>
#include <vector>

namespace velmora::take {

using system::to_upper;

namespace {

/// One line of the answer: [begin, end) without its line end; `next` is where the next line begins.
struct Line {
    // Offsets into the answer rather than copies, so that parse_read can cut the message text out
    // byte for byte, line ends included.
    std::size_t begin;
    std::size_t end;
    std::size_t next;
};

std::vector<Line> lines_of(std::string_view text) {
    std::vector<Line> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) {
            lines.push_back({at, text.size(), text.size()});
            break;
        }
        // A CR LF pair is one line end, a lone CR or LF is one too. "a\r\nb" gives the lines [0,1)
        // and [3,4); taking the pair as two would put a blank line between them and end a header
        // early.
        std::size_t next = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
        lines.push_back({at, end, next});
        at = next;
    }
    return lines;
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

// A line of only spaces or tabs counts as blank, so it too ends a header.
bool blank(std::string_view line) { return trimmed(line).empty(); }

/// "Key : value" or "Key: value": the key and the value, both trimmed; nothing when there is no colon.
std::optional<std::pair<std::string, std::string>> field_of(std::string_view line) {
    // The first colon divides, so "Title: RE: TEST" keeps "RE: TEST" whole as its value.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    return std::make_pair(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
}

bool same(std::string_view a, std::string_view b) { return to_upper(a) == to_upper(b); }

void split_address(const std::string& address, ReadMessage& m) {
    std::size_t at = address.find('@');
    // Without an '@' the position is npos, and substr then takes the whole address as the
    // destination.
    m.to = address.substr(0, at);
    if (at != std::string::npos) m.at = address.substr(at + 1);
}

/// The last line of the answer that is not blank and not a notice the family adds before its prompt.
std::optional<std::size_t> last_line(Kind kind, std::string_view answer, const std::vector<Line>& lines) {
    // The test comes before the decrement, so the unsigned index stops at 0 without wrapping.
    for (std::size_t i = lines.size(); i-- > 0;) {
        std::string_view line = answer.substr(lines[i].begin, lines[i].end - lines[i].begin);
        if (blank(line)) continue;
        // F6FBB may add this notice after the end mark; taken as the last line, it would make a
        // complete message look cut off.
        if (kind == Kind::f6fbb && send::matches("You have # new (unread) message(s).", send::normalized(line))) continue;
        return i;
    }
    return std::nullopt;
}

ReadResult fail(std::string problem) { return {std::nullopt, std::move(problem)}; }

} // namespace

// Reads the header from the front and the end mark from the back, and takes the bytes between them
// unchanged. The text itself is never searched, so a line in it that looks like a header or an end
// mark stays text. At the first thing that fits no form it gives a problem and no message.
ReadResult parse_read(Kind kind, int number, std::string_view answer) {
    const std::vector<Line> lines = lines_of(answer);
    auto text_of = [&](std::size_t i) { return answer.substr(lines[i].begin, lines[i].end - lines[i].begin); };
    ReadMessage m;
    m.number = number;
    std::size_t i = 0;
    while (i < lines.size() && blank(text_of(i))) ++i;
    if (i == lines.size()) return fail("the BBS showed nothing");

    if (kind == Kind::jnos) {
        std::vector<std::string> caught;
        const std::string first = send::normalized(text_of(i));
        // The first form allows words after the number, such as "[Deleted]", the second is the
        // bare line. Either way caught[0] is the number shown.
        if (!send::matches("Message \\## *", first, &caught) && !send::matches("Message \\##", first, &caught))
            return fail("the BBS answered \"" + first + "\"");
        if (caught[0] != std::to_string(number)) return fail("the BBS showed message " + caught[0]);
        m.killed = send::matches("Message \\## [Deleted]", first);
        ++i;
    }
    // The header, up to its blank line.
    bool has_from = false, has_to = false, has_title = false, has_number = kind != Kind::f6fbb;
    for (const std::size_t first = i; i < lines.size() && !blank(text_of(i)); ++i) {
        auto field = field_of(text_of(i));
        // A first line without a colon is taken as the BBS's reply in place of a message and
        // quoted as such. Further down, the same fault means a broken header.
        if (!field && i == first) return fail("the BBS answered \"" + send::normalized(text_of(i)) + "\"");
        if (!field) return fail("a header line fits no form: \"" + send::normalized(text_of(i)) + "\"");
        const auto& [key, value] = *field;
        if (same(key, "From")) {
            // JNOS may show "n1abc@host" here; only "n1abc" is kept, since differs compares it
            // with the list's sender.
            m.from = kind == Kind::jnos ? value.substr(0, value.find('@')) : value;
            has_from = true;
        } else if (same(key, "To")) {
            split_address(value, m);
            has_to = true;
        } else if (same(key, "Subject") || same(key, "Title")) {
            m.title = value;
            has_title = true;
        } else if (same(key, "Type/Status")) {
            m.status = value;
            // The value holds the type, then the status: in "TK" the second character marks a
            // killed message.
            if (kind == Kind::f6fbb && value.size() >= 2 && (value[1] == 'K' || value[1] == 'k')) m.killed = true;
        } else if (same(key, "Date/Time") || same(key, "Date")) {
            m.date = value;
        } else if (same(key, "BID (MID)") || same(key, "Bid")) {
            m.bid = value;
        } else if (same(key, "Message #")) {
            if (value != std::to_string(number)) return fail("the BBS showed message " + value);
            has_number = true;
        } else if (kind != Kind::jnos) {
            // Unknown fields are passed over for JNOS only; for the other two families they end
            // the read.
            return fail("a header line fits no form: \"" + send::normalized(text_of(i)) + "\"");
        }
    }
    // Flags are tested, not the values, so an empty title is accepted while a missing title line
    // is not. has_number starts out true except for F6FBB, whose header must name the message.
    if (!has_from || !has_to || !has_title || !has_number) return fail("the header lacks a line it always has");
    // The loop ran out of lines without meeting the blank one, so the header was never closed.
    if (i == lines.size()) return fail("the message ends in its header");
    ++i; // the blank line
    if (kind == Kind::f6fbb) {
        // "(This message has been read 1   times so far in this BBS)." and a blank line.
        if (i + 1 >= lines.size() ||
            !send::matches("(This message has been read # times so far in this BBS).", send::normalized(text_of(i))) ||
            !blank(text_of(i + 1)))
            return fail("the read count the BBS shows after the header is not there");
        i += 2;
    }
    const std::size_t text_begin = i < lines.size() ? lines[i].begin : answer.size();

    // The end, from the end.
    std::size_t text_end = 0;
    if (kind == Kind::jnos) {
        // The text, then one line end of the BBS's own.
        if (lines.empty() || !blank(text_of(lines.size() - 1)) || lines.size() - 1 < i)
            return fail("the message does not end as JNOS ends one");
        // For "HI\r\n" followed by the BBS's own "\r\n", the last line begins at offset 4 of the
        // text, so the text keeps its own line end. The test above also makes sure this blank line
        // is not the one that closed the header.
        text_end = lines.back().begin;
    } else {
        auto last = last_line(kind, answer, lines);
        std::vector<std::string> caught;
        const std::string end = last ? send::normalized(text_of(*last)) : std::string();
        const bool marked = kind == Kind::f6fbb ? send::matches("--- End of message\\#: # from @ to @ ---", end, &caught)
                                                : send::matches("[End of Message \\## from @]", end, &caught);
        // Without the mark the answer may have been cut short, so no partial text is returned.
        if (!marked) return fail("the end of the message did not come");
        if (caught[0] != std::to_string(number)) return fail("the end of another message came: " + end);
        const std::size_t blanks = kind == Kind::f6fbb ? 1 : 2;
        // The blank lines must lie after the header. This also keeps the subtractions below from
        // going under zero.
        if (*last < i + blanks) return fail("the message does not end as " + std::string(kind == Kind::f6fbb ? "F6FBB" : "LinBPQ") + " ends one");
        for (std::size_t b = 1; b <= blanks; ++b)
            if (!blank(text_of(*last - b))) return fail("the end of the message is not where the BBS puts it");
        text_end = lines[*last - blanks].begin;
    }
    // Keeps the length below from wrapping; an empty text has both offsets equal.
    if (text_end < text_begin) text_end = text_begin;
    m.text = std::string(answer.substr(text_begin, text_end - text_begin));
    return {std::move(m), {}};
}

/// The answer to "K n", judged by the family's forms.
KillAnswer judge_kill(Kind kind, int number, const std::vector<std::string>& lines) {
    // Gathers every line that counts, joined by " / ", so that the caller can report what the BBS
    // said beside the verdict.
    std::string words;
    const std::string n = std::to_string(number);
    std::optional<KillResult> result;
    for (const std::string& raw : lines) {
        const std::string line = send::normalized(raw);
        if (line.empty() || send::matches("You have # new (unread) message(s).", line)) continue;
        if (!words.empty()) words += " / ";
        words += line;
        std::vector<std::string> caught;
        auto is = [&](std::string_view form, KillResult r) {
            caught.clear();
            if (!send::matches(form, line, &caught)) return false;
            // An answer that names another message does not fit. Forms that catch no number, such
            // as "Not your message", skip this test.
            if (!caught.empty() && caught[0] != n) return false;
            result = result ? KillResult::unknown : r; // two answers to one kill are no answer
            return true;
        };
        // The forms are tried in turn, and a line that fits none sets unknown. As a later match
        // cannot replace an earlier result, killed is returned only when one line said so and no
        // unrecognised line came before or after it.
        switch (kind) {
        case Kind::f6fbb:
            (void)(is("Message \\## has been killed.", KillResult::killed) ||
                   is("\\*\\*\\* Error : You cannot kill message \\##.", KillResult::refused) ||
                   is("\\*\\*\\* Error : Message \\## does not exist.", KillResult::missing) ||
                   (result = KillResult::unknown));
            break;
        case Kind::linbpq:
            (void)(is("Message \\## Killed", KillResult::killed) || is("Message # not found", KillResult::missing) ||
                   is("Not your message", KillResult::refused) || (result = KillResult::unknown));
            break;
        case Kind::jnos:
            (void)(is("Msg # Killed.", KillResult::killed) || is("Invalid Message number #", KillResult::missing) ||
                   (result = KillResult::unknown));
            break;
        }
    }
    // No answer at all is unknown too, never a kill.
    return {result.value_or(KillResult::unknown), words.empty() ? "(nothing)" : words};
}

std::optional<std::size_t> listed_size(Kind kind, std::string_view text) {
    // JNOS counts its headers in the listed size, so the text alone gives nothing to compare.
    if (kind == Kind::jnos) return std::nullopt;
    if (kind == Kind::linbpq) return text.size();
    std::size_t crlf = 0;
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string_view::npos; at += 2) ++crlf;
    // F6FBB's count takes each CR LF as one: "HI\r\n" is 3 here and 4 for LinBPQ.
    return text.size() - crlf;
}

// Returns the first difference found, worded for the operator, or nothing when the message read is
// the one listed. Addresses and calls match in either case, titles only exactly.
std::optional<std::string> differs(Kind kind, const Listed& listed, const ReadMessage& read) {
    if (!same(listed.to, read.to)) return "the list shows it to " + listed.to + ", the read to " + read.to;
    if (!same(listed.from, read.from)) return "the list shows it from " + listed.from + ", the read from " + read.from;
    // The destination area is compared only when both sides show one. JNOS may cut it in the list,
    // so there "NTSI" fits a read "ntsil".
    if (!listed.at.empty() && !read.at.empty() && !same(listed.at, read.at) &&
        !(kind == Kind::jnos && to_upper(read.at).starts_with(to_upper(listed.at))))
        return "the list shows it at " + listed.at + ", the read at " + read.at;
    // JNOS pads a title and may cut it; the others list it whole.
    const std::string title = trimmed(read.title);
    // For JNOS the listed title need only begin the one read: "SPRINGFIELD IL" fits "SPRINGFIELD
    // IL DEC 24". Its padding is trimmed first, or a padded short title would not match.
    const bool title_fits = kind == Kind::jnos ? title.starts_with(trimmed(listed.title)) : title == trimmed(listed.title);
    if (!title_fits) return "the list shows the title \"" + listed.title + "\", the read \"" + read.title + "\"";
    return std::nullopt;
}

} // namespace velmora::take
