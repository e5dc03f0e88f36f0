// SPDX-License-Identifier: GPL-3.0-or-later
// The BBS dialogue. What the BBS sends is cut into lines (at CR, LF or CR LF),
// each normalized for the forms and kept, the last max_lines of them, as the
// answer to our last line; a line longer than max_line_bytes ends the link.
// Before each line we write, what came and was not yet taken is dropped, so no
// answer is ever read from before the line it answers. Every step waits for
// the forms it expects at the end of the answer, and gives up, with a
// LinkError, when its time is up.
#include "send/bbs_session.hpp"

#include "traffic/send_line.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <utility>

namespace velmora::send {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

/// A BBS line longer than this is no BBS talking.
constexpr std::size_t max_line_bytes = 4096;
/// The answer's lines kept for its forms and its words.
constexpr std::size_t max_lines = 64;
/// The BBS's words reported, at most.
constexpr std::size_t max_words = 400;
constexpr std::string_view masked = "********";
constexpr std::string_view line_end = "\r\n";

/// A step ran out of time; at login that means the BBS would not let us in.
struct StepTimeout : LinkError {
    using LinkError::LinkError;
};

/// The BBS sent more than any BBS line holds: a link failure, whatever the step.
struct LineTooLong : LinkError {
    using LinkError::LinkError;
};

/// A line the BBS would take as the end of the message or as two lines.
bool breaks_dialogue(std::string_view line) {
    return traffic::is_bbs_command(line) || line.find_first_of("\r\n\x1a") != std::string_view::npos;
}

std::vector<std::string_view> lines_of(std::string_view form) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0;;) {
        std::size_t end = form.find('\n', at);
        lines.push_back(form.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return lines;
        at = end + 1;
    }
}

/// A prompt as it came, as a form: its digits any digits, its wildcard characters literal.
std::string form_of(std::string_view prompt) {
    std::string form;
    for (std::size_t i = 0; i < prompt.size(); ++i) {
        char c = prompt[i];
        if (c >= '0' && c <= '9') {
            form += '#';
            while (i + 1 < prompt.size() && prompt[i + 1] >= '0' && prompt[i + 1] <= '9') ++i;
        } else {
            if (c == '#' || c == '@' || c == '*' || c == '\\') form += '\\';
            form += c;
        }
    }
    return form;
}

bool same_letters(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return low(x) == low(y);
    });
}

bool any_matches(const std::vector<std::string_view>& forms, std::string_view line) {
    return std::any_of(forms.begin(), forms.end(), [&](std::string_view f) { return matches(f, line); });
}

std::string seconds(milliseconds timeout) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
}

} // namespace

BbsSession::BbsSession(Link& link, SessionOptions options)
    : link_(link), options_(std::move(options)), family_(&fallback_family()) {
    // A quiet moment is a short part of a step, however short the step.
    options_.settle = std::min(options_.settle, options_.timeout / 4);
}

BbsSession::~BbsSession() { flush_log(); }

void BbsSession::log(char direction, std::string_view bytes) {
    if (!options_.log) return;
    int self = direction == '>' ? 0 : 1;
    // The other direction's held bytes can no longer become the password.
    if (!held_[1 - self].empty()) options_.log(self == 0 ? '<' : '>', std::exchange(held_[1 - self], {}));
    std::string& held = held_[self];
    held += bytes;
    if (password_.empty()) {
        options_.log(direction, std::exchange(held, {}));
        return;
    }
    for (std::size_t at = 0; (at = held.find(password_, at)) != std::string::npos; at += masked.size())
        held.replace(at, password_.size(), masked);
    // Keep back the longest end that may be where the password begins.
    std::size_t keep = std::min(held.size(), password_.size() - 1);
    while (keep > 0 && held.compare(held.size() - keep, keep, password_, 0, keep) != 0) --keep;
    if (held.size() > keep) options_.log(direction, std::string_view(held).substr(0, held.size() - keep));
    held.erase(0, held.size() - keep);
}

void BbsSession::flush_log() {
    if (!options_.log) return;
    for (int self : {0, 1})
        if (!held_[self].empty()) options_.log(self == 0 ? '>' : '<', std::exchange(held_[self], {}));
}

void BbsSession::end_line() {
    std::string line = normalized(line_);
    line_.clear();
    if (line.empty()) return;
    if (at_login_ && told_ == nullptr)
        for (const Family& f : known_families())
            if (any_matches(f.shows, line)) {
                told_ = &f;
                family_ = &f;
                break;
            }
    lines_.push_back(std::move(line));
    if (lines_.size() > max_lines) lines_.pop_front();
}

