// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogue with a packet BBS: log in, and then one message at a time (send
// line, title, text, "/EX"), each line only once the BBS asked for it. After
// each line we write, only what the BBS sends after it is its answer, and the
// answer is judged by the forms at its end (bbs_family.hpp): a prompt left
// unfinished counts once the BBS has been quiet a moment, a complete one at
// once. An answer that fits no form the step expects stops the message.
#pragma once

#include "send/bbs_family.hpp"
#include "send/link.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <set>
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
    std::chrono::milliseconds timeout{120000}; // per step, for every read and write
    /// The whole session as it happens: direction '>' sent, '<' received; the password masked both ways.
    std::function<void(char direction, std::string_view bytes)> log;
    /// The answer to a new user's name question; the call sign when empty.
    std::string name;
    /// How long the BBS must be quiet before an unfinished prompt counts, and before the login's last prompt does.
    std::chrono::milliseconds settle{400};
};

/// One message as the BBS dialogue needs it.
struct OutgoingMessage {
    std::string send_line;         // "ST 62701 @ NTSIL" (the session appends " $<bid>")
    std::string bid;               // at most 12 characters
    std::string title;             // the block's second line
    std::vector<std::string> text; // the lines after the title, up to but not including "/EX"
};

struct Delivery {
    enum class Result {
        stored,         // confirmed after "/EX" in the family's form, with our BID, and the size as sent
        duplicate,      // the BBS holds our BID already, in its recorded duplicate form
        refused,        // the BBS refused the send line, or cancelled the message, and is back at its prompt
        stored_altered, // confirmed with our BID, but the BBS counts another size than was sent
        not_confirmed,  // an answer that fits no expected form; the message stopped there, the BBS is at its prompt
    };
    Result result;
    std::string bbs_words; // the BBS's own words: its confirmation, or why it refused
    std::size_t sent_size = 0; // stored_altered: the size of what was sent, as the BBS counts
    std::size_t held_size = 0; // stored_altered: the size the BBS gave
};

class BbsSession {
public:
    BbsSession(Link& link, SessionOptions options);
    ~BbsSession();
    BbsSession(const BbsSession&) = delete;
    BbsSession& operator=(const BbsSession&) = delete;

    /// Logs in (call sign, password, node step, new-user name, as the BBS asks) and learns the command prompt
    /// and the BBS's family. Throws LoginError or LinkError.
    void log_in();
    /// One message as a dialogue. Throws std::invalid_argument, sending nothing, for a message the dialogue
    /// cannot carry (a line the BBS would take as a command or the message's end) and for one the BBS would not
    /// hold as sent (would_alter); LinkError when the link drops, a step times out, or the BBS does not come back
    /// to its prompt after an answer the session did not expect.
    Delivery send(const OutgoingMessage& message);
    /// "B", and the link is left to close.
    void log_out();

    /// The family chosen at login (fallback_family() before, or when none was told).
    const Family& family() const { return *family_; }
    /// The command prompt learnt at login, as a form.
    const std::string& command_prompt() const { return prompt_; }

private:
    enum class Kind { login, password, node, new_user, read_only, command, title, text, one_key };
    struct Seen {
        Kind kind;
        std::size_t lines;     // how many of the answer's complete last lines the form took
        bool complete;         // its last line has ended (else it is the line under way)
        std::string key;       // one_key: the key that answers it
        std::string text;      // the prompt's lines, joined by "\n"
    };
    using Deadline = std::chrono::steady_clock::time_point;

    /// Waits until the end of the answer shows one of `kinds` (login: always after a quiet moment).
    Seen await(std::string_view step, const std::vector<Kind>& kinds);
    std::optional<Seen> shown(const std::vector<Kind>& kinds) const;
    /// Whether the answer ends in `form`; `tail` is the line under way, normalized.
    std::optional<Seen> shown(Kind kind, std::string_view form, const std::string& tail) const;
    void take(std::string_view bytes);
    void end_line();
    /// Drops what came before our next line, and writes it.
    void write(std::string_view bytes, bool secret = false);
    void put_line(std::string_view line, bool secret = false);
    void log(char direction, std::string_view bytes);
    void flush_log();
    void choose_family();
    /// The lines of the answer before its last `skip` lines, notices left out, joined.
    std::string words(std::size_t skip) const;
    Delivery unexpected(const Seen& seen);
    /// The answer ended in the command prompt: after the send line or the title (`step` names the prompt that
    /// did not come), or after "/EX" (`step` empty).
    Delivery after_command_prompt(const OutgoingMessage& message, std::size_t skip, std::string_view step, bool one_key);

    Link& link_;
    SessionOptions options_;
    const Family* family_;
    std::string prompt_; // the learnt command prompt, a form
    std::string password_; // once given, masked in the log
    std::set<std::string> sent_bids_;

    // The answer: what the BBS sent after our last line.
    std::deque<std::string> lines_; // complete lines, normalized, empty ones left out; the last max_lines
    std::string line_;              // the line under way, as it came
    bool after_cr_ = false;
    bool at_login_ = true;
    std::chrono::steady_clock::time_point last_byte_{};
    const Family* told_ = nullptr; // the family the BBS's SID or banner told at login

    // The log, held back while what came may be the start of the password.
    std::string held_[2];
};

} // namespace velmora::send
