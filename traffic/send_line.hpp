// SPDX-License-Identifier: GPL-3.0-or-later
// What keeps a block's lines acceptable to a packet BBS: the send line's
// destination and route, and the lines a BBS would take as commands. Pure
// functions, shared by the composer (which refuses bad answers) and the sender
// (which refuses bad blocks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::traffic {

/// True when a packet BBS would take the line as a command: it begins with /EX
/// (ending the message) or /AB (aborting it), in any case.
bool is_bbs_command(std::string_view line);

/// The destination a ZIP answer gives: a ZIP+4 (62701-1234) its first five
/// digits, any other answer itself.
std::string zip_destination(std::string_view zip);
/// 1 to 6 capital letters or digits: what a BBS takes as the "To" of a message.
bool is_destination(std::string_view destination);
/// Two capital letters (IL, ON), the NTS section the route names.
bool is_state_code(std::string_view state);

/// "ST <destination> @ NTS<state>".
std::string send_line(std::string_view zip, std::string_view state);
/// The destination of a well-formed send line, or nothing.
std::optional<std::string> send_line_destination(std::string_view line);
/// A line a BBS would take as a send command: "ST" and a blank, in any case.
bool is_send_command(std::string_view line);

} // namespace velmora::traffic
