// SPDX-License-Identifier: GPL-3.0-or-later
// One message as the BBS dialogue carries it: the block's own bytes, send line
// to "/EX" with every CR LF, as they stand in traffic.out, and its BID. The
// text goes to the BBS as those bytes, never split and joined again. What each
// family would do to the message is judged once, the first time it is asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::send {

struct Family;
struct Form;

class OutgoingMessage {
public:
    /// `bytes`: the block, each line ending in CR LF, its last line "/EX", within the bytes of `file`, which
    /// the message shares rather than copies.
    OutgoingMessage(std::shared_ptr<const std::string> file, std::string_view bytes, std::string bid, int first_line);
    OutgoingMessage(std::string bytes, std::string bid, int first_line = 1);
    /// A block made of its lines (a test's, a fuzzer's), "/EX" added.
    static OutgoingMessage of(std::string_view send_line, std::string bid, std::string_view title,
                              const std::vector<std::string>& text);

    std::string_view bytes() const { return std::string_view(*file_).substr(offset_, size_); }
    const std::string& bid() const { return bid_; }
    /// The line of traffic.out that holds the send line.
    int first_line() const { return first_line_; }
    /// "ST 62701 @ NTSIL" (the session appends " $<bid>").
    std::string_view send_line() const { return bytes().substr(0, send_line_size_); }
    /// The word after the command, as a BBS takes it for the "To" ("62701" of "ST 62701 @ NTSIL").
    std::string_view destination() const;
    std::string_view title() const { return bytes().substr(title_at_, title_size_); }
    /// What goes after the title, its "/EX" line included, as it is written.
    std::string_view text_and_end() const { return bytes().substr(text_at_); }
    /// The text's lines without their line ends, up to but not including "/EX".
    std::vector<std::string_view> text_lines() const;

    /// Why `family` would not hold the message as sent, once judged; nothing when it would.
    const std::optional<std::string>& alteration(const Family& family) const;

private:
    std::shared_ptr<const std::string> file_;
    std::size_t offset_ = 0, size_ = 0;
    std::string bid_;
    int first_line_;
    // Where the parts stand in bytes().
    std::size_t send_line_size_ = 0, title_at_ = 0, title_size_ = 0, text_at_ = 0;
    // Judged for the known families and the fallback, a bit each; a message most families hold as sent keeps
    // no words for them.
    mutable std::uint8_t judged_ = 0, altered_ = 0;
    mutable std::list<std::pair<const Family*, std::optional<std::string>>> alterations_;
};

/// Why `family` would not hold `message` as sent (a destination, title or BID it cuts, a line it splits, a
/// byte it does not carry), naming the line of traffic.out and the limit; nothing when it would.
/// alteration() asks this once per family.
std::optional<std::string> would_alter(const Family& family, const OutgoingMessage& message);
/// What `family` would change in `message` without refusing it (a title it cuts), or nothing.
std::optional<std::string> would_change(const Family& family, const OutgoingMessage& message);
/// The size a confirmation of this form gives for `message`'s text.
std::size_t counted_size(const Form& confirmation, const OutgoingMessage& message);

} // namespace velmora::send
