// SPDX-License-Identifier: GPL-3.0-or-later
// The BBS dialogue. What the BBS sends is cut into lines (at CR, or at an LF
// that follows no CR), and each line is given a kind by the first row of the
// prompt table that matches it. A prompt left unfinished at the end of what
// came (F6FBB's "Callsign : ") counts as soon as it is there, so each prompt's
// row matches only once its last words came. Each step waits
// for the kinds it needs and gives up, with a LinkError, when its time is up.
#include "send/bbs_session.hpp"

#include "traffic/send_line.hpp"

#include <regex>
#include <stdexcept>
#include <utility>

namespace velmora::send {

namespace {

using Kind = BbsSession::LineKind;
using Clock = std::chrono::steady_clock;

struct PromptRow {
    Kind kind;
    std::regex pattern;
};

/// Tried in order; the first row that matches gives the line its kind. The words are F6FBB 7.0.11's,
/// as recorded in tests/fixtures/bbs; another BBS program's prompts are more rows.
const std::vector<PromptRow>& prompt_table() {
    static const std::vector<PromptRow> rows = [] {
        auto e = std::regex::ECMAScript;
        auto i = std::regex::ECMAScript | std::regex::icase;
        return std::vector<PromptRow>{
            {Kind::confirmation, std::regex(R"(^\s*Bid:\s*\S)", e)},                        // "  Bid: 101_N0BBS  Size: 205 bytes"
            {Kind::cancelled, std::regex(R"(has been cancelled \(message has no title\))", e)}, // FBB's duplicate BID answer
            {Kind::error, std::regex(R"(^\*\*\* ?Error)", e)},                               // "*** Error : The field ... is too long."
            {Kind::notice, std::regex(R"(^We have no forwarding route for )", e)},
            {Kind::notice, std::regex(R"(^WP has no routing to )", e)},
            {Kind::bad_login, std::regex(R"(^Invalid callsign)", e)},
            {Kind::bad_login, std::regex(R"(^Unregistered callsign)", e)},
            {Kind::bad_login, std::regex(R"(^Password error)", e)},
            {Kind::read_only, std::regex(R"(Go on anyway \(Y/N\) \?\s*$)", e)},             // unknown caller: read-only access
            {Kind::password, std::regex(R"((^|\s)password\s*:\s*$)", i)},
            {Kind::callsign, std::regex(R"(^(callsign|call sign|login)\s*:\s*$)", i)},
            {Kind::title, std::regex(R"(^Enter the title for this message.*:\s*$)", e)},
            {Kind::text, std::regex(R"(^Enter the text for this message.*:\s*$)", e)},
            {Kind::command, std::regex(R"(>\s*$)", e)},                                      // "(1) N0BBS BBS (H for help) >"
        };
    }();
    return rows;
}

Kind classify(const std::string& line) {
    for (const auto& row : prompt_table())
        if (std::regex_search(line, row.pattern)) return row.kind;
    return Kind::other;
}

bool is_prompt(Kind kind) {
    return kind == Kind::callsign || kind == Kind::password || kind == Kind::read_only || kind == Kind::command ||
           kind == Kind::title || kind == Kind::text;
}

/// A step ran out of time; at login that means the BBS would not let us in.
struct StepTimeout : LinkError {
    using LinkError::LinkError;
};

std::string trimmed(std::string_view s) {
    auto begin = s.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    auto end = s.find_last_not_of(' ');
    return std::string(s.substr(begin, end - begin + 1));
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        if (w.empty()) continue;
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

/// A line the BBS would take as the end of the message or as two lines.
bool breaks_dialogue(std::string_view line) {
    return traffic::is_bbs_command(line) || line.find_first_of("\r\n\x1a") != std::string_view::npos;
}

} // namespace

BbsSession::BbsSession(Link& link, SessionOptions options) : link_(link), options_(std::move(options)) {}

BbsSession::Deadline BbsSession::step_deadline() const { return Clock::now() + options_.timeout; }

void BbsSession::put_line(std::string_view line, bool secret) {
    std::string bytes = std::string(line) + '\r';
    if (options_.log) options_.log('>', secret ? std::string_view("********\r") : std::string_view(bytes));
    link_.send(bytes);
}

BbsSession::Received BbsSession::next(std::string_view step, Deadline deadline) {
    for (;;) {
        if (!lines_.empty()) {
            Received r = std::move(lines_.front());
            lines_.erase(lines_.begin());
            return r;
        }
        if (!partial_.empty()) {
            if (Kind kind = classify(partial_); is_prompt(kind)) return {kind, std::exchange(partial_, {})};
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options_.timeout).count();
            throw StepTimeout("no answer from the BBS " + std::string(step) + " within " + std::to_string(seconds) +
                              " s");
        }
        std::string bytes = link_.receive(left);
        if (bytes.empty()) continue;
        if (options_.log) options_.log('<', bytes);
        for (char c : bytes) {
            if (c == '\r' || (c == '\n' && !after_cr_)) {
                if (!partial_.empty()) {
                    Kind kind = classify(partial_);
                    lines_.push_back({kind, std::exchange(partial_, {})});
                }
            } else if (c != '\n' && c != '\0') {
                partial_ += c;
            }
            after_cr_ = c == '\r';
        }
    }
}

void BbsSession::log_in() {
    bool call_sent = false;
    bool password_sent = false;
    auto deadline = step_deadline();
    try {
        for (;;) {
            Received r = next("at login", deadline);
            switch (r.kind) {
            case Kind::callsign:
                if (call_sent) throw LoginError("the BBS asked for the call sign again: it did not take " + options_.call);
                put_line(options_.call);
                call_sent = true;
                deadline = step_deadline();
                break;
            case Kind::password:
                if (!options_.password) throw LoginError("the BBS asks for a password and none was given");
                if (password_sent) throw LoginError("the BBS asked for the password again: it did not take it");
                put_line(options_.password(), true);
                password_sent = true;
                deadline = step_deadline();
                break;
            case Kind::read_only:
                throw LoginError("the BBS lets " + options_.call + " in only to read: " + trimmed(r.line));
            case Kind::bad_login:
                throw LoginError("the BBS refused the login: " + trimmed(r.line));
            case Kind::command:
                return;
            default:
                break;
            }
        }
    } catch (const StepTimeout& e) {
        throw LoginError(e.what());
    } catch (const LoginError&) {
        throw;
    } catch (const LinkError& e) {
        // F6FBB hangs up on a call sign it does not take.
        if (call_sent) throw LoginError(std::string(e.what()) + " after the call sign " + options_.call);
        throw;
    }
}

Delivery BbsSession::send(const OutgoingMessage& message) {
    if (breaks_dialogue(message.send_line) || breaks_dialogue(message.title) || message.title.empty())
        throw std::invalid_argument("a send line or title the BBS would take otherwise");
    for (const auto& line : message.text)
        if (breaks_dialogue(line)) throw std::invalid_argument("a text line the BBS would take as a command");

    std::vector<std::string> words;
    auto refused = [&](std::string fallback) {
        return Delivery{Delivery::Result::refused, words.empty() ? std::move(fallback) : joined(words)};
    };
    auto back_at_prompt = [&](std::string_view step) {
        auto deadline = step_deadline();
        while (next(step, deadline).kind != Kind::command) {}
    };

    put_line(message.send_line + " $" + message.bid);
    for (auto deadline = step_deadline();;) {
        Received r = next("after the send line", deadline);
        if (r.kind == Kind::title) break;
        if (r.kind == Kind::cancelled) {
            back_at_prompt("after its duplicate answer");
            return {Delivery::Result::duplicate, trimmed(r.line)};
        }
        if (r.kind == Kind::command) return refused("no title prompt came");
        if (r.kind != Kind::notice) words.push_back(trimmed(r.line));
    }

    put_line(message.title);
    for (auto deadline = step_deadline();;) {
        Received r = next("after the title", deadline);
        if (r.kind == Kind::text) break;
        if (r.kind == Kind::command) return refused("no text prompt came");
        words.push_back(trimmed(r.line));
        if (r.kind == Kind::cancelled) {
            back_at_prompt("after the message was cancelled");
            return refused({});
        }
    }

    // The text has no prompt of its own per line: it goes as one write, which saves a round trip per line.
    std::string text;
    for (const auto& line : message.text) text += line + '\r';
    text += "/EX\r";
    if (options_.log) options_.log('>', text);
    link_.send(text);

    std::string confirmation;
    for (auto deadline = step_deadline();;) {
        Received r = next("after /EX", deadline);
        if (r.kind == Kind::confirmation) confirmation = trimmed(r.line);
        else if (r.kind == Kind::command) break;
        else words.push_back(trimmed(r.line));
    }
    if (confirmation.empty()) return refused("no confirmation came");
    return {Delivery::Result::stored, confirmation};
}

void BbsSession::log_out() { put_line("B"); }

} // namespace velmora::send
