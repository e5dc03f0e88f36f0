// SPDX-License-Identifier: GPL-3.0-or-later
// The settings a station keeps, so that a daily run needs no more than the
// program's name: the call sign, the BBS, the path of the password file (never
// the password), the radio path and the new user's name, read from the
// station.conf of the user's XDG config folder, from those of the system's
// ($XDG_CONFIG_DIRS) and from the environment. The environment wins over the
// user's file, the user's over the system's, the first system folder listed
// over the later ones, each setting on its own; the caller lets its command
// line win over all.
#pragma once

#include "system/arguments.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::send {

/// The environment as a lookup, so that a test can hand a table of its own; nullopt when unset or empty.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

/// The process's own environment.
Environment process_environment();

/// One setting's value and where it came from: "the command line", "VELMORA_CALL",
/// "/home/n0call/.config/velmora/station.conf line 3", "/etc/xdg/velmora/station.conf line 1".
struct Setting {
    std::string value;
    std::string origin;

    bool from_command_line() const { return origin == "the command line"; }
};

struct StationSettings {
    std::optional<Setting> call;          // call = N0CALL,  VELMORA_CALL
    std::optional<Setting> bbs;           // bbs = bbs.local:6300,  VELMORA_BBS: any BBS address the command line takes
    std::optional<Setting> password_file; // password-file = ~/.bbs-password,  VELMORA_PASSWORD_FILE
    std::optional<Setting> via;           // via = N0DIG,N0DIG-2,  VELMORA_VIA: as --via
    std::optional<Setting> radio_port;    // radio-port = 2,  VELMORA_RADIO_PORT: as --radio-port
    std::optional<Setting> paclen;        // paclen = 64,  VELMORA_PACLEN: as --paclen
    std::optional<Setting> name;          // name = Ann,  VELMORA_NAME: as --name
};

/// $XDG_CONFIG_HOME/velmora/station.conf, or $HOME/.config/velmora/station.conf when
/// XDG_CONFIG_HOME is unset or not an absolute path; nullopt when neither is set.
std::optional<std::filesystem::path> settings_file(const Environment& environment);

/// velmora/station.conf in each folder of $XDG_CONFIG_DIRS that is a full path, in the order listed
/// (/etc/xdg when it is unset); the first wins.
std::vector<std::filesystem::path> system_settings_files(const Environment& environment);

/// The settings of the user's file, then of the system's files for what that leaves
/// out, each replaced by its environment variable where that is set. A missing
/// settings file holds nothing. Throws UsageError when a file there cannot be read,
/// is not a plain file, may be changed by others, or holds a line that is no
/// setting; its message names the file and the line. The values are the caller's
/// to check, as it checks its command line.
StationSettings read_settings(const Environment& environment);

/// The settings of one file's `text`, each with its origin ("PATH line N"). Throws UsageError, naming
/// the line, on a line that is no setting, a control byte, a setting given twice, a password, or a
/// password-file that is no full path (~/ is HOME's).
StationSettings parse_settings(const std::filesystem::path& path, std::string_view text,
                               const Environment& environment);

/// `setting` taken from the command line when it gave one: `given` wins.
void prefer(std::optional<Setting>& setting, const std::optional<std::string>& given);

/// One line per setting that has a value: "call N0CALL, from VELMORA_CALL".
/// An empty value (the command line's "--name=") is the program's default and has none.
std::vector<std::string> describe(const StationSettings& settings);

} // namespace velmora::send
