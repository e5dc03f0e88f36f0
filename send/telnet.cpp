// SPDX-License-Identifier: GPL-3.0-or-later
// A byte at a time through a small state machine, so that a command split
// across reads is taken out whole.
#include "send/telnet.hpp"

#include <utility>

namespace velmora::send {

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

} // namespace velmora::send
