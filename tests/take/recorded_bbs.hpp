// SPDX-License-Identifier: GPL-3.0-or-later
// A BBS played from the recordings of one family (tests/fixtures/take/<family>,
// recorded from the real F6FBB, LinBPQ and JNOS): it stands in for LinBPQ and
// JNOS, which cannot run here, and for F6FBB where a recorded case shows what
// the throwaway one would not. Each line the client sends is answered with the
// bytes the real BBS sent for the same line, searched for from where the
// session stands onwards through the recordings in the order they were made,
// so a session may go on where a later recording went on, but never back.
// Answers are given whole or one byte at a time, telnet commands taken out as
// a telnet link does. Its clock moves only while it has nothing to give, so a
// quiet moment or a timeout takes no real time.
#pragma once

#include "send/link.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace velmora::testing {

class RecordedBbs final : public send::Link {
public:
    /// `recordings`: the file names (without ".txt") in the order they were made; the session starts at the
    /// first one's greeting.
    RecordedBbs(const std::string& family, const std::vector<std::string>& recordings, bool byte_at_a_time = false);

    void send(std::string_view bytes, std::chrono::milliseconds timeout) override;
    std::string receive(std::chrono::milliseconds timeout) override;

    /// Each line sent, in order.
    const std::vector<std::string>& sent() const { return sent_; }
    /// Lines no recording answers from where the session stood.
    const std::vector<std::string>& unanswered() const { return unanswered_; }
    /// The recording each answer came from, in order: "take_all: R 103".
    const std::vector<std::string>& answered_from() const { return answered_from_; }
    /// Drops the link once the answer to `line` has been given `bytes` bytes of it (npos: never).
    void drop_after(std::string line, std::size_t bytes = 0) {
        drop_line_ = std::move(line);
        drop_bytes_ = bytes;
    }

    std::function<std::chrono::steady_clock::time_point()> clock() {
        return [this] { return now_; };
    }

private:
    struct Turn {
        std::string file;
        std::string sent;   // empty for the greeting
        std::string answer; // telnet commands taken out
        bool closes = false;
    };
    std::vector<Turn> turns_;
    std::size_t cursor_ = 0;
    std::string pending_;
    std::string buffer_;
    bool closed_after_pending_ = false;
    bool dropped_ = false;
    bool byte_at_a_time_;
    std::vector<std::string> sent_, unanswered_, answered_from_;
    std::string drop_line_;
    std::size_t drop_bytes_ = 0;
    bool dropping_ = false;
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
};

} // namespace velmora::testing
