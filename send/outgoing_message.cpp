// SPDX-License-Identifier: GPL-3.0-or-later
// The message's parts found once, as places in its own bytes.
#include "send/outgoing_message.hpp"

#include "send/bbs_family.hpp"

#include <algorithm>

namespace velmora::send {

namespace {

constexpr std::string_view line_end = "\r\n";
constexpr std::string_view end_line = "/EX\r\n";

/// The line at `at` without its line end, and where the next begins.
std::pair<std::string_view, std::size_t> line_at(std::string_view bytes, std::size_t at) {
    std::size_t end = bytes.find(line_end, at);
    if (end == std::string_view::npos) return {bytes.substr(std::min(at, bytes.size())), bytes.size()};
    return {bytes.substr(at, end - at), end + line_end.size()};
}

} // namespace

OutgoingMessage::OutgoingMessage(std::string bytes, std::string bid, int first_line)
    : OutgoingMessage(std::make_shared<const std::string>(std::move(bytes)), {}, std::move(bid), first_line) {}

OutgoingMessage::OutgoingMessage(std::shared_ptr<const std::string> file, std::string_view bytes, std::string bid,
                                 int first_line)
    : file_(std::move(file)), bid_(std::move(bid)), first_line_(first_line) {
    // No view given: the whole file is the block.
    if (bytes.data() == nullptr) bytes = *file_;
    offset_ = static_cast<std::size_t>(bytes.data() - file_->data());
    size_ = bytes.size();
    std::string_view all = bytes;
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
    if (text.ends_with(end_line)) text.remove_suffix(end_line.size());
    for (std::size_t at = 0; at < text.size();) {
        auto [line, next] = line_at(text, at);
        lines.push_back(line);
        at = next;
    }
    return lines;
}

const std::optional<std::string>& OutgoingMessage::alteration(const Family& family) const {
    static const std::optional<std::string> none;
    int slot = -1;
    const auto& known = known_families();
    for (std::size_t i = 0; i < known.size(); ++i)
        if (&known[i] == &family) slot = static_cast<int>(i);
    if (&family == &fallback_family()) slot = static_cast<int>(known.size());
    const auto bit = static_cast<std::uint8_t>(slot >= 0 && slot < 8 ? 1u << slot : 0u);
    if (bit != 0 && (judged_ & bit) != 0 && (altered_ & bit) == 0) return none;
    for (const auto& [judged, verdict] : alterations_)
        if (judged == &family) return verdict;
    std::optional<std::string> verdict = would_alter(family, *this);
    judged_ = static_cast<std::uint8_t>(judged_ | bit);
    if (!verdict && bit != 0) return none;
    if (verdict) altered_ = static_cast<std::uint8_t>(altered_ | bit);
    alterations_.emplace_back(&family, std::move(verdict));
    return alterations_.back().second;
}

} // namespace velmora::send
