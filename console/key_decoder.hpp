// SPDX-License-Identifier: GPL-3.0-or-later
// What both terminals share on the way in: one map from control bytes to keys,
// and a decoder that turns the code points a terminal sends into keys, escape
// sequences included. Timing is the caller's: the decoder only says how long it
// may wait for the rest of a sequence, and is told when that time has passed.
#pragma once

#include "console/terminal.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace velmora::console {

/// The key of one typed code point: a control byte (below 0x20, or 0x7F) by the
/// one map (one with no meaning of its own is a character key that the line
/// editor refuses), anything else its CP437 byte; nothing when CP437 lacks it.
std::optional<Key> typed_key(char32_t code_point);

/// Keys from the code points a terminal sends. A code point that code page 437
/// lacks is the key `other`, and `refused` is called for it (the bell).
///
/// Esc starts a sequence when the next code point comes
/// within `escape_wait`: ESC [ (CSI, up to its final byte) or ESC O and one more
/// (SS3). So Left, Right, Home, End and Delete are known in both cursor modes
/// (ESC [ D and ESC O D, ESC [ 1~ and ESC [ H, ...), and any other sequence is one
/// key `other` instead of an Esc that would erase the line. Over a slow link the
/// bytes of one key come together or close behind each other; a person takes far
/// longer than `escape_wait` between Esc and the next key, so a lone Esc is an Esc
/// once that time has passed. Inside a CSI the rest may take `sequence_wait`.
/// What does not complete in time is given back as the keys it was typed as.
class KeyDecoder {
public:
    static constexpr std::chrono::milliseconds escape_wait{100};
    static constexpr std::chrono::milliseconds sequence_wait{1000};

    explicit KeyDecoder(std::function<void()> refused = {}) : refused_(std::move(refused)) {}

    void feed(char32_t code_point);
    /// The wait passed without the rest of the sequence.
    void time_out();
    /// How long to wait for more input before time_out(); nothing outside a sequence.
    std::optional<std::chrono::milliseconds> wait() const;
    /// The next finished key.
    std::optional<Key> next();
    /// Drops keys not yet taken and any sequence begun.
    void clear();

private:
    enum class State { ground, escape, csi, ss3 };

    void plain(char32_t code_point);
    void give_back();
    static Key csi_key(const std::string& parameters, char final);
    static Key ss3_key(char final);

    std::function<void()> refused_;
    State state_ = State::ground;
    std::string pending_; // what followed the ESC of a sequence not yet finished
    std::deque<Key> keys_;
};

} // namespace velmora::console
