// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-send's command line: the options, their usage text, and the checks
// that turn a bad argument into a UsageError before anything is opened. The
// station's settings fill in what the command line leaves out, and the
// password file is read here too, since a file that others may read is a
// usage error, not a run error.
#pragma once

#include "send/settings.hpp"
#include "system/arguments.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::send {

using system::UsageError;

/// A BBS over the radio: "agw:[HOST][:PORT]/CALL", the modem's AGW interface and the BBS's call.
struct AgwAddress {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8000;
    std::string bbs; // the BBS's call, with its SSID
};

struct Options {
    std::string host;
    std::uint16_t port = 23;
    std::vector<std::string> command; // --connect, split into words
    std::optional<AgwAddress> agw;
    std::vector<std::string> via;  // --via, the digipeaters in order
    int radio_port = 1;            // --radio-port
    std::size_t packet_length = 128; // --paclen
    std::string call;
    std::string name;                    // --name: a new user's answer to the BBS's name question
    std::optional<std::string> password; // from --password-file
    bool dry_run = false;
    int timeout_seconds = 0; // --timeout; 0: the link's own (120 s, longer over the radio)
    std::string log_path;
    bool help = false;
    bool version = false;
    StationSettings settings; // the settings this run uses, and from where (the radio's only over the radio)
};

constexpr std::string_view usage_text =
    "Usage: velmora-send --call CALL [options] HOST[:PORT]\n"
    "       velmora-send --call CALL [options] --connect 'COMMAND ...'\n"
    "       velmora-send --call CALL [options] agw:[HOST][:PORT]/BBSCALL\n"
    "       velmora-send --dry-run\n"
    "Hands the messages in traffic.out (in the current folder) to a packet BBS, one\n"
    "at a time, and moves each one the BBS confirmed to sent.out.\n"
    "\n"
    "  HOST[:PORT]             a BBS over telnet (port 23 unless given)\n"
    "  --connect 'COMMAND ...' a command whose standard input and output are the\n"
    "                          link; split into words at blanks, run without a shell\n"
    "  agw:[HOST][:PORT]/BBSCALL\n"
    "                          a BBS over the radio, through the AGW interface of a\n"
    "                          soundcard modem (default 127.0.0.1:8000)\n"
    "  --via CALL,...          over the radio: the digipeaters, in order\n"
    "  --radio-port N          over the radio: the modem's radio port (default 1)\n"
    "  --paclen N              over the radio: bytes per frame at most (default 128)\n"
    "  --call CALL             the call sign to log in with (not for --dry-run)\n"
    "  --name NAME             a new user's name, if the BBS asks (default CALL)\n"
    "  --password-file FILE    the password, if the BBS asks for one; only its owner\n"
    "                          may read FILE (otherwise it is asked on the terminal)\n"
    "  --dry-run               check traffic.out, list what would be sent; no link\n"
    "  --timeout SECONDS       how long to wait at each step (default 120; over the\n"
    "                          radio, longer than the modem's retries take)\n"
    "  --log FILE              append the whole session to FILE, the password masked\n"
    "  --help                  show this and stop\n"
    "  --version               show the version and stop\n"
    "\n"
    "The call, the BBS, the password file, --via, --radio-port, --paclen and --name\n"
    "may be kept in the settings file ~/.config/velmora/station.conf (lines such\n"
    "as: call = N0CALL), in /etc/xdg/velmora/station.conf for every user, or in\n"
    "VELMORA_CALL, VELMORA_BBS, VELMORA_PASSWORD_FILE, VELMORA_VIA,\n"
    "VELMORA_RADIO_PORT, VELMORA_PACLEN and VELMORA_NAME. The command line wins,\n"
    "then the environment, then your own file.\n"
    "\n"
    "Exit status: 0 all sent, 1 something kept (refused or not sendable), 2 link or\n"
    "login failure, 64 usage, 74 a file (or this text) could not be written,\n"
    "75 another velmora-send works in this folder, 128+N stopped by signal N.\n";

/// The options of argv[1..argc-1], the station's settings (from `environment` and
/// the settings files it leads to) filling in what the command line leaves out.
/// With --help or --version the rest is not checked, but it must be options, and
/// no setting is read. Throws UsageError.
Options parse(int argc, const char* const* argv, const Environment& environment);

struct BbsAddress {
    std::string host; // without the brackets of an IPv6 address
    std::uint16_t port = 23;
};

/// "host", "host:2323", "[::1]:2323" or a bare IPv6 address. Throws UsageError.
BbsAddress parse_address(std::string_view address);

/// What follows "agw:": "[HOST][:PORT]/CALL". Throws UsageError.
AgwAddress parse_agw_address(std::string_view address);

/// Letters, digits and '-', 1 to 12 of them.
bool is_call_sign(std::string_view call);

/// The password in FILE, which only its owner may read: its first line, without its line end; a file with a
/// second line that is not blank is refused.
/// Throws UsageError.
std::string read_password_file(const std::string& path);

/// The BBS as the operator named it: "host:23", "[::1]:2323", "'command words'" or "N0BBS-1 by radio
/// via N0DIG (modem 127.0.0.1:8000, radio port 1)".
std::string bbs_name(const Options& options);

/// How long the BBS may take over one step: --timeout, or 120 s, longer over the radio.
std::chrono::milliseconds step_timeout(const Options& options);

} // namespace velmora::send