void BbsSession::take(std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\r' || (c == '\n' && !after_cr_)) {
            end_line();
        } else if (c != '\n') {
            line_ += c;
            if (line_.size() > max_line_bytes)
                throw LineTooLong("the BBS sent a line longer than " + std::to_string(max_line_bytes) + " bytes");
        }
        after_cr_ = c == '\r';
    }
}

void BbsSession::write(std::string_view bytes, bool secret) {
    // What came before this line answers something earlier: it is no answer to this one.
    for (std::size_t drained = 0; drained < max_lines * max_line_bytes;) {
        std::string stale = link_.receive(milliseconds(0));
        if (stale.empty()) break;
        log('<', stale);
        drained += stale.size();
    }
    lines_.clear();
    line_.clear();
    after_cr_ = false;
    if (secret) log('>', std::string(masked) + std::string(line_end));
    else log('>', bytes);
    link_.send(bytes, options_.timeout);
}

void BbsSession::put_line(std::string_view line, bool secret) { write(std::string(line) + std::string(line_end), secret); }

std::optional<BbsSession::Seen> BbsSession::shown(Kind kind, std::string_view form, const std::string& tail) const {
    std::vector<std::string_view> want = lines_of(form);
    bool complete = tail.empty();
    std::size_t from_lines = complete ? want.size() : want.size() - 1;
    if (lines_.size() < from_lines) return std::nullopt;
    std::size_t first = lines_.size() - from_lines;
    std::string text;
    for (std::size_t i = 0; i < want.size(); ++i) {
        std::string_view line = i < from_lines ? std::string_view(lines_[first + i]) : std::string_view(tail);
        if (!matches(want[i], line)) return std::nullopt;
        if (i > 0) text += '\n';
        text += line;
    }
    return Seen{kind, from_lines, complete, {}, std::move(text)};
}

std::optional<BbsSession::Seen> BbsSession::shown(const std::vector<Kind>& kinds) const {
    const Family& f = *family_;
    const std::string tail = normalized(line_);
    for (Kind kind : kinds) {
        const std::vector<std::string_view>* forms = nullptr;
        switch (kind) {
        case Kind::login: forms = &f.login; break;
        case Kind::password: forms = &f.password; break;
        case Kind::node: forms = &f.node; break;
        case Kind::new_user: forms = &f.new_user; break;
        case Kind::read_only: forms = &f.read_only; break;
        case Kind::title: forms = &f.title; break;
        case Kind::text: forms = &f.text; break;
        case Kind::command:
            if (at_login_) {
                // The prompt of most lines that fits: a two-line prompt is not learnt as its last line.
                std::optional<Seen> best;
                for (std::string_view form : f.command)
                    if (auto seen = shown(kind, form, tail); seen && (!best || seen->text.size() > best->text.size()))
                        best = std::move(seen);
                if (best) return best;
            } else if (auto seen = shown(kind, prompt_, tail)) {
                return seen;
            }
            break;
        case Kind::one_key:
            for (const OneKeyQuestion& q : f.one_key)
                if (auto seen = shown(kind, q.form, tail)) {
                    seen->key = q.key;
                    return seen;
                }
            break;
        }
        if (forms)
            for (std::string_view form : *forms)
                if (auto seen = shown(kind, form, tail)) return seen;
    }
    return std::nullopt;
}

BbsSession::Seen BbsSession::await(std::string_view step, const std::vector<Kind>& kinds) {
    auto deadline = Clock::now() + options_.timeout;
    for (;;) {
        if (at_login_)
            for (const std::string& line : lines_)
                if (any_matches(family_->bad_login, line)) throw LoginError("the BBS refused the login: " + line);
        std::optional<Seen> seen = shown(kinds);
        auto now = Clock::now();
        auto quiet = now - last_byte_;
        // A complete prompt counts at once; an unfinished one, and every prompt at login, where welcome texts
        // flow, only once the BBS has said all it had.
        if (seen && ((seen->complete && !at_login_) || quiet >= options_.settle)) return *seen;
        if (now >= deadline) {
            std::string said = words(0);
            if (std::string tail = normalized(line_); !tail.empty()) said += (said.empty() ? "" : " ") + tail;
            if (said.empty())
                throw StepTimeout("no answer from the BBS " + std::string(step) + " within " + seconds(options_.timeout) +
                                  " s");
            if (said.size() > max_words) said = "..." + said.substr(said.size() - max_words);
            throw StepTimeout("no prompt the sender knows came from the BBS " + std::string(step) + " within " +
                              seconds(options_.timeout) + " s; it said: " + said);
        }
        auto wait = std::chrono::duration_cast<milliseconds>(deadline - now);
        if (seen) wait = std::min(wait, std::chrono::duration_cast<milliseconds>(options_.settle - quiet));
        std::string bytes = link_.receive(std::max(wait, milliseconds(1)));
        if (bytes.empty()) continue;
        log('<', bytes);
        last_byte_ = Clock::now();
        take(bytes);
    }
}

