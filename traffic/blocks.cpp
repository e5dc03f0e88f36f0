// SPDX-License-Identifier: GPL-3.0-or-later
// The reader of traffic.out. Lines are split at LF and read one after another,
// never all at once; a block is cut where a BBS would end the message ("/EX"),
// or, when a torn block has no "/EX", where the next block's layout begins (a
// send line, its title, an empty line and a preamble), so that a torn block
// never swallows the message after it. A line "/AB" ends the stretch it is in:
// a BBS drops the message there. Whatever a line is, the reader looks at most
// three lines past it, and never past a line that ends a message.
#include "traffic/blocks.hpp"

#include "system/text.hpp"
#include "traffic/block_layout.hpp"
#include "traffic/check.hpp"
#include "traffic/send_line.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace velmora::traffic {

namespace layout = block_layout;
using system::hex_byte;
using system::is_digit;

namespace {

enum class Ending { cr_lf, lf, none };

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr char end_of_file_mark = '\x1a';

struct Line {
    std::size_t offset = 0; // of its first byte
    std::size_t end = 0;    // just past its LF
    std::string_view text;  // without the line end
    Ending ending = Ending::cr_lf;
    int number = 0;
};

/// The lines of the data, one at a time.
class Lines {
public:
    explicit Lines(std::string_view data) : data_(data) {}

    bool has_line_at(std::size_t offset) const { return offset < data_.size(); }
    /// The line that starts at `offset` (before the end of the data) and is line `number`.
    Line at(std::size_t offset, int number) const {
        Line line;
        std::size_t lf = data_.find('\n', offset);
        line.offset = offset;
        line.end = lf == std::string_view::npos ? data_.size() : lf + 1;
        line.text = data_.substr(offset, (lf == std::string_view::npos ? data_.size() : lf) - offset);
        bool cr = !line.text.empty() && line.text.back() == '\r';
        if (cr) line.text.remove_suffix(1);
        line.ending = lf == std::string_view::npos ? Ending::none : cr ? Ending::cr_lf : Ending::lf;
        line.number = number;
        return line;
    }
    std::optional<Line> after(const Line& line) const {
        if (!has_line_at(line.end)) return std::nullopt;
        return at(line.end, line.number + 1);
    }

private:
    std::string_view data_;
};

/// A line that ends any message a BBS is taking: "/EX" or "/AB".
bool ends_message(std::string_view text) { return text == layout::end_mark || text == abort_line; }

/// Where the layout of a block's first four lines, as the writer leaves them
/// (a send line, its title, an empty line, a preamble), begins in `line`: at
/// its start, or after the torn remains of a line an older writer never
/// finished. A title that a BBS reads as a command is none.
std::optional<std::size_t> layout_start(const Lines& lines, const Line& line) {
    // The send line first: most lines hold none, and then the lines after them need no look.
    std::string_view text = line.text;
    // A line that starts after a byte-order mark is not the rest of a torn line.
    const std::size_t from = text.starts_with(byte_order_mark) ? byte_order_mark.size() + 1 : 0;
    std::optional<std::size_t> start;
    for (std::size_t p = text.find("ST ", from); p != std::string_view::npos && !start; p = text.find("ST ", p + 1))
        if (send_line_destination(text.substr(p))) start = p;
    if (!start) return std::nullopt;
    std::optional<Line> title = lines.after(line);
    if (!title || is_bbs_command(title->text)) return std::nullopt;
    std::optional<Line> empty = lines.after(*title);
    if (!empty || !empty->text.empty()) return std::nullopt;
    std::optional<Line> preamble = lines.after(*empty);
    if (!preamble || !preamble->text.starts_with(layout::preamble_mark)) return std::nullopt;
    return start;
}

/// `line` from `position` on: where a block begins inside it.
Line from(const Line& line, std::size_t position) {
    Line rest = line;
    rest.offset += position;
    rest.text.remove_prefix(position);
    return rest;
}

bool all_digits(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), is_digit);
}

/// The words of the numbers that name ARL texts (ARL ONE, ARL FORTY SIX, ...).
bool is_number_word(std::string_view word) {
    static constexpr std::array<std::string_view, 28> numbers = {
        "ONE",     "TWO",     "THREE",     "FOUR",     "FIVE",    "SIX",     "SEVEN",  "EIGHT",    "NINE",  "TEN",
        "ELEVEN",  "TWELVE",  "THIRTEEN",  "FOURTEEN", "FIFTEEN", "SIXTEEN", "SEVENTEEN", "EIGHTEEN",
        "NINETEEN", "TWENTY", "THIRTY",    "FORTY",    "FIFTY",   "SIXTY",   "SEVENTY", "EIGHTY",   "NINETY",
        "HUNDRED"};
    return std::find(numbers.begin(), numbers.end(), word) != numbers.end();
}

