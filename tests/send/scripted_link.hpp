// SPDX-License-Identifier: GPL-3.0-or-later
// A fake Link that plays the BBS side of a recorded session. It stands in for a
// BBS only where a real one cannot show the case (a link that drops at a chosen
// byte, a prompt F6FBB does not give, a BBS that cannot run here); the
// recordings come from real BBSs: F6FBB, LinBPQ and JNOS.
//
// A transcript file has one chunk per line: "< " what the BBS sent, "> " what we
// sent, with C escapes (\r \n \xff \\); "= 500" a pause, in which the BBS says
// nothing for 500 ms of the link's time; "! closed" ends it with the link closed.
// The recordings of LinBPQ and JNOS (linbpq/, jnos/) hold the bytes as they came
// on the wire, telnet commands and all; the link takes those out as a telnet
// link does, so the session sees what it would see.
// A BBS chunk is given out only once everything we sent before it in the
// recording has been sent; something sent before the BBS chunks that come
// before it in the recording were given out is noted as sent too early.
// Once its clock() is handed to the session, the link keeps the time: it moves
// only while nothing is there to give, by the whole wait asked for, so a quiet
// moment or a timeout takes no real time and no test hangs on the machine's pace.
#pragma once

#include "send/bbs_session.hpp"
#include "send/link.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace velmora::testing {

struct Chunk {
    char direction; // '<' from the BBS, '>' to it, '=' a pause
    std::string bytes;
    std::chrono::milliseconds pause{0};
};

struct Transcript {
    std::vector<Chunk> chunks;
    bool closed = false; // the BBS closes the link after the last chunk
    bool telnet = false; // the BBS chunks are wire bytes, telnet commands in them

    static Transcript parse(const std::string& text);
    static Transcript fixture(const std::string& name); // tests/fixtures/bbs/<name>
    std::string format() const;
    /// Everything sent to the BBS, in order.
    std::string sent() const;
    /// The first `count` chunks, and then the link closes.
    Transcript cut_after(std::size_t count) const;
    /// The same, with the first of our chunks that is `recorded` replaced by `ours` (the BBS's side unchanged).
    Transcript sending(const std::string& recorded, const std::string& ours) const;
};

class ScriptedLink final : public send::Link {
public:
    explicit ScriptedLink(Transcript transcript);
    void send(std::string_view bytes, std::chrono::milliseconds timeout) override;
    std::string receive(std::chrono::milliseconds timeout) override;

    const std::string& sent() const { return sent_; }
    /// What was sent before the BBS had said what the recording has it say first.
    const std::vector<std::string>& early() const { return early_; }
    /// The link's own time, for SessionOptions::clock; from then on the link no longer sleeps.
    std::function<std::chrono::steady_clock::time_point()> clock() {
        keeps_time_ = true;
        return [this] { return now_; };
    }

private:
    Transcript transcript_;
    std::size_t next_ = 0; // the next chunk to look at
    std::string sent_;
    std::vector<std::string> early_;
    bool dropped_ = false;
    bool keeps_time_ = false;
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::chrono::milliseconds paused_{0}; // of the pause under way
};

/// The text of the message the recorded sessions carry: the recordings are replayed
/// byte for byte, so the tests that make them and the tests that replay them share it.
inline const std::vector<std::string> radiogram = {
    "NR 12 R HXG N0CALL 7 SPRINGFIELD IL DEC 23",
    "JOHN Q PUBLIC",
    "1234 MAIN ST",
    "SPRINGFIELD IL 62701-1234",
    "217-555-0100",
    "BT",
    "ARRIVING TUESDAY NOON PLEASE MEET",
    "BT",
    "MARY",
    "",
};

inline send::OutgoingMessage message(std::string bid, std::string title, std::vector<std::string> text,
                                     std::string send_line = "ST 62701 @ NTSIL") {
    return send::OutgoingMessage::of(send_line, std::move(bid), title, text);
}

} // namespace velmora::testing
