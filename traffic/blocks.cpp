// SPDX-License-Identifier: GPL-3.0-or-later
// The reader of traffic.out. Lines are split at LF; a block is cut where a BBS
// would end the message ("/EX"), or, when a torn block has no "/EX", where the
// next block's layout begins (a send line, its title, an empty line and a
// preamble), so that a torn block never swallows the message after it.
#include "traffic/blocks.hpp"

#include "console/cp437.hpp"
#include "traffic/check.hpp"
#include "traffic/send_line.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace velmora::traffic {
namespace {

enum class Ending { cr_lf, lf, none };

struct Line {
    std::size_t offset = 0; // of its first byte
    std::size_t end = 0;    // just past its LF
    std::string_view text;  // without the line end
    Ending ending = Ending::cr_lf;
    int number = 0;
};

std::vector<Line> split_lines(std::string_view bytes) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t lf = bytes.find('\n', start);
        Line line;
        line.offset = start;
        line.end = lf == std::string_view::npos ? bytes.size() : lf + 1;
        line.text = bytes.substr(start, (lf == std::string_view::npos ? bytes.size() : lf) - start);
        bool cr = !line.text.empty() && line.text.back() == '\r';
        if (cr) line.text.remove_suffix(1);
        line.ending = lf == std::string_view::npos ? Ending::none : cr ? Ending::cr_lf : Ending::lf;
        line.number = static_cast<int>(lines.size()) + 1;
        lines.push_back(line);
        start = line.end;
    }
    return lines;
}

/// Where the layout of a block's first four lines, as the writer leaves them
/// (a send line, its title, an empty line, a preamble), begins in the line
/// `at`: at its start, or after the torn remains of a line an older writer
/// never finished.
std::optional<std::size_t> layout_start(const std::vector<Line>& lines, std::size_t at) {
    if (at + 3 >= lines.size() || !lines[at + 2].text.empty() || !lines[at + 3].text.starts_with("NR"))
        return std::nullopt;
    std::string_view text = lines[at].text;
    for (std::size_t p = text.find("ST "); p != std::string_view::npos; p = text.find("ST ", p + 1))
        if (send_line_destination(text.substr(p))) return p;
    return std::nullopt;
}

std::string hex_byte(unsigned char c) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%02X", c);
    return buffer;
}

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t start = text.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        std::size_t end = std::min(text.find(' ', start), text.size());
        words.emplace_back(text.substr(start, end - start));
        at = end;
    }
    return words;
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
    std::vector<std::string> words = words_of(preamble);
    std::size_t next = 0;
    if (!words.empty() && words[0] == "NR" && words.size() > 1) {
        block.number = words[1];
        next = 2;
    } else if (!words.empty() && words[0].starts_with("NR")) {
        block.number = words[0].substr(2); // a negative number follows NR directly
        next = 1;
    }
    for (std::size_t i = next; i < words.size(); ++i) {
        if (!all_digits(words[i]) || words[i].size() > 5) continue;
        block.check = std::stoi(words[i]);
        block.arl = words[i - 1] == "ARL";
        return;
    }
}

/// The checks that warn without refusing: the preamble's count and ARL mark against the text.
void check_the_check(const std::vector<Line>& lines, std::size_t first, Block& block) {
    const std::vector<std::string>& text = block.lines;
    const int send_line = lines[first].number;
    if (text.size() < 4 || !text[3].starts_with("NR")) {
        block.warnings.push_back(
            {send_line, "no preamble (\"NR ...\") as the fourth line: the check was not verified"});
        return;
    }
    read_preamble(text[3], block);
    const int preamble_line = lines[first + 3].number;
    if (!block.check) {
        block.warnings.push_back({preamble_line, "the preamble holds no check: the check was not verified"});
        return;
    }

    // The text: after the empty line that follows the phone line "... BT", up to
    // the signature line "BT ... AR", which an empty line and "/EX" or "NOTES:" follow.
    const std::size_t last = text.size() - 1;
    std::optional<std::size_t> text_start, signature;
    auto ends_address = [&](std::size_t i) {
        return i + 1 < last && (text[i] == "BT" || text[i].ends_with(" BT")) && text[i + 1].empty();
    };
    // The phone line is the ninth as velmora writes it; a hand-edited address may move it.
    if (ends_address(8)) text_start = 10;
    for (std::size_t i = 4; i + 1 < last && !text_start; ++i)
        if (ends_address(i)) text_start = i + 2;
    for (std::size_t i = text_start.value_or(last); i + 1 < last && !signature; ++i)
        if (text[i].size() >= 6 && text[i].starts_with("BT ") && text[i].ends_with(" AR") && text[i + 1].empty() &&
            (i + 2 == last || text[i + 2] == "NOTES:"))
            signature = i;
    if (!signature) {
        block.warnings.push_back({send_line, "the text was not found between the address (\"... BT\") and the "
                                             "signature (\"BT ... AR\"): the check was not verified"});
        return;
    }
    const std::vector<std::string> text_lines(text.begin() + static_cast<std::ptrdiff_t>(*text_start),
                                              text.begin() + static_cast<std::ptrdiff_t>(*signature));
    const int counted = word_total(text_lines);
    std::vector<std::string> words; // the first three are all the ARL test needs
    for (const std::string& line : text_lines) {
        for (std::string& word : words_of(line)) words.push_back(std::move(word));
        if (words.size() >= 3) break;
    }
    if (*block.check != counted)
        block.warnings.push_back({preamble_line, "the check is " + std::to_string(*block.check) + " but the text has " +
                                                     std::to_string(counted) + " words"});
    bool opens_with_arl = words.size() >= 2 && words[0] == "ARL" && is_number_word(words[1]);
    if (opens_with_arl && !block.arl) {
        std::string opening = "ARL " + words[1];
        if (words.size() >= 3 && is_number_word(words[2])) opening += " " + words[2];
        block.warnings.push_back(
            {preamble_line, "the text opens with " + opening + " but the check is not marked ARL"});
    } else if (!opens_with_arl && block.arl) {
        block.warnings.push_back(
            {preamble_line, "the check is marked ARL but the text does not open with ARL and a number in words"});
    }
}