/// Number, check and ARL mark from the preamble "NR 12 R HXG N0CALL ARL 6 ANYTOWN IL FEB 07":
/// the check is the first word of digits after the message number.
void read_preamble(std::string_view preamble, Block& block) {
    const std::vector<std::string_view> words = words_of(preamble);
    std::size_t next = 0;
    if (!words.empty() && words[0] == layout::preamble_mark && words.size() > 1) {
        block.set_number(words[1]);
        next = 2;
    } else if (!words.empty() && words[0].starts_with(layout::preamble_mark)) {
        // A negative number follows NR directly.
        block.set_number(words[0].substr(layout::preamble_mark.size()));
        next = 1;
    }
    for (std::size_t i = next; i < words.size(); ++i) {
        if (!all_digits(words[i]) || words[i].size() > 5) continue;
        block.check = std::stoi(std::string(words[i]));
        block.arl = words[i - 1] == "ARL";
        return;
    }
}

/// The checks that warn without refusing: the preamble's count and ARL mark against the text.
void check_the_check(const std::vector<std::string_view>& text, Block& block) {
    const int send_line = block.first_line;
    if (text.size() <= layout::preamble || !text[layout::preamble].starts_with(layout::preamble_mark)) {
        block.warnings.push_back(
            {send_line, "no preamble (\"NR ...\") as the fourth line: the check was not verified"});
        return;
    }
    read_preamble(text[layout::preamble], block);
    const int preamble_line = block.first_line + static_cast<int>(layout::preamble);
    if (!block.check) {
        block.warnings.push_back({preamble_line, "the preamble holds no check: the check was not verified"});
        return;
    }

    // The text: after the empty line that follows the phone line "... BT", up to
    // the signature line "BT ... AR", which an empty line and "/EX" or "NOTES:" follow.
    const std::size_t last = text.size() - 1;
    std::optional<std::size_t> text_start, signature;
    auto ends_address = [&](std::size_t i) {
        return i + 1 < last && (text[i] == layout::break_mark || text[i].ends_with(layout::phone_end)) &&
               text[i + 1].empty();
    };
    // Where velmora writes the phone line; a hand-edited address may move it.
    if (ends_address(layout::phone)) text_start = layout::text_start;
    for (std::size_t i = layout::preamble + 1; i + 1 < last && !text_start; ++i)
        if (ends_address(i)) text_start = i + 2;
    for (std::size_t i = text_start.value_or(last); i + 1 < last && !signature; ++i)
        if (text[i].size() >= layout::signature_open.size() + layout::signature_close.size() &&
            text[i].starts_with(layout::signature_open) && text[i].ends_with(layout::signature_close) &&
            text[i + 1].empty() && (i + 2 == last || text[i + 2] == layout::notes_mark))
            signature = i;
    if (!signature) {
        block.warnings.push_back({send_line, "the text was not found between the address (\"... BT\") and the "
                                             "signature (\"BT ... AR\"): the check was not verified"});
        return;
    }
    int total = 0;
    for (std::size_t i = *text_start; i < *signature; ++i) total += count_words(text[i]);
    const int counted = std::min(total, INT16_MAX); // as the composer counts
    std::vector<std::string_view> words; // the first three are all the ARL test needs
    for (std::size_t i = *text_start; i < *signature; ++i) {
        for (std::string_view word : words_of(text[i])) words.push_back(word);
        if (words.size() >= 3) break;
    }
    if (*block.check != counted)
        block.warnings.push_back({preamble_line, "the check is " + std::to_string(*block.check) + " but the text has " +
                                                     std::to_string(counted) + " words"});
    bool opens_with_arl = words.size() >= 2 && words[0] == "ARL" && is_number_word(words[1]);
    if (opens_with_arl && !block.arl) {
        std::string opening = "ARL " + std::string(words[1]);
        if (words.size() >= 3 && is_number_word(words[2])) opening += " " + std::string(words[2]);
        block.warnings.push_back(
            {preamble_line, "the text opens with " + opening + " but the check is not marked ARL"});
    } else if (!opens_with_arl && block.arl) {
        block.warnings.push_back(
            {preamble_line, "the check is marked ARL but the text does not open with ARL and a number in words"});
    }
}


