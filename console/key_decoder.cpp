// SPDX-License-Identifier: GPL-3.0-or-later
// The control-byte map and the escape-sequence decoder (ECMA-48: a CSI is ESC [,
// parameter and intermediate bytes 0x20-0x3F, one final byte 0x40-0x7E).
#include "console/key_decoder.hpp"

#include "console/cp437.hpp"

namespace velmora::console {

namespace {

using Kind = Key::Kind;

constexpr char32_t esc = 0x1B;
// A longer sequence is no key anyone sends; it is still swallowed whole.
constexpr std::size_t longest_parameters = 16;

bool final_byte(char32_t c) { return c >= 0x40 && c <= 0x7E; }
bool parameter_byte(char32_t c) { return c >= 0x20 && c <= 0x3F; }

/// A cursor key by its final byte, the same after ESC [ and after ESC O.
Key cursor_key(char final) {
    switch (final) {
    case 'C': return {Kind::right};
    case 'D': return {Kind::left};
    case 'H': return {Kind::home};
    case 'F': return {Kind::end};
    default: return {Kind::other};
    }
}

} // namespace

std::optional<Key> typed_key(char32_t code_point) {
    if (code_point >= 0x20 && code_point != 0x7F) {
        if (auto byte = cp437::from_unicode(code_point)) return Key::character(*byte);
        return std::nullopt;
    }
    switch (code_point) {
    case 0x03: return Key{Kind::interrupt};
    case '\r':
    case '\n': return Key{Kind::enter};
    case 0x08:
    case 0x7F: return Key{Kind::backspace};
    case 0x1B: return Key{Kind::escape};
    default: return Key::character(static_cast<std::uint8_t>(code_point));
    }
}

void KeyDecoder::feed(char32_t c) {
    switch (state_) {
    case State::ground:
        if (c == esc) state_ = State::escape;
        else plain(c);
        return;
    case State::escape:
        if (c == '[' || c == 'O') {
            state_ = c == '[' ? State::csi : State::ss3;
            pending_.assign(1, static_cast<char>(c));
        } else if (c == esc) {
            keys_.push_back({Kind::escape}); // Esc Esc: the first one alone
        } else {
            keys_.push_back({Kind::escape});
            state_ = State::ground;
            plain(c);
        }
        return;
    case State::ss3:
        state_ = State::ground;
        pending_.clear();
        if (final_byte(c)) {
            keys_.push_back(ss3_key(static_cast<char>(c)));
        } else {
            keys_.push_back({Kind::escape});
            plain('O');
            feed(c);
        }
        return;
    case State::csi:
        if (parameter_byte(c)) {
            if (pending_.size() <= longest_parameters) pending_.push_back(static_cast<char>(c));
            return;
        }
        state_ = State::ground;
        if (final_byte(c)) {
            keys_.push_back(csi_key(pending_.substr(1), static_cast<char>(c)));
            pending_.clear();
            return;
        }
        // A control byte or a character cuts the sequence short: it is dropped, the byte counts.
        pending_.clear();
        keys_.push_back({Kind::other});
        feed(c);
        return;
    }
}

void KeyDecoder::time_out() {
    if (state_ == State::ground) return;
    give_back();
}

std::optional<std::chrono::milliseconds> KeyDecoder::wait() const {
    switch (state_) {
    case State::ground: return std::nullopt;
    case State::csi: return sequence_wait;
    default: return escape_wait;
    }
}

std::optional<Key> KeyDecoder::next() {
    if (keys_.empty()) return std::nullopt;
    const Key key = keys_.front();
    keys_.pop_front();
    return key;
}

void KeyDecoder::clear() {
    keys_.clear();
    pending_.clear();
    state_ = State::ground;
}

void KeyDecoder::plain(char32_t c) {
    if (auto key = typed_key(c)) {
        keys_.push_back(*key);
        return;
    }
    if (refused_) refused_();
    keys_.push_back({Kind::other});
}

void KeyDecoder::give_back() {
    // Esc and what was typed after it, as the keys they are.
    keys_.push_back({Kind::escape});
    state_ = State::ground;
    const std::string typed = std::move(pending_);
    pending_.clear();
    for (char c : typed) plain(static_cast<unsigned char>(c));
}

Key KeyDecoder::csi_key(const std::string& parameters, char final) {
    // Modifiers (ESC [ 1 ; 5 D, ESC [ 3 ; 2 ~) leave the key what it is.
    if (final != '~') return cursor_key(final);
    const std::string first = parameters.substr(0, parameters.find(';'));
    if (first == "1" || first == "7") return {Kind::home};
    if (first == "4" || first == "8") return {Kind::end};
    if (first == "3") return {Kind::erase_right};
    return {Kind::other};
}

Key KeyDecoder::ss3_key(char final) {
    if (final == 'M') return {Kind::enter}; // the keypad's Enter in application keypad mode
    return cursor_key(final);
}

} // namespace velmora::console