void BbsSession::log_in() {
    at_login_ = true;
    bool call_sent = false, password_sent = false, node_sent = false, name_sent = false;
    try {
        for (;;) {
            Seen seen = await("at login", {Kind::read_only, Kind::new_user, Kind::node, Kind::login, Kind::password,
                                           Kind::command});
            switch (seen.kind) {
            case Kind::login:
                if (call_sent) throw LoginError("the BBS asked for the call sign again: it did not take " + options_.call);
                put_line(options_.call);
                call_sent = true;
                break;
            case Kind::password:
                if (!options_.password) throw LoginError("the BBS asks for a password and none was given");
                if (password_sent) throw LoginError("the BBS asked for the password again: it did not take it");
                password_ = options_.password();
                put_line(password_, true);
                password_sent = true;
                break;
            case Kind::node:
                if (node_sent)
                    throw LoginError("the node did not take the command " + std::string(family_->node_command));
                put_line(family_->node_command);
                node_sent = true;
                break;
            case Kind::new_user:
                if (name_sent) throw LoginError("the BBS asked for the name again: " + seen.text);
                put_line(options_.name.empty() ? options_.call : options_.name);
                name_sent = true;
                break;
            case Kind::read_only:
                throw LoginError("the BBS lets " + options_.call + " in only to read: " + seen.text);
            case Kind::command: {
                std::string prompt;
                for (std::string_view line : lines_of(seen.text)) prompt += (prompt.empty() ? "" : "\n") + form_of(line);
                prompt_ = std::move(prompt);
                at_login_ = false;
                return;
            }
            default:
                break;
            }
        }
    } catch (const StepTimeout& e) {
        throw LoginError(e.what());
    } catch (const LoginError&) {
        throw;
    } catch (const Interrupted&) {
        throw;
    } catch (const LineTooLong&) {
        throw;
    } catch (const LinkError& e) {
        for (const std::string& line : lines_)
            if (any_matches(family_->bad_login, line)) throw LoginError("the BBS refused the login: " + line);
        // F6FBB hangs up on a call sign it does not take.
        if (call_sent) throw LoginError(std::string(e.what()) + " after the call sign " + options_.call);
        throw;
    }
}

std::string BbsSession::words(std::size_t skip) const {
    std::string out;
    std::size_t end = lines_.size() - std::min(skip, lines_.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (any_matches(family_->notice, lines_[i])) continue;
        if (!out.empty()) out += ' ';
        out += lines_[i];
        if (out.size() > max_words) return out.substr(0, max_words) + "...";
    }
    return out;
}

Delivery BbsSession::unexpected(const Seen& seen) {
    std::string said = words(seen.lines);
    for (std::string_view line : lines_of(seen.text)) said += (said.empty() ? "" : " ") + std::string(line);
    if (said.size() > max_words) said = said.substr(0, max_words) + "...";
    // Not one more line of the message: wait for the BBS to come back to its prompt by itself.
    try {
        await("after an answer the sender does not know", {Kind::command});
    } catch (const StepTimeout&) {
        throw LinkError("the BBS answered \"" + said + "\", which the sender does not know, and did not come back to "
                        "its prompt within " + seconds(options_.timeout) + " s");
    }
    return {Delivery::Result::not_confirmed, said};
}

