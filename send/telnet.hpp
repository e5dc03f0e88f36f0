// SPDX-License-Identifier: GPL-3.0-or-later
// The telnet rules (RFC 854) a TCP link to a BBS applies under the line layer:
// what comes is freed of commands, every option is refused, and what goes has
// 0xFF doubled. Only the link uses them.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace velmora::send {

/// The telnet rules of a TCP link: commands taken out of what comes (IAC IAC a 0xFF, CR NUL a CR), every
/// option asked for or offered refused, each only once, so that what a flooding peer makes us owe it is
/// bounded; what we send has 0xFF doubled.
class TelnetRules {
public:
    /// The data bytes of `wire`; refusals owed are added to replies().
    std::string decode(std::string_view wire);
    static std::string encode(std::string_view bytes);
    /// Refusals not yet sent; never more than two for each of the 256 options.
    std::string& replies() { return replies_; }

private:
    enum class State { data, iac, option, sub, sub_iac };
    State state_ = State::data;
    unsigned char verb_ = 0;
    bool last_was_cr_ = false;
    std::array<bool, 256> refused_do_{}, refused_will_{};
    std::string replies_;
};

} // namespace velmora::send
