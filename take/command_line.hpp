// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-take's command line. The link, the login and the timeout are
// velmora-send's own options, read the same way; the rest says what to take.
#pragma once

#include "send/command_line.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::take {

using send::UsageError;

struct Options {
    send::Options bbs;                 // host or --connect, --call, --name, password, --timeout, --log
    std::vector<std::string> zips;     // --zip: the destination prefixes taken
    std::vector<std::string> areas;    // --area: JNOS's message areas to look in
    bool list = false;                 // --list: take and kill nothing
    bool keep = false;                 // --keep: take without killing
    bool show = false;                 // --show [N]
    std::optional<std::size_t> show_number;
    bool help = false;
    bool version = false;
};

constexpr std::string_view usage_text =
    "Usage: velmora-take --call CALL --zip PREFIX... [options] HOST[:PORT]\n"
    "       velmora-take --call CALL --zip PREFIX... [options] --connect 'CMD ...'\n"
    "       velmora-take --show [N]\n"
    "Takes the NTS traffic for the ZIP codes a station delivers off a packet BBS:\n"
    "reads each message, keeps it in received.out (in the current folder), and only\n"
    "then kills it on the BBS.\n"
    "\n"
    "  HOST[:PORT]             a BBS over telnet (port 23 unless given)\n"
    "  --connect 'COMMAND ...' a command whose standard input and output are the\n"
    "                          link; split into words at blanks, run without a shell\n"
    "  --call CALL             the call sign to log in with\n"
    "  --zip PREFIX            take messages to destinations that begin with PREFIX:\n"
    "                          3 or 5 digits of a ZIP code, or 3 or 6 characters of\n"
    "                          a Canadian postal code; may be given again\n"
    "  --area AREA             JNOS: a message area to look in (e.g. NTSIL); may be\n"
    "                          given again\n"
    "  --list                  list what would be taken; take and kill nothing\n"
    "  --keep                  take without killing (a station that only copies)\n"
    "  --show [N]              print the kept messages (or the Nth) as delivery\n"
    "                          copies\n"
    "  --name NAME             a new user's name, if the BBS asks (default CALL)\n"
    "  --password-file FILE    the password, if the BBS asks for one; only its owner\n"
    "                          may read FILE (otherwise it is asked on the terminal)\n"
    "  --timeout SECONDS       how long the BBS may stay silent (default 120)\n"
    "  --log FILE              append the whole session to FILE\n"
    "  --help                  show this and stop\n"
    "  --version               show the version and stop\n"
    "\n"
    "The call, the BBS, the password file and the name may be kept in the settings\n"
    "file ~/.config/velmora/station.conf, in /etc/xdg/velmora/station.conf or in\n"
    "VELMORA_CALL, VELMORA_BBS, VELMORA_PASSWORD_FILE and VELMORA_NAME, as for\n"
    "velmora-send; the command line wins.\n"
    "\n"
    "Exit status: 0 all taken, 1 something left on the BBS or a kill refused, 2 link\n"
    "or login failure, 64 usage, 74 a file could not be read or written, 75 another\n"
    "velmora-take works in this folder, 128+N stopped by signal N (Ctrl-C: 130).\n";

/// The options of argv[1..argc-1], the station's settings (as velmora-send reads them, from `environment`
/// and the settings files) filling in what the command line leaves out. Throws UsageError.
Options parse(int argc, const char* const* argv, const send::Environment& environment);

} // namespace velmora::take
