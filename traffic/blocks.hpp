// SPDX-License-Identifier: GPL-3.0-or-later
// Reading traffic.out back into message blocks, the reader beside the block
// writer. A block runs from its send line to its "/EX" line; it is sendable
// only when a BBS would take it as exactly one message: a send line
// "ST <destination> @ NTS<state>", a title, no line a BBS reads as a command
// before the final "/EX", no control byte, CR LF line ends. Everything else in
// the file is reported as a stretch that is never sent. The file's data ends at
// its first Ctrl-Z, as a BBS upload ends there; a message after it is named as
// withheld, never sent. Pure: bytes in, values out.
// Blocks are views into the one copy of the file, which TrafficContents holds.
// Line numbers count from 1; a line ends at its LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::traffic {

/// Where a block's check disagrees with its text; the block is sent all the same.
struct CheckWarning {
    int line = 0; // of the preamble, or of the send line when there is none
    std::string text;
};

/// A block's warnings. Few blocks have any, so a block without holds one empty
/// pointer rather than a vector.
class CheckWarnings {
public:
    CheckWarnings() = default;
    CheckWarnings(const CheckWarnings& other)
        : list_(other.list_ ? std::make_unique<std::vector<CheckWarning>>(*other.list_) : nullptr) {}
    CheckWarnings(CheckWarnings&&) noexcept = default;
    CheckWarnings& operator=(const CheckWarnings& other) {
        if (this != &other) *this = CheckWarnings(other);
        return *this;
    }
    CheckWarnings& operator=(CheckWarnings&&) noexcept = default;
    ~CheckWarnings() = default;

    void push_back(CheckWarning warning) {
        if (!list_) list_ = std::make_unique<std::vector<CheckWarning>>();
        list_->push_back(std::move(warning));
    }
    bool empty() const { return !list_ || list_->empty(); }
    std::size_t size() const { return list_ ? list_->size() : 0; }
    const CheckWarning* begin() const { return list_ ? list_->data() : nullptr; }
    const CheckWarning* end() const { return list_ ? list_->data() + list_->size() : nullptr; }

private:
    std::unique_ptr<std::vector<CheckWarning>> list_;
};

/// A block a BBS can take as one message: a view into the reading it was cut
/// from (TrafficContents::file), which must outlive it. A run holds one of these
/// for every block of the file, so it is kept small.
struct Block {
    std::string_view bytes;   // send line to "/EX", every CR LF included
    CheckWarnings warnings;
    int first_line = 0;       // the line of its send line
    int line_count = 0;       // send line, title, ..., "/EX"
    std::optional<int> check; // the preamble's word count
    bool arl = false;         // the preamble marks the check "ARL"

    /// Where its send line starts in `file`, the bytes it was read from.
    std::size_t offset_in(std::string_view file) const {
        return static_cast<std::size_t>(bytes.data() - file.data());
    }
    /// The "To" of the send line.
    std::string_view destination() const { return bytes.substr(destination_at, destination_size_); }
    /// After "NR" in the preamble ("13"); empty when there is no preamble.
    std::string_view number() const { return bytes.substr(number_at_, number_size_); }
    /// Both are views into `bytes`, kept as where they lie in it.
    void set_destination(std::string_view destination);
    void set_number(std::string_view number);

    int last_line() const { return first_line + line_count - 1; }
    /// Its lines without their CR LF: send line, title, ..., "/EX".
    std::vector<std::string_view> lines() const;
    std::string send_line() const;
    std::string title() const;
    /// The lines after the title, up to but not including "/EX".
    std::vector<std::string> text() const;
    /// "ARL 6", "6", or "?" when the preamble was not found.
    std::string check_text() const;

private:
    static constexpr std::size_t destination_at = 3; // "ST " comes first
    std::uint8_t destination_size_ = 0;              // a destination has at most 6 characters
    std::uint16_t number_size_ = 0;
    std::uint32_t number_at_ = 0;
};
static_assert(sizeof(Block) <= 48, "a run holds one for every block of the file");

/// A stretch of the file that is never sent and stays where it is.
struct Unsendable {
    std::size_t offset = 0;
    std::size_t length = 0;
    int first_line = 0;
    int last_line = 0;
    int line = 0;       // the line the reason is about
    std::string reason; // what is wrong with that line: "holds a control byte (0x07)", ...
    /// It ends in a line that ends any message ("/EX" or "/AB", with its line end):
    /// what follows cannot change where it ends.
    bool closed = false;
};

struct TrafficContents {
    std::shared_ptr<const std::string> file; // the bytes read
    std::vector<Block> blocks;               // in file order
    std::vector<Unsendable> unsendable;      // in file order
};

/// The line a stretch that would otherwise read on into what follows it is closed
/// with: a BBS drops the message it is in, and the reader ends a stretch there.
inline constexpr std::string_view abort_line = "/AB";

/// Where the data of a file ends: at its first Ctrl-Z, as a BBS upload and
/// traffic.out end there, or at its end, a Ctrl-Z being a control byte like any
/// other (sent.out, which only the sender writes, is read whole).
enum class EndMark { ends_data, is_a_byte };

TrafficContents read_blocks(std::string bytes, EndMark end_mark = EndMark::ends_data);

/// One stretch of the file as the reader cut it: a block, or a stretch never sent.
/// A run keeps one for each block of the file: its two marks share the length's word.
struct Stretch {
    std::size_t offset = 0;
    std::size_t length : 62 = 0;
    bool block : 1 = false;  // sendable
    bool closed : 1 = false; // what follows cannot change where it ends (every block is)
};
static_assert(sizeof(Stretch) == 16);

/// Blocks and stretches never sent, in file order; together they cover every byte once.
std::vector<Stretch> stretches_of(const TrafficContents& contents);

/// The bytes of `file` up to `end` without the stretches marked `gone` (blocks that
/// went): every other stretch byte for byte, in its order. A stretch left before a
/// gap that could otherwise read on into what now follows it is closed: a line end
/// when it has none, then "/AB" and CR LF. Reading the result gives the stretches
/// that were left, each where the one before it ends.
std::vector<std::string_view> without_gone(std::string_view file, const std::vector<Stretch>& stretches,
                                           const std::vector<bool>& gone, std::size_t end);

} // namespace velmora::traffic