/// The lines first..last, the last one up to `end` (an offset in the file).
Unsendable stretch(const std::vector<Line>& lines, std::size_t first, std::size_t last, std::size_t end, int line,
                   std::string reason) {
    Unsendable result;
    result.offset = lines[first].offset;
    result.length = end - lines[first].offset;
    result.first_line = lines[first].number;
    result.last_line = lines[last].number;
    result.line = line;
    result.reason = std::move(reason);
    return result;
}

/// Why the lines first..last (the last being "/EX") are no message a BBS takes whole; empty when they are one.
std::pair<int, std::string> refusal(const std::vector<Line>& lines, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i <= last; ++i) {
        const Line& line = lines[i];
        if (line.ending == Ending::lf) return {line.number, "ends in LF alone, not CR LF"};
        if (line.ending == Ending::none) return {line.number, "has no line end (the file ends in it)"};
        auto control = std::find_if(line.text.begin(), line.text.end(),
                                    [](char c) { return is_control_byte(static_cast<unsigned char>(c)); });
        if (control != line.text.end())
            return {line.number, "holds a control byte (" + hex_byte(static_cast<unsigned char>(*control)) + ")"};
    }
    if (!send_line_destination(lines[first].text))
        return {lines[first].number, "is no send line \"ST <1 to 6 capitals or digits> @ NTS<2 capitals>\""};
    if (last == first + 1) return {lines[first].number, "is a send line with no title after it"};
    if (lines[first + 1].text.find_first_not_of(' ') == std::string_view::npos)
        return {lines[first + 1].number, "is an empty title"};
    for (std::size_t i = first + 1; i < last; ++i)
        if (is_bbs_command(lines[i].text))
            return {lines[i].number, "begins with /EX or /AB: a BBS would end the message there and run the "
                                     "lines after it as commands"};
    return {0, ""};
}

} // namespace

std::vector<std::string> Block::text() const {
    return std::vector<std::string>(lines.begin() + 2, lines.end() - 1);
}

std::string Block::check_text() const {
    if (!check) return "?";
    return (arl ? "ARL " : "") + std::to_string(*check);
}

bool is_control_byte(unsigned char byte) { return console::cp437::is_control(byte); }

TrafficContents read_blocks(std::string_view bytes) {
    TrafficContents contents;
    std::vector<Line> lines = split_lines(bytes);
    // A block that begins inside line `at`: what comes before it is the end of a stretch.
    auto cut_before_block = [&](std::size_t at, std::size_t position) {
        lines[at].offset += position;
        lines[at].text.remove_prefix(position);
    };
    std::size_t i = 0;
    while (i < lines.size()) {
        if (!is_send_command(lines[i].text)) {
            std::size_t last = i;
            std::optional<std::size_t> inside = layout_start(lines, last);
            while (!inside && last + 1 < lines.size() && !is_send_command(lines[last + 1].text))
                inside = layout_start(lines, ++last);
            const std::size_t end = inside ? lines[last].offset + *inside : lines[last].end;
            bool ctrl_z = bytes.substr(lines[i].offset, end - lines[i].offset).find('\x1a') != std::string_view::npos;
            contents.unsendable.push_back(stretch(lines, i, last, end, lines[i].number,
                                                  ctrl_z ? "is outside any block, with an end-of-file mark (Ctrl-Z)"
                                                         : "is outside any block"));
            if (inside) cut_before_block(last, *inside);
            i = inside ? last : last + 1;
            continue;
        }
        std::size_t end = i + 1;
        std::optional<std::size_t> next_block;
        while (end < lines.size() && lines[end].text != "/EX" && !(next_block = layout_start(lines, end))) ++end;
        if (end == lines.size()) {
            contents.unsendable.push_back(stretch(lines, i, end - 1, lines[end - 1].end, lines[i].number,
                                                  "opens a block that has no \"/EX\": it is unfinished"));
            break;
        }
        if (next_block) {
            const std::size_t last = *next_block == 0 ? end - 1 : end;
            contents.unsendable.push_back(stretch(lines, i, last, lines[end].offset + *next_block, lines[i].number,
                                                  "opens a block that has no \"/EX\" before the next send line (line " +
                                                      std::to_string(lines[end].number) + "): it is torn"));
            cut_before_block(end, *next_block);
            i = end;
            continue;
        }
        auto [line, reason] = refusal(lines, i, end);
        if (!reason.empty()) {
            contents.unsendable.push_back(stretch(lines, i, end, lines[end].end, line, std::move(reason)));
        } else {
            Block block;
            block.offset = lines[i].offset;
            block.bytes = std::string(bytes.substr(lines[i].offset, lines[end].end - lines[i].offset));
            block.first_line = lines[i].number;
            for (std::size_t k = i; k <= end; ++k) block.lines.emplace_back(lines[k].text);
            block.destination = *send_line_destination(lines[i].text);
            check_the_check(lines, i, block);
            contents.blocks.push_back(std::move(block));
        }
        i = end + 1;
    }
    return contents;
}

} // namespace velmora::traffic