Unsendable stretch(const Line& first, const Line& last, std::size_t end, int line, std::string reason,
                   bool closed = false) {
    Unsendable result;
    result.offset = first.offset;
    result.length = end - first.offset;
    result.first_line = first.number;
    result.last_line = last.number;
    result.line = line;
    result.reason = std::move(reason);
    result.closed = closed;
    return result;
}

/// Why `lines` (a block-like stretch, its last being "/EX") are no message a BBS takes whole;
/// empty when they are one. `first` is its first line.
std::pair<int, std::string> refusal(const std::vector<Line>& lines) {
    const Line& first = lines.front();
    for (const Line& line : lines) {
        if (line.ending == Ending::lf) return {line.number, "ends in LF alone, not CR LF"};
        if (line.ending == Ending::none) return {line.number, "has no line end (the file ends in it)"};
        auto control = std::find_if(line.text.begin(), line.text.end(),
                                    [](char c) { return system::is_control(static_cast<std::uint8_t>(c)); });
        if (control != line.text.end())
            return {line.number, "holds a control byte (" + hex_byte(static_cast<unsigned char>(*control)) + ")"};
    }
    if (first.text.starts_with(byte_order_mark))
        return {first.number, "begins with a byte-order mark (EF BB BF): a BBS reads no send line in it"};
    if (!send_line_destination(first.text))
        return {first.number, "is no send line \"ST <1 to 6 capitals or digits> @ NTS<2 capitals>\""};
    if (lines.size() == 2) return {first.number, "is a send line with no title after it"};
    if (lines[1].text.find_first_not_of(' ') == std::string_view::npos) return {lines[1].number, "is an empty title"};
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
        if (is_bbs_command(lines[i].text))
            return {lines[i].number, "begins with /EX or /AB: a BBS would end the message there and run the "
                                     "lines after it as commands"};
    return {0, ""};
}

/// The first line of a stretch that a BBS would begin a message with.
bool opens_block(const Line& line) {
    std::string_view text = line.text;
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    return is_send_command(text);
}

/// The lines of a block's bytes (CR LF ends every one of them).
std::vector<std::string_view> split_at_crlf(std::string_view bytes) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find("\r\n", at);
        if (end == std::string_view::npos) end = bytes.size();
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

} // namespace

void Block::set_destination(std::string_view destination) {
    if (destination.data() != bytes.data() + destination_at || destination.size() > UINT8_MAX) return;
    destination_size_ = static_cast<std::uint8_t>(destination.size());
}

void Block::set_number(std::string_view number) {
    const auto at = static_cast<std::size_t>(number.data() - bytes.data());
    // Past what the place can hold (a block of over 4 GiB, a number of over 65,535 characters) the number
    // stays unnamed: it is only shown.
    if (at > UINT32_MAX || number.size() > UINT16_MAX) return;
    number_at_ = static_cast<std::uint32_t>(at);
    number_size_ = static_cast<std::uint16_t>(number.size());
}

std::vector<std::string_view> Block::lines() const { return split_at_crlf(bytes); }

std::string Block::send_line() const { return std::string(bytes.substr(0, bytes.find(layout::line_end))); }

std::string Block::title() const {
    const std::size_t start = bytes.find(layout::line_end) + layout::line_end.size();
    return std::string(bytes.substr(start, bytes.find(layout::line_end, start) - start));
}

std::vector<std::string> Block::text() const {
    const std::vector<std::string_view> all = lines();
    return std::vector<std::string>(all.begin() + 2, all.end() - 1);
}

std::string Block::check_text() const {
    if (!check) return "?";
    return (arl ? "ARL " : "") + std::to_string(*check);
}

