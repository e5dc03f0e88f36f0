// SPDX-License-Identifier: GPL-3.0-or-later
#include "take/take_session.hpp"

#include "send/bbs_family.hpp"
#include "system/text.hpp"

#include <algorithm>
#include <utility>

namespace velmora::take {

namespace {

using std::chrono::milliseconds;
using system::whole_seconds;

// Runs one command at a time over a link and returns its answer without page prompts or the
// closing command prompt. The loop in command passes received bytes to take, which collects them
// and notes where lines begin, then checks whether a prompt stands at the end. A page prompt is
// answered and the loop goes on; a command prompt ends it, at once or after a quiet moment. The
// answer lives in members that each command resets, so the checks speak only of the answer under
// way. finish belongs after the last command.
constexpr std::string_view fbb_read_page = "ENTER = continue, A = Abort, N = Next, C = remove paging -->";
constexpr std::string_view fbb_list_page = "ENTER = continue, A = Abort, R/V \\# = Read message \\# ->";
constexpr std::string_view jnos_page = "--more--";

// The lines are copied into strings of their own, since views would point into the constructor's
// prompt argument, which is gone once the constructor returns.
std::vector<std::string> split(std::string_view form) {
    const std::vector<std::string_view> lines = system::split_at_lf(form);
    return {lines.begin(), lines.end()};
}

} // namespace

// Only the first line is replaced. What follows it is kept as learnt, line feed included, and a
// form of one line becomes the area line alone.
std::string any_area_prompt(std::string_view learnt) {
    std::size_t end = learnt.find('\n');
    return "Area: @ Current msg\\# #." + std::string(end == std::string_view::npos ? std::string_view() : learnt.substr(end));
}

TakeSession::TakeSession(send::Link& link, Kind kind, std::string prompt, SessionSettings settings)
    : link_(link), kind_(kind), prompt_(split(prompt)), settings_(std::move(settings)) {
    // The caller may have set an empty function, and command calls the clock without checking it.
    if (!settings_.clock) settings_.clock = [] { return std::chrono::steady_clock::now(); };
    // A prompt has to settle well before the timeout runs out. A timeout of 1000 ms brings a
    // settle of 400 down to 250, while the default timeout leaves it at 400.
    settings_.settle = std::min(settings_.settle, settings_.timeout / 4);
}

void TakeSession::send(std::string_view bytes) {
    // Logged before it is sent, so the log also shows a line that the link then fails to send.
    if (settings_.log) settings_.log('>', bytes);
    link_.send(bytes, settings_.timeout);
}

void TakeSession::take(std::string_view bytes) {
    if (settings_.log) settings_.log('<', bytes);
    for (char c : bytes) {
        // The wipe may come split over several receives, so the part still expected stays in wipe_
        // between calls. The first byte that does not fit ends the expectation and counts as part
        // of the answer.
        if (!wipe_.empty()) {
            // What JNOS sends to wipe its page prompt off the screen is no part of the text.
            if (c == wipe_.front()) {
                wipe_.erase(0, 1);
                continue;
            }
            wipe_.clear();
        }
        // Worked out before the byte is added, because it looks at the byte before it. A CR ends a
        // line at once and a following LF joins that line: "ab" with CR LF moves line_start_ to 3
        // and then to 4, but adds one start, not a blank line as well.
        const bool lf_after_cr = c == '\n' && !answer_.empty() && answer_.back() == '\r' && line_start_ == answer_.size();
        answer_ += c;
        if (answer_.size() > max_answer_bytes || answer_.size() - line_start_ > max_line_bytes) trim();
        if (lf_after_cr) {
            line_start_ = answer_.size();
        } else if (c == '\r' || c == '\n') {
            starts_.push_back(line_start_);
            // at_prompt and after_end_of_message look back through these starts only, so the
            // prompt, the end line and whatever stands between them must fit into the last eight
            // lines.
            if (starts_.size() > 8) starts_.erase(starts_.begin());
            line_start_ = answer_.size();
        }
    }
}

void TakeSession::trim() {
    trimmed_ = true;
    // A line under way that long is no prompt, but its end may become one.
    constexpr std::size_t line_end_kept = 1024;
    // The line under way shrinks to its last 1024 bytes but still begins at line_start_, so no
    // offset changes in this step.
    if (answer_.size() - line_start_ > max_line_bytes)
        answer_.erase(line_start_, answer_.size() - line_start_ - line_end_kept);
    // The lines in starts_ survive, so that the prompt can still be found. The offsets must move
    // by as much as the bytes do: with keep_from at 5000, a start at 5200 becomes 200.
    const std::size_t keep_from = starts_.empty() ? line_start_ : starts_.front();
    answer_.erase(0, keep_from);
    line_start_ -= keep_from;
    for (std::size_t& start : starts_) start -= keep_from;
}

bool TakeSession::at_prompt() const {
    // The prompt must be the last thing received, so even one byte of a further line rules it out.
    if (line_start_ != answer_.size() || starts_.size() < prompt_.size()) return false;
    // The prompt's lines are the last complete lines, with no blank line among them.
    std::vector<std::string> last;
    std::size_t end = answer_.size();
    // Going backwards, each line ends where the one after it begins. Inserting at the front puts
    // the lines back in the order of prompt_.
    for (std::size_t i = starts_.size(); i-- > 0 && last.size() < prompt_.size();) {
        std::string line = send::normalized(std::string_view(answer_).substr(starts_[i], end - starts_[i]));
        end = starts_[i];
        if (line.empty()) return false;
        last.insert(last.begin(), std::move(line));
    }
    for (std::size_t i = 0; i < prompt_.size(); ++i)
        if (!send::matches(prompt_[i], last[i])) return false;
    return true;
}

bool TakeSession::after_end_of_message() const {
    if (kind_ == Kind::jnos) return false;
    // Call this only when at_prompt is true. That check proves that starts_ has at least as many
    // entries as prompt_; with fewer, this index would wrap around.
    std::size_t end = starts_[starts_.size() - prompt_.size()];
    for (std::size_t i = starts_.size() - prompt_.size(); i-- > 0;) {
        const std::string line = send::normalized(std::string_view(answer_).substr(starts_[i], end - starts_[i]));
        end = starts_[i];
        // Blank lines and the unread notice may stand between the end line and the prompt. The
        // first other line decides, so an end line quoted further up in the text does not count.
        if (line.empty() || send::matches("You have # new (unread) message(s).", line)) continue;
        return kind_ == Kind::f6fbb ? send::matches("--- End of message\\#: # from @ to @ ---", line)
                                    : send::matches("[End of Message \\## from @]", line);
    }
    return false;
}

std::optional<std::string_view> TakeSession::page_prompt() const {
    // A page prompt comes without a line end, so when no line is under way there is none. The
    // value returned is the reply to send: a bare line end for F6FBB, a single blank for JNOS.
    if (line_start_ == answer_.size()) return std::nullopt;
    const std::string tail = send::normalized(std::string_view(answer_).substr(line_start_));
    if (kind_ == Kind::f6fbb && (send::matches(fbb_read_page, tail) || send::matches(fbb_list_page, tail))) return "\r\n";
    if (kind_ == Kind::jnos && send::matches(jnos_page, tail)) return " ";
    return std::nullopt;
}

void TakeSession::swallow_lf(milliseconds wait) {
    if (!lf_owed_) return;
    std::string bytes = link_.receive(wait);
    // The LF stays owed when nothing came. command tries with no wait at all, and finish can then
    // try again for the settle time.
    if (bytes.empty()) return;
    lf_owed_ = false;
    if (settings_.log) settings_.log('<', bytes);
    // Anything beside the LF came after the answer, and answers nothing: the next command drops it.
}

void TakeSession::finish() { swallow_lf(settings_.settle); }

Answer TakeSession::command(std::string_view line, Holds holds) {
    // The LF is no longer waited for, since the drain takes whatever has already arrived.
    lf_owed_ = false;
    // Whatever came before our line answers nothing we ask now.
    for (std::size_t drained = 0; drained < max_answer_bytes;) {
        std::string stale = link_.receive(milliseconds(0));
        if (stale.empty()) break;
        if (settings_.log) settings_.log('<', stale);
        // Counting the drained bytes keeps a BBS that sends without a pause from holding the
        // command here forever.
        drained += stale.size();
    }
    answer_.clear();
    starts_.clear();
    line_start_ = 0;
    wipe_.clear();
    trimmed_ = false;
    send(std::string(line) + "\r\n");
    Answer result;
    auto last_byte = settings_.clock();
    // Fixed once for each answer, unlike last_byte, which moves on with the bytes received. With
    // the default timeout of 120 s, the limit is 2400 s.
    const auto give_up = last_byte + settings_.timeout * max_timeouts_per_answer;
    for (;;) {
        const bool prompt = at_prompt();
        const auto page = prompt ? std::nullopt : page_prompt();
        const auto now = settings_.clock();
        const auto waited = std::chrono::duration_cast<milliseconds>(now - last_byte);
        if (prompt && (holds == Holds::bbs_lines || after_end_of_message())) break;
        // Bytes that arrive within the settle time restart the wait, and the checks are then made
        // again on the new end of the answer.
        if ((prompt || page) && waited >= settings_.settle) {
            if (prompt) break;
            if (++result.pages > max_pages) throw send::LinkError("the BBS sent more pages than any answer has");
            const std::string_view page_line = std::string_view(answer_).substr(line_start_);
            // For the eight characters of "--more--" this is 8 backspaces, 8 blanks and 8
            // backspaces. It has to be built before the resize, which removes the bytes that
            // page_line looks at.
            if (kind_ == Kind::jnos) wipe_ = std::string(page_line.size(), '\b') + std::string(page_line.size(), ' ') + std::string(page_line.size(), '\b');
            answer_.resize(line_start_);
            send(*page);
            // The silence is counted anew, so the BBS has a full timeout for the next page;
            // give_up does not move.
            last_byte = settings_.clock();
            continue;
        }
        if (waited >= settings_.timeout)
            throw send::LinkError("the BBS did not finish its answer to \"" + std::string(line) + "\" within " +
                                  whole_seconds(settings_.timeout) + " s");
        if (now >= give_up)
            throw send::LinkError("the BBS went on answering \"" + std::string(line) + "\" for " +
                                  whole_seconds(settings_.timeout * max_timeouts_per_answer) + " s");
        // With a settle of 400 ms and 150 already quiet, 250 remain. Without a prompt, the rest of
        // the timeout is the wait.
        const milliseconds wait = (prompt || page) ? settings_.settle - waited : settings_.timeout - waited;
        std::string bytes = link_.receive(std::max(wait, milliseconds(1)));
        if (!bytes.empty()) {
            take(bytes);
            last_byte = settings_.clock();
        }
    }
    // A line is complete at its CR, so the prompt may have been recognised before its LF came.
    lf_owed_ = !answer_.empty() && answer_.back() == '\r';
    swallow_lf(milliseconds(0));
    // The prompt's lines are no part of the answer.
    const std::size_t prompt_begins = starts_[starts_.size() - prompt_.size()];
    result.bytes = answer_.substr(0, prompt_begins);
    result.whole = !trimmed_;
    std::size_t at = 0;
    while (at < result.bytes.size()) {
        std::size_t end = result.bytes.find_first_of("\r\n", at);
        if (end == std::string::npos) end = result.bytes.size();
        result.lines.push_back(result.bytes.substr(at, end - at));
        // CR LF is stepped over as one line end, a lone CR or LF as one too. "a", CR LF, LF, "b"
        // gives "a", an empty line and "b"; a line end at the very end adds no empty line.
        at = end + (end + 1 < result.bytes.size() && result.bytes[end] == '\r' && result.bytes[end + 1] == '\n' ? 2 : 1);
    }
    return result;
}

} // namespace velmora::take