Delivery BbsSession::after_command_prompt(const OutgoingMessage& message, std::size_t skip, std::string_view step,
                                          bool one_key) {
    const bool after_ex = step.empty();
    // The answer's lines before the prompt, repeated prompts (a line end read as an empty command) and notices
    // left out.
    std::vector<std::string> before(lines_.begin(), lines_.end() - static_cast<std::ptrdiff_t>(std::min(skip, lines_.size())));
    std::vector<std::string_view> prompt = lines_of(prompt_);
    auto ends_in_prompt = [&] {
        if (before.size() < prompt.size()) return false;
        for (std::size_t i = 0; i < prompt.size(); ++i)
            if (!matches(prompt[i], before[before.size() - prompt.size() + i])) return false;
        return true;
    };
    while (ends_in_prompt()) before.resize(before.size() - prompt.size());
    std::erase_if(before, [&](const std::string& line) { return any_matches(family_->notice, line); });
    auto joined = [&](std::string fallback) {
        std::string out;
        for (const auto& line : before) out += (out.empty() ? "" : " ") + line;
        if (out.size() > max_words) out = out.substr(0, max_words) + "...";
        return out.empty() ? fallback : out;
    };

    if (!after_ex) {
        std::vector<std::string> captures;
        if (before.size() == 1)
            for (const Form& form : family_->duplicate) {
                captures.clear();
                if (!matches(form.text, before[0], &captures)) continue;
                if (form.bid >= 0 && !same_letters(captures[static_cast<std::size_t>(form.bid)], message.bid)) continue;
                if (form.destination >= 0 &&
                    !same_letters(captures[static_cast<std::size_t>(form.destination)], destination_of(message.send_line)))
                    continue;
                sent_bids_.insert(message.bid);
                return {Delivery::Result::duplicate, before[0]};
            }
        return {Delivery::Result::refused, joined("no " + std::string(step) + " prompt came")};
    }

    while (!before.empty() && any_matches(family_->trailer, before.back())) before.pop_back();
    if (!before.empty()) {
        const std::string& last = before.back();
        for (const Form& form : family_->confirmation) {
            std::vector<std::string> captures;
            if (!matches(form.text, last, &captures)) continue;
            if (form.bid >= 0) {
                if (!same_letters(captures[static_cast<std::size_t>(form.bid)], message.bid)) continue;
            } else if (!(form.after_one_key && one_key)) {
                continue;
            }
            sent_bids_.insert(message.bid);
            if (form.size >= 0) {
                const std::string& figure = captures[static_cast<std::size_t>(form.size)];
                std::size_t held = 0;
                auto [end, error] = std::from_chars(figure.data(), figure.data() + figure.size(), held);
                std::size_t sent = counted_size(form, message);
                if (error != std::errc() || end != figure.data() + figure.size() || held != sent)
                    return {Delivery::Result::stored_altered, last, sent,
                            error == std::errc() ? held : static_cast<std::size_t>(-1)};
            }
            return {Delivery::Result::stored, last};
        }
    }
    return {Delivery::Result::not_confirmed, joined("no confirmation came")};
}

Delivery BbsSession::send(const OutgoingMessage& message) {
    if (breaks_dialogue(message.send_line) || breaks_dialogue(message.title) || message.title.empty())
        throw std::invalid_argument("a send line or title the BBS would take otherwise");
    for (const auto& line : message.text)
        if (breaks_dialogue(line)) throw std::invalid_argument("a text line the BBS would take as a command");
    if (auto problem = would_alter(*family_, message)) throw std::invalid_argument(*problem);
    if (sent_bids_.count(message.bid) != 0)
        throw std::invalid_argument("the BID " + message.bid + " went once already in this session");

    put_line(message.send_line + " $" + message.bid);
    Seen seen = await("after the send line", {Kind::title, Kind::command, Kind::text, Kind::one_key});
    if (seen.kind == Kind::command) return after_command_prompt(message, seen.lines, "title", false);
    if (seen.kind != Kind::title) return unexpected(seen);

    put_line(message.title);
    seen = await("after the title", {Kind::text, Kind::command, Kind::title, Kind::one_key});
    if (seen.kind == Kind::command) return after_command_prompt(message, seen.lines, "text", false);
    if (seen.kind != Kind::text) return unexpected(seen);

    // The text has no prompt of its own per line: it goes as one write, which saves a round trip per line.
    std::string text;
    for (const auto& line : message.text) text += line + std::string(line_end);
    text += "/EX" + std::string(line_end);
    write(text);
    bool answered = false;
    for (;;) {
        seen = await("after /EX", {Kind::one_key, Kind::command, Kind::title, Kind::text});
        if (seen.kind == Kind::one_key && !answered) {
            write(seen.key);
            answered = true;
            continue;
        }
        if (seen.kind == Kind::command) return after_command_prompt(message, seen.lines, {}, answered);
        return unexpected(seen);
    }
}

void BbsSession::log_out() {
    put_line("B");
    flush_log();
}

} // namespace velmora::send
