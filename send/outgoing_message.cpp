// SPDX-License-Identifier: GPL-3.0-or-later
// The message's parts found once, as places in its own bytes.
#include "send/outgoing_message.hpp"

#include "send/bbs_family.hpp"
#include "system/text.hpp"

#include <algorithm>

namespace velmora::send {

using system::hex_byte;

namespace {

// Two bytes, CR and LF together: a bare LF does not end a line here and stays inside the line's
// bytes.
constexpr std::string_view line_end = "\r\n";
constexpr std::string_view end_line = "/EX\r\n";

/// The line at `at` without its line end, and where the next begins.
std::pair<std::string_view, std::size_t> line_at(std::string_view bytes, std::size_t at) {
    // An `at` past the end finds nothing either, and the clamp below then keeps substr from
    // throwing. A last line without a line end is given whole, with the end of the bytes as the
    // next start, so a loop over the lines ends.
    std::size_t end = bytes.find(line_end, at);
    if (end == std::string_view::npos) return {bytes.substr(std::min(at, bytes.size())), bytes.size()};
    return {bytes.substr(at, end - at), end + line_end.size()};
}

} // namespace

// The bytes move into shared storage first, and the empty view passed on has a null data(), which
// the other constructor takes to mean the whole file.
OutgoingMessage::OutgoingMessage(std::string bytes, std::string bid, int first_line)
    : OutgoingMessage(std::make_shared<const std::string>(std::move(bytes)), {}, std::move(bid), first_line) {}

OutgoingMessage::OutgoingMessage(std::shared_ptr<const std::string> file, std::string_view bytes, std::string bid,
                                 int first_line)
    : file_(std::move(file)), bid_(std::move(bid)), first_line_(first_line) {
    // No view given: the whole file is the block.
    if (bytes.data() == nullptr) bytes = *file_;
    // `bytes` must point into the string `file` owns, since the offset is the distance between the
    // two pointers; a view into an equal copy would give a meaningless one.
    offset_ = static_cast<std::size_t>(bytes.data() - file_->data());
    size_ = bytes.size();
    std::string_view all = bytes;
    // All places count from the block's start, not the file's. "ST 62701 @ NTSIL" CR LF "Test" CR
    // LF gives a send line of 16, the title at 18 with size 4, and the text at 24.
    auto [send_line, title_at] = line_at(all, 0);
    auto [title, text_at] = line_at(all, title_at);
    send_line_size_ = send_line.size();
    title_at_ = title_at;
    title_size_ = title.size();
    text_at_ = text_at;
}

OutgoingMessage OutgoingMessage::of(std::string_view send_line, std::string bid, std::string_view title,
                                    const std::vector<std::string>& text) {
    std::string bytes;
    bytes.append(send_line).append(line_end).append(title).append(line_end);
    for (const auto& line : text) bytes.append(line).append(line_end);
    bytes.append(end_line);
    return OutgoingMessage(std::move(bytes), std::move(bid));
}

std::string_view OutgoingMessage::destination() const {
    const std::string_view line = send_line();
    // In "ST 62701 @ NTSIL" the first space is at 2, the word begins at 3 and ends before the
    // space at 8. A line with no second word gives an empty view.
    std::size_t begin = line.find(' ');
    if (begin == std::string_view::npos) return {};
    begin = line.find_first_not_of(' ', begin);
    if (begin == std::string_view::npos) return {};
    const std::size_t end = std::min(line.find(' ', begin), line.size());
    return line.substr(begin, end - begin);
}

std::vector<std::string_view> OutgoingMessage::text_lines() const {
    std::vector<std::string_view> lines;
    std::string_view text = text_and_end();
    // Empty lines inside the text are kept as empty views, so an index here plus 2 is the line's
    // place in the block. The views point into the shared file and are good only while something
    // holds it.
    if (text.ends_with(end_line)) text.remove_suffix(end_line.size());
    for (std::size_t at = 0; at < text.size();) {
        auto [line, next] = line_at(text, at);
        lines.push_back(line);
        at = next;
    }
    return lines;
}

// Families are told apart by address: a copy of a known one gets no bit, and its verdict, even an
// empty one, goes into the list.
const std::optional<std::string>& OutgoingMessage::alteration(const Family& family) const {
    static const std::optional<std::string> none;
    int slot = -1;
    const auto& known = known_families();
    for (std::size_t i = 0; i < known.size(); ++i)
        if (&known[i] == &family) slot = static_cast<int>(i);
    // The fallback takes the bit after the known families: with three of them, slot 3, bit 8.
    if (&family == &fallback_family()) slot = static_cast<int>(known.size());
    const auto bit = static_cast<std::uint8_t>(slot >= 0 && slot < 8 ? 1u << slot : 0u);
    // Judged and not altered needs no search. With the altered bit set, the words are in the list.
    if (bit != 0 && (judged_ & bit) != 0 && (altered_ & bit) == 0) return none;
    for (const auto& [judged, verdict] : alterations_)
        if (judged == &family) return verdict;
    std::optional<std::string> verdict = would_alter(family, *this);
    judged_ = static_cast<std::uint8_t>(judged_ | bit);
    if (!verdict && bit != 0) return none;
    if (verdict) altered_ = static_cast<std::uint8_t>(altered_ | bit);
    // The caller gets a reference into the list, whose elements stay in place as later families
    // are added; a vector could move them.
    alterations_.emplace_back(&family, std::move(verdict));
    return alterations_.back().second;
}

// The first problem found is the one reported, and a limit of 0 means the family has none. A size
// equal to the limit passes.
std::optional<std::string> would_alter(const Family& family, const OutgoingMessage& message) {
    const int first_line = message.first_line();
    auto line_name = [&](std::size_t index) { return "line " + std::to_string(static_cast<std::size_t>(first_line) + index); };
    const std::string name(family.name);
    const std::string destination(message.destination());
    if (family.cuts_destination_over > 0 && destination.size() > family.cuts_destination_over)
        return line_name(0) + ": the destination " + destination + " is longer than " +
               std::to_string(family.cuts_destination_over) + " characters, which " + name + " cuts without a word";
    if (message.bid().size() > 12)
        return "the BID " + message.bid() + " is longer than 12 characters, which BBSs cut";
    if (family.keeps_title > 0 && message.title().size() > family.keeps_title)
        return line_name(1) + ": the title is " + std::to_string(message.title().size()) + " characters long, which " +
               name + " cuts to " + std::to_string(family.keeps_title);
    const std::vector<std::string_view> text = message.text_lines();
    if (family.keeps_text_line > 0)
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i].size() > family.keeps_text_line)
                return line_name(i + 2) + " is " + std::to_string(text[i].size()) + " bytes long, which " + name +
                       " splits into lines of " + std::to_string(family.keeps_text_line);
    auto check = [&](std::string_view line, std::size_t index) -> std::optional<std::string> {
        for (std::size_t i = 0; i < line.size(); ++i) {
            // Where char is signed, a byte such as 0xE9 would compare as negative and slip under
            // 0x80 without this cast.
            auto c = static_cast<unsigned char>(line[i]);
            if (c < 0x80) continue;
            const std::string where = line_name(index) + " holds the byte " + hex_byte(c) + " at column " + std::to_string(i + 1);
            if (!family.carries_high_bytes) return where + ", which " + name + " is not known to carry byte for byte";
            if (family.drops.find(line[i]) != std::string_view::npos) return where + ", which " + name + " drops";
        }
        return std::nullopt;
    };
    if (auto problem = check(message.title(), 1)) return problem;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (auto problem = check(text[i], i + 2)) return problem;
    return std::nullopt;
}

// Unlike a verdict of would_alter(), this is only worded as a warning, before the link is made and
// again once the message is stored.
std::optional<std::string> would_change(const Family& family, const OutgoingMessage& message) {
    if (family.cuts_title_over > 0 && message.title().size() > family.cuts_title_over)
        return "the title is " + std::to_string(message.title().size()) + " characters long; " +
               std::string(family.name == fallback_family().name ? "F6FBB" : family.name) + " keeps the first " +
               std::to_string(family.cuts_title_over);
    return std::nullopt;
}

// Neither the title nor "/EX" counts. Text lines of 5 and 0 bytes give 7 when the form counts one
// byte a line end, and 9 when it counts two.
std::size_t counted_size(const Form& confirmation, const OutgoingMessage& message) {
    std::size_t size = 0;
    for (std::string_view line : message.text_lines()) size += line.size() + confirmation.line_end_bytes;
    return size;
}

} // namespace velmora::send
