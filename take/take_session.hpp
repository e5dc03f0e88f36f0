// SPDX-License-Identifier: GPL-3.0-or-later
// The command dialogue after the login: one command line, and its answer up
// to the BBS's command prompt, going through the pages the BBS cuts a long
// answer into. A page's prompt (F6FBB "ENTER = continue, ... -->" or "R/V #
// = Read message # ->", JNOS "--more--") comes with no line end and waits;
// it counts once the BBS has been quiet a moment, is answered, and is never
// part of the answer. The command prompt ends the answer at once where no line
// of the answer can look like it (lists, kill answers) or where the family's
// end-of-message line stands right before it; in a message's text otherwise
// (JNOS marks no end) it counts once the BBS has been quiet a moment, so that a
// text line that looks like it cannot end the message early. Every answer is
// bounded in bytes, in line length and in time.
#pragma once

#include "send/link.hpp"
#include "take/listing.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::take {

struct SessionSettings {
    std::chrono::milliseconds timeout{120000}; // the longest the BBS may be silent within an answer
    std::chrono::milliseconds settle{400};     // the quiet moment after a prompt
    std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
    /// The session as it happens: '>' sent, '<' received.
    std::function<void(char direction, std::string_view bytes)> log;
};

struct Answer {
    std::string bytes;              // what came after our line, pages' prompts out, up to the command prompt
    std::vector<std::string> lines; // the same, line by line, without line ends
    std::size_t pages = 0;          // page prompts answered
    /// False when the answer outgrew a bound: then only its end was kept (enough to find the prompt by).
    bool whole = true;
};

class TakeSession {
public:
    /// An answer longer than this, or with a line longer than max_line_bytes, is not read whole: only its end
    /// is kept, so that the session stays in step with the BBS and the next command goes on.
    static constexpr std::size_t max_answer_bytes = std::size_t{4} << 20;
    static constexpr std::size_t max_line_bytes = 65536;
    static constexpr std::size_t max_pages = 100000;
    /// However the BBS trickles, one answer takes at most this many timeouts.
    static constexpr int max_timeouts_per_answer = 20;

    /// `prompt` is the command prompt learnt at login, as a form (bbs_family.hpp); two lines for JNOS.
    TakeSession(send::Link& link, Kind kind, std::string prompt, SessionSettings settings);

    /// What an answer holds: only the BBS's own lines, or a message's text, whose lines may be anything.
    enum class Holds { bbs_lines, message };

    /// Sends `line` and a line end, and waits for the answer. Throws LinkError (the link, a timeout, a bound).
    Answer command(std::string_view line, Holds holds = Holds::bbs_lines);

    /// Before the link is handed back (to log out): the LF of the prompt's last CR LF, if it is still on its
    /// way, is taken off the link, so that the next reader sees only what the BBS says after it.
    void finish();

private:
    /// Takes the LF that ends a CR LF off the link when it comes within `wait`; what comes beside it is stale.
    void swallow_lf(std::chrono::milliseconds wait);
    bool at_prompt() const;
    /// Whether the line before the prompt is the family's end of a message.
    bool after_end_of_message() const;
    std::optional<std::string_view> page_prompt() const;
    void take(std::string_view bytes);
    /// Past a bound: drops all but the last lines and the end of the line under way.
    void trim();
    void send(std::string_view bytes);

    send::Link& link_;
    Kind kind_;
    std::vector<std::string> prompt_; // its lines
    SessionSettings settings_;
    std::string answer_;
    std::size_t line_start_ = 0;       // where the line under way begins in answer_
    std::vector<std::size_t> starts_;  // where each complete line begins, the last few
    std::string wipe_;                 // JNOS's wipe of its page prompt, still to come
    bool lf_owed_ = false;             // the answer ended at a CR whose LF has not come yet
    bool trimmed_ = false;             // the answer outgrew a bound
};

/// The JNOS prompt for any area: "Area: <area> Current msg# N." and the learnt command line.
std::string any_area_prompt(std::string_view learnt);

} // namespace velmora::take
