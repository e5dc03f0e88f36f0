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
