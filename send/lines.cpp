// SPDX-License-Identifier: GPL-3.0-or-later
// The line layer. A line end is CR, LF or CR LF, never two: the LF after a CR
// is the same end, even when the two come in different reads, or one before
// and one after a line of ours.
#include "send/lines.hpp"

#include "send/bbs_family.hpp"

#include <algorithm>
#include <utility>

namespace velmora::send {

bool BbsLines::end_line() {
    std::string line = normalized(line_);
    line_.clear();
    if (line.empty()) return false;
    if (on_line) on_line(line);
    lines_.push_back(std::move(line));
    if (lines_.size() > max_lines) lines_.pop_front();
    return true;
}

void BbsLines::take(std::string_view bytes, TimePoint now, const std::function<bool()>& answered) {
    if (bytes.empty()) return;
    last_byte_ = now;
    if (!unread_.empty()) {
        // Only that something came matters, and the start of it for the operator.
        unread_.append(bytes.substr(0, max_line_bytes - std::min(max_line_bytes, unread_.size())));
        return;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\n' && after_cr_) {
            after_cr_ = false;
            continue;
        }
        after_cr_ = c == '\r';
        ++fresh_;
        if (c != '\r' && c != '\n') {
            line_ += c;
            if (line_.size() > max_line_bytes)
                throw LineTooLong("the BBS sent a line longer than " + std::to_string(max_line_bytes) + " bytes");
            continue;
        }
        // Only a line with words can end an answer: a flood of line ends costs no look at the forms.
        if (end_line() && answered && answered()) {
            std::string_view rest = bytes.substr(i + 1);
            if (after_cr_ && rest.starts_with('\n')) {
                rest.remove_prefix(1);
                after_cr_ = false;
            }
            unread_ = rest.substr(0, max_line_bytes);
            return;
        }
    }
}

void BbsLines::start_over() {
    lines_.clear();
    line_.clear();
    unread_.clear();
    fresh_ = 0;
}

void BbsLines::take_unread(TimePoint now) {
    // The line end state is still the one where they were cut off.
    take(std::exchange(unread_, {}), now);
}

std::string BbsLines::tail() const { return normalized(line_); }

namespace {
// Telnet bytes (RFC 854).
constexpr unsigned char iac = 255, dont = 254, do_ = 253, wont = 252, will = 251, sb = 250, se = 240;
} // namespace

std::string TelnetRules::decode(std::string_view wire) {
    std::string data;
    for (char ch : wire) {
        auto c = static_cast<unsigned char>(ch);
        switch (state_) {
        case State::data:
            if (c == iac) state_ = State::iac;
            else if (c == 0 && last_was_cr_) {} // CR NUL is a bare CR
            else data += ch;
            last_was_cr_ = c == '\r';
            break;
        case State::iac:
            if (c == iac) {
                data += ch;
                state_ = State::data;
            } else if (c == will || c == wont || c == do_ || c == dont) {
                verb_ = c;
                state_ = State::option;
            } else if (c == sb) {
                state_ = State::sub;
            } else {
                state_ = State::data; // a two-byte command (NOP, GA, ...)
            }
            break;
        case State::option:
            // Refuse whatever is asked or offered, once: a refusal needs no answer, and a peer that asks again
            // after it has one is answered by the first.
            if (verb_ == do_ && !std::exchange(refused_do_[c], true)) replies_ += {char(iac), char(wont), ch};
            else if (verb_ == will && !std::exchange(refused_will_[c], true)) replies_ += {char(iac), char(dont), ch};
            state_ = State::data;
            break;
        case State::sub:
            if (c == iac) state_ = State::sub_iac;
            break;
        case State::sub_iac:
            state_ = c == se ? State::data : State::sub;
            break;
        }
        if (state_ != State::data) last_was_cr_ = false;
    }
    return data;
}

std::string TelnetRules::encode(std::string_view bytes) {
    std::string wire;
    wire.reserve(bytes.size());
    for (char c : bytes) {
        wire += c;
        if (static_cast<unsigned char>(c) == iac) wire += c;
    }
    return wire;
}

void MaskedLog::add(char direction, std::string_view bytes) {
    if (!sink_) return;
    const int self = direction == '>' ? 0 : 1;
    // The other direction's held bytes can no longer become the secret.
    if (!withheld_[1 - self].empty()) sink_(self == 0 ? '<' : '>', std::exchange(withheld_[1 - self], {}));
    std::string& held = withheld_[self];
    held += bytes;
    if (secret_.empty()) {
        sink_(direction, std::exchange(held, {}));
        return;
    }
    for (std::size_t at = 0; (at = held.find(secret_, at)) != std::string::npos; at += mask.size())
        held.replace(at, secret_.size(), mask);
    // Keep back the longest end that may be where the secret begins.
    std::size_t keep = std::min(held.size(), secret_.size() - 1);
    while (keep > 0 && held.compare(held.size() - keep, keep, secret_, 0, keep) != 0) --keep;
    if (held.size() > keep) sink_(direction, std::string_view(held).substr(0, held.size() - keep));
    held.erase(0, held.size() - keep);
}

void MaskedLog::flush() {
    if (!sink_) return;
    for (int self : {0, 1})
        if (!withheld_[self].empty()) sink_(self == 0 ? '>' : '<', std::exchange(withheld_[self], {}));
}

std::string MaskedLog::masked(std::string text) const {
    if (secret_.empty()) return text;
    for (std::size_t at = 0; (at = text.find(secret_, at)) != std::string::npos; at += mask.size())
        text.replace(at, secret_.size(), mask);
    return text;
}

} // namespace velmora::send
