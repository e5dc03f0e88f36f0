// SPDX-License-Identifier: GPL-3.0-or-later
// The line layer under the BBS dialogue. A BBS on a radio link ends its lines
// with CR, LF or CR LF, so each of the three ends a line; what it sends is
// bounded (a line, and the lines kept of one answer); the time of its last
// byte gives the quiet moment a prompt left unfinished needs. Below it, the
// telnet rules a TCP link applies (telnet.hpp); beside it, the log with the
// password masked. Nothing here knows a prompt.
#pragma once

#include "send/link.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::send {

/// The BBS sent a line longer than any BBS line: a link failure, whatever the step.
struct LineTooLong : LinkError {
    using LinkError::LinkError;
};

using TimePoint = std::chrono::steady_clock::time_point;

/// What the BBS sent since our last line, as lines: each complete one normalized for the forms
/// (bbs_family.hpp), empty ones left out, the last max_lines kept; and the line under way as it came.
class BbsLines {
public:
    static constexpr std::size_t max_lines = 64;
    static constexpr std::size_t max_line_bytes = 4096;

    /// Called with each complete line as it ends, normalized; every line is seen here, kept or not.
    std::function<void(const std::string& line)> on_line;

    /// Takes bytes as they came at `now`. When `answered` says, after a line ends, that the answer is
    /// whole, the bytes after that line are not taken: they came after the answer (unread()). Throws
    /// LineTooLong.
    void take(std::string_view bytes, TimePoint now, const std::function<bool()>& answered = {});
    /// Forgets the answer, for our next line. An LF that finishes a CR LF the BBS began before is
    /// still taken as part of that line end.
    void start_over();
    /// What came after the answer was whole; the LF of a CR LF left out.
    std::string_view unread() const { return unread_; }
    /// Takes what came after the answer as more of it.
    void take_unread(TimePoint now);

    const std::deque<std::string>& lines() const { return lines_; }
    /// The line under way, normalized.
    std::string tail() const;
    /// Bytes taken since start_over() that are more than the end of a line already ended.
    std::size_t fresh_bytes() const { return fresh_; }
    TimePoint last_byte() const { return last_byte_; }

    struct Buffered {
        std::size_t lines;      // complete lines held
        std::size_t line_bytes; // bytes of the line under way
    };
    Buffered buffered() const { return {lines_.size(), line_.size()}; }

private:
    /// Whether the line had words, and was kept.
    bool end_line();

    std::deque<std::string> lines_;
    std::string line_;
    bool after_cr_ = false;
    std::size_t fresh_ = 0;
    TimePoint last_byte_{};
    std::string unread_;
};

/// The session log with the password masked both ways: bytes that may be where it begins are held back
/// until the next bytes show they are not.
class MaskedLog {
public:
    using Sink = std::function<void(char direction, std::string_view bytes)>;
    explicit MaskedLog(Sink sink) : sink_(std::move(sink)) {}
    MaskedLog(const MaskedLog&) = delete;
    MaskedLog& operator=(const MaskedLog&) = delete;
    ~MaskedLog() { flush(); }

    static constexpr std::string_view mask = "********";

    /// From now on `secret` is masked (an empty one masks nothing).
    void hide(std::string secret) { secret_ = std::move(secret); }
    const std::string& hidden() const { return secret_; }
    /// Bytes of the dialogue; `direction` is '>' (sent) or '<' (received).
    void add(char direction, std::string_view bytes);
    /// Everything held back goes out.
    void flush();
    /// `text` with the secret masked, for any word of the BBS that is shown.
    std::string masked(std::string text) const;

private:
    Sink sink_;
    std::string secret_;
    std::string withheld_[2]; // '>' and '<'
};

} // namespace velmora::send
