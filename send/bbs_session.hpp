// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogue with a packet BBS, as a state machine over the lines it sends:
// log in, and then one message at a time (send line, title, text, "/EX"),
// each line only once the BBS asked for it. Prompts are recognised by their
// kind from a table, so another BBS program's words are one more row.
#pragma once

#include "send/link.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::send {

/// The BBS would not let us in (wrong call or password, no prompt came).
struct LoginError : LinkError {
    using LinkError::LinkError;
};

struct SessionOptions {
    std::string call;                          // login call sign
    std::function<std::string()> password;     // asked only if the BBS asks for one
    std::chrono::milliseconds timeout{120000}; // per step
    /// The whole session as it happens: direction '>' sent, '<' received; a password is given masked.
    std::function<void(char direction, std::string_view bytes)> log;
};

/// One message as the BBS dialogue needs it.
struct OutgoingMessage {
    std::string send_line;         // "ST 62701 @ NTSIL" (the session appends " $<bid>")
    std::string bid;               // at most 12 characters
    std::string title;             // the block's second line
    std::vector<std::string> text; // the lines after the title, up to but not including "/EX"
};

struct Delivery {
    enum class Result { stored, duplicate, refused };
    Result result;
    std::string bbs_words; // the BBS's own words: its confirmation, or why it refused
};

class BbsSession {
public:
    BbsSession(Link& link, SessionOptions options);
    /// Logs in and waits for the command prompt. Throws LoginError or LinkError.
    void log_in();
    /// One message as a dialogue: the send line (with " $<bid>") at the prompt, the title only after the title
    /// prompt, the text only after the text prompt, then "/EX", then waits for the confirmation and the prompt.
    /// A send line answered by anything but the title prompt sends nothing more of the message: refused (or
    /// duplicate when the BBS says it holds the BID). Throws LinkError when the link drops or a step times out.
    Delivery send(const OutgoingMessage& message);
    /// "B", and the link is left to close.
    void log_out();

    /// What a line the BBS sent is, as the prompt table knows it.
    enum class LineKind { other, callsign, password, read_only, bad_login, command, title, text, confirmation,
                          cancelled, notice, error };

private:
    struct Received {
        LineKind kind;
        std::string line;
    };
    using Deadline = std::chrono::steady_clock::time_point;
    /// The next line the BBS sent, or a prompt it left unfinished; LinkError naming `step` when the step's
    /// time runs out first.
    Received next(std::string_view step, Deadline deadline);
    Deadline step_deadline() const;
    void put_line(std::string_view line, bool secret = false);

    Link& link_;
    SessionOptions options_;
    std::vector<Received> lines_; // lines received and classified, not yet taken
    std::string partial_;         // the unfinished line at the end of what came
    bool after_cr_ = false;       // an LF right after a CR ends no line
};

} // namespace velmora::send
