// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogue with a packet BBS, over the line layer (lines.hpp): log in, and
// then one message at a time (send line, title, text and "/EX", the one-key
// question), each line only once the BBS asked for it. The state says which
// line of ours the BBS is answering. An answer is what came after our line up
// to the first prompt that ends it; a complete prompt counts at once, one left
// unfinished once the BBS has been quiet a moment. Anything the BBS sends after
// a whole answer and before our next line means its answers no longer follow
// our lines: the dialogue is out of step, and nothing more is sent. A message
// is proven only by lines of its own answers, in the family's form.
#pragma once

#include "send/bbs_family.hpp"
#include "send/lines.hpp"
#include "send/link.hpp"
#include "send/outgoing_message.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::send {

/// The BBS would not let us in (wrong call or password, no prompt came).
struct LoginError : LinkError {
    using LinkError::LinkError;
};

/// The BBS said more than the answer to our line, after it was whole: what its next words answer is no
/// longer known. Nothing more is sent in the session.
struct OutOfStep : LinkError {
    using LinkError::LinkError;
};

/// A message the session will not send, refused before any byte of it goes: what() says why. The session
/// itself is fine and goes on with the next message. A std::invalid_argument, as it was first spelt.
struct NotSent : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

struct SessionOptions {
    std::string call;                          // login call sign
    std::function<std::string()> password;     // asked only if the BBS asks for one
    std::chrono::milliseconds timeout{120000}; // per step, for every read and write
    /// The whole session as it happens: direction '>' sent, '<' received; the password masked both ways.
    std::function<void(char direction, std::string_view bytes)> log;
    /// The answer to a new user's name question; the call sign when empty.
    std::string name;
    /// How long the BBS must be quiet before an unfinished prompt counts, before the login's last prompt does,
    /// and after an answer that proves nothing, before the next line.
    std::chrono::milliseconds settle{400};
    /// The time every deadline and quiet moment is measured by; a test or fuzzer hands in one it moves itself.
    std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
    /// How many messages the run may offer: room for their BIDs is made at once, so that the table of the
    /// BIDs sent never holds its old and its new copy at the same time.
    std::size_t messages = 0;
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
    std::size_t bbs_size = 0; // stored_altered: the size the BBS gave
};

/// The BIDs that went in one session, held small: one for every block of a large traffic.out. A BID of 12
/// characters from 0-9 and A-Z (every BID this program makes) is kept as the number it spells, 8 bytes in an
/// open-addressed table; any other BID as its text.
class SentBids {
public:
    /// False, holding nothing new, when `bid` is held already.
    bool insert(std::string_view bid);
    bool contains(std::string_view bid) const;
    std::size_t size() const { return packed_ + others_.size(); }
    /// Room made at once for `more` BIDs.
    void reserve(std::size_t more);

private:
    std::size_t slot_of(std::uint64_t key) const;
    void grow();
    void rehash(std::size_t slots);

    std::vector<std::uint64_t> slots_; // 0: empty; otherwise the number a BID spells, plus 1
    std::size_t packed_ = 0;
    std::set<std::string, std::less<>> others_;
};

class BbsSession {
public:
    /// Which of our lines the BBS is answering, or where the dialogue rests.
    enum class State {
        logging_in, // call sign, password, node command, new user's name, up to the command prompt
        at_prompt,  // at the command prompt, between messages
        send_line,  // our send line went; the title prompt is awaited
        title,      // the title went; the text prompt is awaited
        text,       // the text and "/EX" went; the confirmation or a one-key question is awaited
        one_key,    // the key went; the confirmation is awaited
        out_of_step, // the BBS said more than its answer: nothing more goes
        left,       // "B" went
    };

    BbsSession(Link& link, SessionOptions options);
    BbsSession(const BbsSession&) = delete;
    BbsSession& operator=(const BbsSession&) = delete;

