// SPDX-License-Identifier: GPL-3.0-or-later
// The BBS dialogue. Each of our lines is written only when nothing came after
// the answer it follows; the answer to it is what comes after it, up to the
// first prompt that ends it, so no line from before ours is ever part of its
// answer. Every step waits for the forms it expects at the end of the answer,
// and gives up, with a LinkError, when its time is up.
#include "send/bbs_session.hpp"

#include "system/text.hpp"
#include "traffic/send_line.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace velmora::send {

namespace {

using std::chrono::milliseconds;
using system::equal_ignoring_case;
using system::split_at_lf;
using system::whole_seconds;

/// The BBS's words reported, at most.
constexpr std::size_t max_words = 400;
constexpr std::string_view line_end = "\r\n";
constexpr std::string_view bye = "B\r\n";
/// How often at login what came after a prompt shows it was none, before the login gives up.
constexpr int max_false_prompts = 16;
/// The longest wait for the BBS to close after "B".
constexpr milliseconds farewell_wait{3000};

/// A step ran out of time; at login that means the BBS would not let us in.
struct StepTimeout : LinkError {
    using LinkError::LinkError;
};

/// A line the BBS would take as the end of the message or as two lines.
bool breaks_dialogue(std::string_view line) {
    return traffic::is_bbs_command(line) || line.find_first_of("\r\n\x1a") != std::string_view::npos;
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

/// The form of a prompt of one or more lines ("A\nB").
std::string prompt_form_of(std::string_view text) {
    std::string form;
    for (std::string_view line : split_at_lf(text)) {
        if (!form.empty()) form += '\n';
        form += form_of(line);
    }
    return form;
}

bool any_matches(const std::vector<std::string_view>& forms, std::string_view line) {
    return std::any_of(forms.begin(), forms.end(), [&](std::string_view f) { return matches(f, line); });
}

void join(std::string& to, std::string_view more) {
    if (more.empty()) return;
    if (!to.empty()) to += ' ';
    to += more;
}

std::string cut(std::string text) {
    if (text.size() > max_words) {
        text.resize(max_words);
        text += "...";
    }
    return text;
}

/// Bytes as a line of words: line ends as blanks, control bytes gone.
std::string as_words(std::string_view bytes) {
    std::string out;
    std::string line;
    for (char c : bytes) {
        if (c == '\r' || c == '\n') join(out, normalized(std::exchange(line, {})));
        else line += c;
    }
    join(out, normalized(line));
    return out;
}

} // namespace

BbsSession::BbsSession(Link& link, SessionOptions options)
    : link_(link), options_(std::move(options)), family_(&fallback_family()), log_(options_.log) {
    // A quiet moment is a short part of a step, however short the step.
    options_.settle = std::min(options_.settle, options_.timeout / 4);
    if (!options_.clock) options_.clock = [] { return std::chrono::steady_clock::now(); };
    sent_bids_.reserve(options_.messages);
    lines_.on_line = [this](const std::string& line) {
        if (state_ == State::logging_in) judge_login_line(line);
    };
}

void BbsSession::log(char direction, std::string_view bytes) { log_.add(direction, bytes); }

void BbsSession::heard(std::string_view bytes) {
    log('<', bytes);
    if (waiting_since_) {
        lag_ = std::max(lag_, std::chrono::duration_cast<milliseconds>(options_.clock() - *waiting_since_));
        waiting_since_.reset();
    }
}

void BbsSession::judge_login_line(const std::string& line) {
    if (told_ == nullptr)
        for (const Family& f : known_families())
            if (any_matches(f.shows, line)) {
                told_ = &f;
                family_ = &f;
                // The lines before it are judged by the family it told, too.
                for (const std::string& held : lines_.lines())
                    if (refused_.empty() && any_matches(f.bad_login, held)) refused_ = held;
                break;
            }
    // Each line is judged once, as it ends: a login of many lines costs no more than their number.
    if (refused_.empty() && any_matches(family_->bad_login, line)) refused_ = line;
    if (farewell_.empty() && any_matches(fallback_family().farewell, line)) farewell_ = line;
}

std::optional<BbsSession::Seen> BbsSession::shown(Kind kind, std::string_view form, const std::string& tail) const {
    const auto& lines = lines_.lines();
    std::vector<std::string_view> want = split_at_lf(form);
    bool complete = tail.empty();
    std::size_t from_lines = complete ? want.size() : want.size() - 1;
    if (lines.size() < from_lines) return std::nullopt;
    std::size_t first = lines.size() - from_lines;
    std::string text;
    for (std::size_t i = 0; i < want.size(); ++i) {
        std::string_view line = i < from_lines ? std::string_view(lines[first + i]) : std::string_view(tail);
        if (!matches(want[i], line)) return std::nullopt;
        if (i > 0) text += '\n';
        text += line;
    }
    return Seen{kind, from_lines, complete, {}, std::move(text)};
}

std::optional<BbsSession::Seen> BbsSession::shown(const std::vector<Kind>& kinds) const {
    const Family& f = *family_;
    const std::string tail = lines_.tail();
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
            if (state_ == State::logging_in) {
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
                    seen->complete = true; // a known whole, line end or not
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
    const bool at_login = state_ == State::logging_in;
    auto deadline = options_.clock() + options_.timeout;
    // The answer is whole at the first complete prompt in it; at login, where welcome texts flow, only the
    // quiet moment after the last says so.
    const std::function<bool()> answered = [&] {
        auto seen = shown(kinds);
        return seen && seen->complete;
    };
    for (;;) {
        if (at_login && !refused_.empty()) throw LoginError("the BBS refused the login: " + log_.masked(refused_));
        std::optional<Seen> seen = shown(kinds);
        auto now = options_.clock();
        auto quiet = now - lines_.last_byte();
        if (seen && ((seen->complete && !at_login) || quiet >= options_.settle)) return *seen;
        if (now >= deadline) {
            std::string said;
            for (const std::string& line : before(0)) join(said, line);
            join(said, lines_.tail());
            said = log_.masked(said);
            if (said.empty())
                throw StepTimeout("no answer from the BBS " + std::string(step) + " within " + whole_seconds(options_.timeout) +
                                  " s");
            if (said.size() > max_words) said = "..." + said.substr(said.size() - max_words);
            throw StepTimeout("no prompt the sender knows came from the BBS " + std::string(step) + " within " +
                              whole_seconds(options_.timeout) + " s; it said: " + said);
        }
        auto wait = std::chrono::duration_cast<milliseconds>(deadline - now);
        if (seen) wait = std::min(wait, std::chrono::duration_cast<milliseconds>(options_.settle - quiet));
        std::string bytes = link_.receive(std::max(wait, milliseconds(1)));
        if (bytes.empty()) continue;
        heard(bytes);
        lines_.take(bytes, options_.clock(), at_login ? std::function<bool()>{} : answered);
    }
}

bool BbsSession::nothing_more() {
    const std::size_t fresh = lines_.fresh_bytes();
    auto more = [&] { return !lines_.unread().empty() || lines_.fresh_bytes() != fresh; };
    // One read of what is there: anything but the LF of a CR LF is more, and one byte is enough to know.
    for (std::size_t drained = 0; !more() && drained <= max_line_bytes;) {
        std::string bytes = link_.receive(milliseconds(0));
        if (bytes.empty()) break;
        heard(bytes);
        drained += bytes.size();
        lines_.take(bytes, options_.clock());
    }
    return !more();
}

void BbsSession::out_of_step(std::string_view step) {
    std::string said = as_words(lines_.unread());
    if (said.empty()) {
        // What came was taken as lines: the answer's last ones.
        const auto& lines = lines_.lines();
        if (!lines.empty()) said = lines.back();
        join(said, lines_.tail());
    }
    state_ = State::out_of_step;
    throw OutOfStep("the BBS said \"" + cut(log_.masked(said)) + "\" " + std::string(step) +
                    " when it was our turn: its answers no longer follow our lines, so nothing more is sent");
}

void BbsSession::write(std::string_view bytes, bool secret) {
    lines_.start_over();
    written_.clear();
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = std::min(bytes.find(line_end, at), bytes.size());
        if (std::string line = normalized(bytes.substr(at, end - at)); !line.empty()) written_.push_back(std::move(line));
        at = end + line_end.size();
    }
    if (secret) {
        log('>', std::string(MaskedLog::mask) + std::string(line_end));
    } else {
        log('>', bytes);
    }
    link_.send(bytes, options_.timeout);
    waiting_since_ = options_.clock();
}

void BbsSession::answer(std::string_view bytes, bool secret) {
    if (!nothing_more()) {
        lines_.take_unread(options_.clock());
        out_of_step("after its answer");
    }
    write(bytes, secret);
}

void BbsSession::log_in() {
    bool call_sent = false, password_sent = false, node_sent = false, name_sent = false;
    int false_prompts = 0;
    auto put_line = [&](std::string_view line, bool secret = false) {
        write(std::string(line) + std::string(line_end), secret);
    };
    try {
        for (;;) {
            Seen seen = await("at login", {Kind::read_only, Kind::new_user, Kind::node, Kind::login, Kind::password,
                                           Kind::command});
            if (seen.kind == Kind::command) {
                // Whether the BBS is quiet after it is seen as our first send line goes (learn_prompt).
                prompt_ = prompt_form_of(seen.text);
                state_ = State::at_prompt;
                return;
            }
            // What came after the prompt and its quiet moment shows it was no prompt yet (a welcome that
            // paused): nothing was answered, and the login goes on with the lines that came.
            if (!nothing_more()) {
                if (++false_prompts > max_false_prompts)
                    throw LoginError("the BBS kept on talking after each prompt; it said: " + cut(log_.masked(seen.text)));
                lines_.take_unread(options_.clock());
                continue;
            }
            switch (seen.kind) {
            case Kind::login:
                if (call_sent) throw LoginError("the BBS asked for the call sign again: it did not take " + options_.call);
                put_line(options_.call);
                call_sent = true;
                break;
            case Kind::password: {
                if (!options_.password) throw LoginError("the BBS asks for a password and none was given");
                if (password_sent) throw LoginError("the BBS asked for the password again: it did not take it");
                std::string password = options_.password();
                log_.hide(password);
                put_line(password, true);
                password_sent = true;
                break;
            }
            case Kind::node:
                if (node_sent)
                    throw LoginError("the node did not take the command " + std::string(family_->node_command));
                put_line(family_->node_command);
                node_sent = true;
                break;
            case Kind::new_user:
                if (name_sent) throw LoginError("the BBS asked for the name again: " + log_.masked(seen.text));
                put_line(options_.name.empty() ? options_.call : options_.name);
                name_sent = true;
                break;
            case Kind::read_only:
                throw LoginError("the BBS lets " + options_.call + " in only to read: " + log_.masked(seen.text));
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
        if (!refused_.empty()) throw LoginError("the BBS refused the login: " + log_.masked(refused_));
        if (!farewell_.empty())
            throw LoginError("the BBS was still ending an earlier session (it said \"" + log_.masked(farewell_) +
                             "\") and closed the link; try again in a moment");
        // F6FBB hangs up on a call sign it does not take.
        if (call_sent) throw LoginError(std::string(e.what()) + " after the call sign " + options_.call);
        throw;
    }
}

void BbsSession::learn_prompt() {
    // More after the login's last prompt and its quiet moment: it was a welcome that paused, and the prompt is
    // learnt again from what came, as at login.
    for (int false_prompts = 0; !nothing_more(); ++false_prompts) {
        if (false_prompts == max_false_prompts) {
            state_ = State::out_of_step;
            throw LoginError("the BBS kept on talking after each prompt; it said: " + cut(log_.masked(lines_.tail())));
        }
        lines_.take_unread(options_.clock());
        state_ = State::logging_in;
        Seen seen = await("at login", {Kind::command});
        prompt_ = prompt_form_of(seen.text);
        state_ = State::at_prompt;
    }
}

std::vector<std::string> BbsSession::before(std::size_t skip) const {
    const auto& lines = lines_.lines();
    std::vector<std::string> out;
    std::size_t end = lines.size() - std::min(skip, lines.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (any_matches(family_->notice, lines[i])) continue;
        if (std::find(written_.begin(), written_.end(), lines[i]) != written_.end()) continue; // an echo
        out.push_back(lines[i]);
    }
    return out;
}

std::string BbsSession::words(const std::vector<std::string>& lines) const {
    std::string out;
    for (const std::string& line : lines) {
        join(out, line);
        if (out.size() > max_words) break;
    }
    return cut(log_.masked(out));
}

Delivery BbsSession::unexpected(const Seen& seen) {
    std::vector<std::string> said = before(seen.lines);
    for (std::string_view line : split_at_lf(seen.text)) said.emplace_back(line);
    const std::string text = words(said);
    // Not one more line of the message: wait for the BBS to come back to its prompt by itself.
    try {
        await("after an answer the sender does not know", {Kind::command});
    } catch (const StepTimeout&) {
        state_ = State::out_of_step;
        throw LinkError("the BBS answered \"" + text + "\", which the sender does not know, and did not come back to "
                        "its prompt within " + whole_seconds(options_.timeout) + " s");
    }
    return ended({Delivery::Result::not_confirmed, text}, false);
}

Delivery BbsSession::after_command_prompt(const OutgoingMessage& message, std::size_t skip, std::string_view step,
                                          bool one_key) {
    const bool after_ex = step.empty();
    std::vector<std::string> lines = before(skip);
    // A prompt again before the last: the BBS answered a line we did not send.
    std::vector<std::string_view> prompt = split_at_lf(prompt_);
    auto ends_in_prompt = [&] {
        if (lines.size() < prompt.size()) return false;
        for (std::size_t i = 0; i < prompt.size(); ++i)
            if (!matches(prompt[i], lines[lines.size() - prompt.size() + i])) return false;
        return true;
    };
    while (ends_in_prompt()) {
        lines.resize(lines.size() - prompt.size());
        in_step_ = false;
    }
    auto said = [&](std::string fallback) {
        std::string out = words(lines);
        return out.empty() ? fallback : out;
    };

    if (!after_ex) {
        std::vector<std::string> captures;
        if (lines.size() == 1)
            for (const Form& form : family_->duplicate) {
                captures.clear();
                if (!matches(form.text, lines[0], &captures)) continue;
                if (form.bid >= 0 && !equal_ignoring_case(captures[static_cast<std::size_t>(form.bid)], message.bid())) continue;
                if (form.destination >= 0 &&
                    !equal_ignoring_case(captures[static_cast<std::size_t>(form.destination)], message.destination()))
                    continue;
                // A duplicate that names neither counts only in step.
                if (form.bid < 0 && !in_step_) continue;
                return ended({Delivery::Result::duplicate, log_.masked(lines[0])}, false);
            }
        return ended({Delivery::Result::refused, said("no " + std::string(step) + " prompt came")}, false);
    }

    while (!lines.empty() && any_matches(family_->trailer, lines.back())) lines.pop_back();
    if (!lines.empty()) {
        const std::string& last = lines.back();
        for (const Form& form : family_->confirmation) {
            std::vector<std::string> captures;
            if (!matches(form.text, last, &captures)) continue;
            if (form.bid >= 0) {
                if (!equal_ignoring_case(captures[static_cast<std::size_t>(form.bid)], message.bid())) continue;
            } else if (!(form.after_one_key && one_key && in_step_ && lines.size() == 1)) {
                // Proof that names no BID is proof only as the one line of the answer to our key, every answer
                // of the message before it the expected prompt alone.
                continue;
            }
            const bool by_bid = form.bid >= 0;
            if (form.size >= 0) {
                const std::string& figure = captures[static_cast<std::size_t>(form.size)];
                std::size_t held = 0;
                auto [end, error] = std::from_chars(figure.data(), figure.data() + figure.size(), held);
                std::size_t sent = counted_size(form, message);
                if (error != std::errc() || end != figure.data() + figure.size() || held != sent)
                    return ended({Delivery::Result::stored_altered, log_.masked(last), sent,
                                  error == std::errc() ? held : static_cast<std::size_t>(-1)},
                                 by_bid);
            }
            return ended({Delivery::Result::stored, log_.masked(last)}, true);
        }
    }
    return ended({Delivery::Result::not_confirmed, said("no confirmation came")}, false);
}

Delivery BbsSession::ended(Delivery delivery, bool proven) {
    // An answer that proves nothing may be words that were on their way before our line, with the BBS's
    // answer to it still to come: it counts only once the BBS stays quiet a moment.
    if (!proven) {
        const std::string step = "after \"" + cut(delivery.bbs_words) + "\" and its prompt";
        if (!lines_.unread().empty()) out_of_step(step);
        const std::size_t fresh = lines_.fresh_bytes();
        // As long as the BBS has been seen to take to answer, and a quiet moment more.
        const auto until = options_.clock() + std::min(options_.settle + lag_, options_.timeout);
        for (auto now = options_.clock(); now < until; now = options_.clock()) {
            std::string bytes = link_.receive(std::max(std::chrono::duration_cast<milliseconds>(until - now), milliseconds(1)));
            if (bytes.empty()) continue;
            heard(bytes);
            lines_.take(bytes, options_.clock());
            if (lines_.fresh_bytes() != fresh) out_of_step(step);
        }
    }
    prompt_proven_ = true;
    state_ = State::at_prompt;
    return delivery;
}

namespace {

/// The number a BID of 12 characters from 0-9 and A-Z spells, plus 1 (0 marks an empty slot); nothing for any
/// other BID. 36^12 is below 2^63, so each such BID has its own number.
std::optional<std::uint64_t> key_of(std::string_view bid) {
    if (bid.size() != 12) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : bid) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * 36 + static_cast<std::uint64_t>(digit);
    }
    return value + 1;
}

} // namespace

std::size_t SentBids::slot_of(std::uint64_t key) const {
    // The keys come from a hash already; the multiply spreads them over the table's low bits all the same.
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (slots_[at] != 0 && slots_[at] != key) at = (at + 1) & mask;
    return at;
}

void SentBids::grow() { rehash(slots_.empty() ? 16 : slots_.size() * 2); }

void SentBids::rehash(std::size_t slots) {
    std::vector<std::uint64_t> old(slots, 0);
    old.swap(slots_);
    for (std::uint64_t key : old)
        if (key != 0) slots_[slot_of(key)] = key;
}

void SentBids::reserve(std::size_t more) {
    std::size_t slots = std::max<std::size_t>(16, slots_.size());
    // As insert() grows it: at most three quarters full.
    while ((packed_ + more) * 4 > slots * 3) slots *= 2;
    if (slots > slots_.size()) rehash(slots);
}

bool SentBids::contains(std::string_view bid) const {
    if (const auto key = key_of(bid)) return !slots_.empty() && slots_[slot_of(*key)] == *key;
    return others_.find(bid) != others_.end();
}

bool SentBids::insert(std::string_view bid) {
    const auto key = key_of(bid);
    if (!key) return others_.emplace(bid).second;
    // At most three quarters full, so that a look ends soon.
    if ((packed_ + 1) * 4 > slots_.size() * 3) grow();
    const std::size_t at = slot_of(*key);
    if (slots_[at] == *key) return false;
    slots_[at] = *key;
    ++packed_;
    return true;
}

Delivery BbsSession::send(const OutgoingMessage& message) {
    if (state_ == State::out_of_step)
        throw OutOfStep("the dialogue went out of step earlier: nothing more is sent");
    if (breaks_dialogue(message.send_line()) || breaks_dialogue(message.title()) || message.title().empty())
        throw NotSent("a send line or title the BBS would take otherwise");
    for (std::string_view line : message.text_lines())
        if (breaks_dialogue(line)) throw NotSent("a text line the BBS would take as a command");
    if (const auto& problem = message.alteration(*family_)) throw NotSent(*problem);
    if (sent_bids_.contains(message.bid()))
        throw NotSent("the BID " + message.bid() + " went once already in this session");

    // Once its send line has gone, whatever the answer, the BID is not sent again in this session.
    sent_bids_.insert(message.bid());
    in_step_ = true;
    std::string send_line(message.send_line());
    send_line.append(" $").append(message.bid()).append(line_end);
    if (prompt_proven_) {
        answer(send_line);
    } else {
        learn_prompt();
        write(send_line);
    }
    state_ = State::send_line;
    Seen seen = await("after the send line", {Kind::title, Kind::command, Kind::text, Kind::one_key});
    if (seen.kind == Kind::command) return after_command_prompt(message, seen.lines, "title", false);
    if (seen.kind != Kind::title) return unexpected(seen);
    std::vector<std::string> extra = before(seen.lines);
    if (!prompt_proven_) {
        // A welcome that paused after a line ending in ">" had it learnt as the prompt: the BBS's own prompt,
        // which came before its answer to our send line, takes its place.
        for (auto line = extra.rbegin(); line != extra.rend(); ++line)
            if (any_matches(family_->command, *line)) {
                prompt_ = form_of(*line);
                in_step_ = false;
                break;
            }
    }
    if (!extra.empty()) in_step_ = false;

    std::string title(message.title());
    title.append(line_end);
    answer(title);
    state_ = State::title;
    seen = await("after the title", {Kind::text, Kind::command, Kind::title, Kind::one_key});
    if (seen.kind == Kind::command) return after_command_prompt(message, seen.lines, "text", false);
    if (seen.kind != Kind::text) return unexpected(seen);
    if (!before(seen.lines).empty()) in_step_ = false;

    // The text has no prompt of its own per line: the block's bytes go as one write, which saves a round
    // trip per line.
    answer(message.text_and_end());
    state_ = State::text;
    seen = await("after /EX", {Kind::one_key, Kind::command, Kind::title, Kind::text});
    bool answered = false;
    if (seen.kind == Kind::one_key) {
        if (!before(seen.lines).empty()) in_step_ = false;
        answer(seen.key);
        answered = true;
        state_ = State::one_key;
        seen = await("after the key", {Kind::command, Kind::one_key, Kind::title, Kind::text});
    }
    if (seen.kind == Kind::command) return after_command_prompt(message, seen.lines, {}, answered);
    return unexpected(seen);
}

void BbsSession::log_out() {
    if (state_ == State::out_of_step || state_ == State::left) {
        log_.flush();
        return;
    }
    if (!nothing_more()) {
        // Nothing more goes; the farewell is the BBS's to make.
        state_ = State::out_of_step;
        log_.flush();
        return;
    }
    write(bye);
    state_ = State::left;
    // Leave as the BBS expects: it says its farewell and closes. A BBS that lingers is left after a while.
    const auto until = options_.clock() + std::min(options_.timeout, farewell_wait);
    try {
        for (auto now = options_.clock(); now < until; now = options_.clock()) {
            std::string bytes = link_.receive(std::max(std::chrono::duration_cast<milliseconds>(until - now), milliseconds(1)));
            if (!bytes.empty()) log('<', bytes);
        }
    } catch (const Interrupted&) {
        log_.flush();
        throw;
    } catch (const LinkError&) {
        // Closed, as it should.
    }
    log_.flush();
}

} // namespace velmora::send
