// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorded_bbs.hpp"

#include "scripted_link.hpp"
#include "support/temp_folder.hpp"

#include <stdexcept>

namespace velmora::testing {

namespace {

/// What a telnet link gives of wire bytes: commands and option talk left out, IAC IAC one 0xFF.
std::string without_telnet(const std::string& wire) {
    std::string out;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        auto c = static_cast<unsigned char>(wire[i]);
        // An 0xff as the last byte has no verb after it to read, so it is kept as data.
        if (c != 0xff || i + 1 == wire.size()) {
            out += wire[i];
            continue;
        }
        auto verb = static_cast<unsigned char>(wire[++i]);
        if (verb == 0xff) out += wire[i];
        else if (verb >= 0xfb) ++i;
    }
    return out;
}

} // namespace

RecordedBbs::RecordedBbs(const std::string& family, const std::vector<std::string>& recordings, bool byte_at_a_time)
    : byte_at_a_time_(byte_at_a_time) {
    for (const std::string& name : recordings) {
        Transcript t = Transcript::parse(fixture("take/" + family + "/" + name + ".txt"));
        for (const Chunk& c : t.chunks) {
            // A sent chunk always opens a turn. A received one does so only as the first of its
            // recording, giving a greeting turn with empty `sent`; otherwise it extends the answer
            // of the turn before.
            if (c.direction == '>' || turns_.empty() || turns_.back().file != name) {
                turns_.push_back({name, c.direction == '>' ? c.bytes : std::string(), {}});
                if (c.direction == '>') continue;
            }
            turns_.back().answer += without_telnet(c.bytes);
        }
        if (t.closed && !turns_.empty()) turns_.back().closes = true;
    }
    if (turns_.empty() || !turns_.front().sent.empty()) throw std::runtime_error("a recording starts with no greeting");
    pending_ = turns_.front().answer;
    cursor_ = 1;
}

void RecordedBbs::send(std::string_view bytes, std::chrono::milliseconds) {
    if (dropped_) throw send::LinkError("the BBS closed the link");
    buffer_ += bytes;
    // The earliest exact match from the cursor wins. A match at turn 4 moves the cursor to 5, so
    // turns up to 4 can't answer again.
    for (std::size_t j = cursor_; j < turns_.size(); ++j) {
        if (turns_[j].sent != buffer_) continue;
        sent_.push_back(buffer_);
        answered_from_.push_back(turns_[j].file + ": " + buffer_.substr(0, buffer_.find_first_of("\r\n")));
        pending_ += turns_[j].answer;
        closed_after_pending_ = turns_[j].closes;
        dropping_ = !drop_line_.empty() && buffer_ == drop_line_;
        // The cut counts from the front of all that is still pending, including unread bytes of
        // earlier answers.
        if (dropping_) pending_.resize(std::min(pending_.size(), drop_bytes_));
        cursor_ = j + 1;
        buffer_.clear();
        return;
    }
    // Nothing from here on begins with what was sent: no recording answers it.
    for (std::size_t j = cursor_; j < turns_.size(); ++j)
        if (turns_[j].sent.starts_with(buffer_) && buffer_.find('\n') == std::string::npos) return;
    // The cursor and `pending_` stay as they were, so a later line can still match from the same
    // turn.
    sent_.push_back(buffer_);
    unanswered_.push_back(buffer_);
    buffer_.clear();
}

std::string RecordedBbs::receive(std::chrono::milliseconds timeout) {
    if (dropped_) throw send::LinkError("the BBS closed the link");
    // Pending bytes go out before a close is reported, so the client reads the whole last answer
    // first.
    if (!pending_.empty()) {
        std::size_t n = byte_at_a_time_ ? 1 : pending_.size();
        std::string out = pending_.substr(0, n);
        pending_.erase(0, n);
        return out;
    }
    if (closed_after_pending_ || dropping_) {
        dropped_ = true;
        throw send::LinkError("the BBS closed the link");
    }
    // The full timeout passes on the fake clock at once; a caller measuring by `clock()` sees its
    // deadline approach.
    now_ += timeout;
    return {};
}

} // namespace velmora::testing