    /// Logs in (call sign, password, node step, new-user name, as the BBS asks) and learns the command prompt
    /// and the BBS's family. Throws LoginError or LinkError.
    void log_in();
    /// One message as a dialogue. Throws NotSent, sending nothing, for a message the dialogue
    /// cannot carry (a line the BBS would take as a command or the message's end), for one the BBS would not
    /// hold as sent (OutgoingMessage::alteration) and for a BID that went once already in this session;
    /// OutOfStep when the BBS's answers stop following our lines; LinkError when the link drops, a step times
    /// out, or the BBS does not come back to its prompt after an answer the session did not expect.
    Delivery send(const OutgoingMessage& message);
    /// "B", unless the dialogue is out of step, and then a wait, bounded, for the BBS to close, so that its
    /// farewell does not reach the next session.
    void log_out();

    State state() const { return state_; }
    /// The family chosen at login (fallback_family() before, or when none was told).
    const Family& family() const { return *family_; }
    /// The command prompt learnt at login, as a form.
    const std::string& command_prompt() const { return prompt_; }

    static constexpr std::size_t max_lines = BbsLines::max_lines;
    static constexpr std::size_t max_line_bytes = BbsLines::max_line_bytes;
    using Buffered = BbsLines::Buffered;
    /// How much of the answer is buffered now: never more than the bounds above, whatever the BBS sends.
    Buffered buffered() const { return lines_.buffered(); }

private:
    enum class Kind { login, password, node, new_user, read_only, command, title, text, one_key };
    struct Seen {
        Kind kind;
        std::size_t lines;     // how many of the answer's complete last lines the form took
        bool complete;         // its last line has ended, or it is a question known whole
        std::string key = {};  // one_key: the key that answers it
        std::string text = {}; // the prompt's lines, joined by "\n"
    };

    /// Waits until the end of the answer shows one of `kinds` (login: always after a quiet moment).
    Seen await(std::string_view step, const std::vector<Kind>& kinds);
    std::optional<Seen> shown(const std::vector<Kind>& kinds) const;
    /// Whether the answer ends in `form`; `tail` is the line under way, normalized.
    std::optional<Seen> shown(Kind kind, std::string_view form, const std::string& tail) const;
    void judge_login_line(const std::string& line);
    /// Before the first send line: the login's prompt, learnt again while the BBS says more after it.
    void learn_prompt();
    /// Whether nothing came since the answer was whole; what did is taken as more of the answer.
    bool nothing_more();
    /// Our next line, once nothing more came after the answer; OutOfStep otherwise.
    void answer(std::string_view bytes, bool secret = false);
    void write(std::string_view bytes, bool secret = false);
    [[noreturn]] void out_of_step(std::string_view step);
    void log(char direction, std::string_view bytes);
    /// Bytes from the BBS, logged, and the time it took to answer our line measured.
    void heard(std::string_view bytes);
    /// The lines of the answer before its last `skip` lines, notices and echoes of our line left out.
    std::vector<std::string> before(std::size_t skip) const;
    std::string words(const std::vector<std::string>& lines) const;
    Delivery unexpected(const Seen& seen);
    /// The answer ended in the command prompt: after the send line or the title (`step` names the prompt that
    /// did not come), or after "/EX" (`step` empty).
    Delivery after_command_prompt(const OutgoingMessage& message, std::size_t skip, std::string_view step, bool one_key);
    /// The end of a message's dialogue: an answer that proves nothing counts only once the BBS stays quiet.
    Delivery ended(Delivery delivery, bool proven_by_bid);

    Link& link_;
    SessionOptions options_;
    State state_ = State::logging_in;
    const Family* family_;
    std::string prompt_;          // the learnt command prompt, a form
    bool prompt_proven_ = false;  // a message's dialogue has ended at it
    SentBids sent_bids_;
    bool in_step_ = false; // this message's answers were each the expected prompt and nothing else
    std::optional<std::chrono::steady_clock::time_point> waiting_since_; // our last line, until its first answer
    std::chrono::milliseconds lag_{0}; // the longest the BBS took to start an answer
    BbsLines lines_;
    std::vector<std::string> written_; // our last line(s), normalized, to know an echo
    MaskedLog log_;
    const Family* told_ = nullptr; // the family the BBS's SID or banner told at login
    std::string refused_;          // the first line at login in which the BBS refused it
    std::string farewell_;         // a farewell seen at login: an earlier session's
};

} // namespace velmora::send