namespace {

/// The number of the line after `count` LFs from line `line`.
int line_after(int line, std::string_view bytes) { return line + static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n')); }

/// A stretch never sent of `file` from `offset` up to `end`, its first line `first_line`.
Unsendable kept(std::string_view file, std::size_t offset, std::size_t end, int first_line, std::string reason) {
    Unsendable result;
    result.offset = offset;
    result.length = end - offset;
    result.first_line = first_line;
    result.last_line = line_after(first_line, file.substr(offset, end - offset - 1));
    result.line = first_line;
    result.reason = std::move(reason);
    result.closed = true;
    return result;
}

/// Reads the lines of `file` from `start` up to `end` into `contents`, numbering
/// them from `first_number`. `end` before the end of the file is a Ctrl-Z that
/// ends the data. Returns the number of the last line read (first_number - 1 when none).
int read_data(TrafficContents& contents, std::string_view file, std::size_t start, std::size_t end, int first_number) {
    const std::string_view data = file.substr(0, end);
    const Lines lines(data);
    std::vector<Line> block_lines; // of the stretch in hand, reused
    std::vector<std::string_view> texts;
    int last_number = first_number - 1;
    std::optional<Line> next = lines.has_line_at(start) ? std::optional<Line>(lines.at(start, first_number)) : std::nullopt;
    while (next) {
        const Line first = *next;
        if (!opens_block(first)) {
            // Lines outside any block, up to the next send line or a block that begins inside a line.
            Line last = first;
            std::optional<std::size_t> inside = layout_start(lines, last);
            for (std::optional<Line> following = lines.after(last);
                 !inside && last.text != abort_line && following && !opens_block(*following);
                 following = lines.after(last)) {
                last = *following;
                inside = layout_start(lines, last);
            }
            const std::size_t end_of_stretch = inside ? last.offset + *inside : last.end;
            contents.unsendable.push_back(stretch(first, last, end_of_stretch, first.number, "is outside any block",
                                                  last.text == abort_line && last.ending != Ending::none));
            last_number = last.number;
            next = inside ? std::optional<Line>(from(last, *inside)) : lines.after(last);
            continue;
        }
        // A send line torn short that the next block's send line runs into: the torn
        // part is kept on its own, and the block is read from where it begins.
        if (!send_line_destination(first.text)) {
            const std::optional<std::size_t> inside = layout_start(lines, first);
            if (inside && *inside > 0) {
                contents.unsendable.push_back(stretch(first, first, first.offset + *inside, first.number,
                                                      "opens a block torn inside its first line: the next block's send line begins in it"));
                next = from(first, *inside);
                continue;
            }
        }
        block_lines.assign(1, first);
        std::optional<std::size_t> next_block;
        std::optional<Line> line = lines.after(first);
        while (line && !ends_message(line->text) && !(next_block = layout_start(lines, *line))) {
            block_lines.push_back(*line);
            line = lines.after(*line);
        }
        if (!line) {
            const Line& last = block_lines.back();
            const bool cut_off = data.size() < file.size();
            const int mark_line = last.ending == Ending::none ? last.number : last.number + 1;
            contents.unsendable.push_back(stretch(
                first, last, last.end, first.number,
                cut_off ? "opens a block that the end-of-file mark (Ctrl-Z) on line " + std::to_string(mark_line) +
                              " cuts off before its \"/EX\""
                        : "opens a block that has no \"/EX\": it is unfinished"));
            last_number = last.number;
            break;
        }
        if (next_block) {
            const Line& last = *next_block == 0 ? block_lines.back() : *line;
            contents.unsendable.push_back(stretch(first, last, line->offset + *next_block, first.number,
                                                  "opens a block that has no \"/EX\" before the next send line (line " +
                                                      std::to_string(line->number) + "): it is torn"));
            last_number = last.number;
            next = from(*line, *next_block);
            continue;
        }
        block_lines.push_back(*line);
        const Line& last = *line;
        last_number = last.number;
        next = lines.after(last);
        const bool closed = last.ending != Ending::none;
        if (last.text == abort_line) {
            contents.unsendable.push_back(stretch(first, last, last.end, first.number,
                                                  "opens a block that line " + std::to_string(last.number) +
                                                      " drops (\"/AB\"): a BBS keeps nothing of it",
                                                  closed));
            continue;
        }
        auto [reason_line, reason] = refusal(block_lines);
        if (!reason.empty()) {
            contents.unsendable.push_back(stretch(first, last, last.end, reason_line, std::move(reason), closed));
            continue;
        }
        Block block;
        block.bytes = data.substr(first.offset, last.end - first.offset);
        block.first_line = first.number;
        block.line_count = static_cast<int>(block_lines.size());
        // "ST <destination> @ ...": the same bytes, as a view into the file.
        block.set_destination(first.text.substr(3, send_line_destination(first.text)->size()));
        texts.clear();
        for (const Line& l : block_lines) texts.push_back(l.text);
        check_the_check(texts, block);
        contents.blocks.push_back(std::move(block));
    }
    return last_number;
}

/// The stretch from the first Ctrl-Z at `mark` (on line `mark_line`) to the end of
/// the file, which is never sent. A message after a mark (velmora appends after
/// one that stands more than 128 bytes before the end) is named on its own, so
/// that the operator learns what the mark withholds.
void read_after_mark(TrafficContents& contents, std::string_view file, std::size_t mark, const int mark_line) {
    std::size_t from_offset = mark; // of the stretch in hand
    int from_line = mark_line;
    std::string reason = "holds an end-of-file mark (Ctrl-Z): a BBS takes nothing from it on";
    for (std::size_t at = mark; at < file.size();) {
        const std::size_t end = std::min(file.find(end_of_file_mark, at + 1), file.size());
        TrafficContents part;
        part.file = contents.file;
        (void)read_data(part, file, at + 1, end, line_after(from_line, file.substr(from_offset, at - from_offset)));
        for (const Block& block : part.blocks) {
            const std::size_t offset = block.offset_in(file);
            if (offset > from_offset) contents.unsendable.push_back(kept(file, from_offset, offset, from_line, reason));
            Unsendable withheld = kept(file, offset, offset + block.bytes.size(), block.first_line,
                                       "is a message (NR " + std::string(block.number().empty() ? "?" : block.number()) +
                                           ") withheld by the end-of-file mark (Ctrl-Z) on line " +
                                           std::to_string(mark_line) +
                                           ": a BBS takes nothing after the mark; take the mark out to send it");
            contents.unsendable.push_back(std::move(withheld));
            from_offset = offset + block.bytes.size();
            from_line = block.last_line() + 1;
            reason = "follows the end-of-file mark (Ctrl-Z) on line " + std::to_string(mark_line) +
                     ": a BBS takes nothing after the mark";
        }
        at = end;
    }
    if (from_offset < file.size()) contents.unsendable.push_back(kept(file, from_offset, file.size(), from_line, reason));
}

} // namespace

TrafficContents read_blocks(std::string bytes, EndMark end_mark) {
    TrafficContents contents;
    contents.file = std::make_shared<const std::string>(std::move(bytes));
    const std::string_view file = *contents.file;
    // A BBS upload ends at the first Ctrl-Z: nothing from there on is ever sent.
    const std::size_t data_end =
        end_mark == EndMark::ends_data ? std::min(file.find(end_of_file_mark), file.size()) : file.size();
    const std::string_view data = file.substr(0, data_end);
    {
        // Room for every block at once: growing by doubling would hold two copies of them.
        std::size_t ends = 0;
        for (std::size_t at = data.find("\n/EX"); at != std::string_view::npos; at = data.find("\n/EX", at + 4)) ++ends;
        contents.blocks.reserve(ends + 1);
    }
    const int last_number = read_data(contents, file, 0, data_end, 1);
    // The mark begins inside the line before when that has no line end.
    if (data_end < file.size())
        read_after_mark(contents, file, data_end, data.empty() || data.back() == '\n' ? last_number + 1 : last_number);
    return contents;
}

std::vector<Stretch> stretches_of(const TrafficContents& contents) {
    std::vector<Stretch> all;
    all.reserve(contents.blocks.size() + contents.unsendable.size());
    auto block = contents.blocks.begin();
    auto kept = contents.unsendable.begin();
    while (block != contents.blocks.end() || kept != contents.unsendable.end()) {
        if (kept == contents.unsendable.end() ||
            (block != contents.blocks.end() && block->offset_in(*contents.file) < kept->offset)) {
            all.push_back({block->offset_in(*contents.file), block->bytes.size(), true, true});
            ++block;
        } else {
            all.push_back({kept->offset, kept->length, false, kept->closed});
            ++kept;
        }
    }
    return all;
}

std::vector<std::string_view> without_gone(std::string_view file, const std::vector<Stretch>& stretches,
                                           const std::vector<bool>& gone, std::size_t end) {
    static constexpr std::string_view close = "/AB\r\n", close_line = "\r\n/AB\r\n", close_blank = " \r\n/AB\r\n";
    std::vector<std::string_view> pieces;
    const Stretch* left = nullptr; // the last stretch kept
    bool gap = false;              // a stretch went since it
    auto close_left = [&] {
        if (left == nullptr || !gap || left->closed) return;
        const std::string_view bytes = file.substr(left->offset, left->length);
        if (bytes.ends_with('\n')) {
            pieces.push_back(close);
            return;
        }
        // Torn remains that a line end alone would turn into a line ending a message get a blank first.
        const std::size_t lf = bytes.rfind('\n');
        const std::string_view remains = lf == std::string_view::npos ? bytes : bytes.substr(lf + 1);
        pieces.push_back(ends_message(remains) ? close_blank : close_line);
    };
    for (std::size_t i = 0; i < stretches.size() && stretches[i].offset < end; ++i) {
        const Stretch& s = stretches[i];
        if (gone[i]) {
            gap = true;
            continue;
        }
        close_left();
        pieces.push_back(file.substr(s.offset, std::min(s.length, end - s.offset)));
        left = &s;
        gap = false;
    }
    close_left();
    return pieces;
}

} // namespace velmora::traffic
