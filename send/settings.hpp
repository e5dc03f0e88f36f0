// SPDX-License-Identifier: GPL-3.0-or-later
// The settings a station keeps, so that a daily run needs no more than the
// program's name: the call sign, the BBS and the path of the password file
// (never the password), read from the settings file in the XDG config folder
// and from the environment. The environment wins over the file, and the
// caller lets its command line win over both.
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
/// "/home/n0call/.config/velmora/station.conf line 3".
struct Setting {
    std::string value;
    std::string origin;

    bool from_command_line() const { return origin == "the command line"; }
};

struct StationSettings {
    std::optional<Setting> call;          // call = N0CALL,  VELMORA_CALL
    std::optional<Setting> bbs;           // bbs = bbs.local:6300,  VELMORA_BBS: any BBS address the command line takes
    std::optional<Setting> password_file; // password-file = ~/.bbs-password,  VELMORA_PASSWORD_FILE
};

/// $XDG_CONFIG_HOME/velmora/station.conf, or $HOME/.config/velmora/station.conf when
/// XDG_CONFIG_HOME is unset or not an absolute path; nullopt when neither is set.
std::optional<std::filesystem::path> settings_file(const Environment& environment);

/// The settings file's, each replaced by its environment variable where that is set.
/// A missing settings file holds nothing. Throws UsageError when the file cannot be
/// read, is not a plain file, or holds a line that is no setting; its message names
/// the file and the line.
StationSettings read_settings(const Environment& environment);

/// `setting` taken from the command line when it gave one: `given` wins.
void prefer(std::optional<Setting>& setting, const std::optional<std::string>& given);

/// One line per setting that has a value: "call N0CALL, from VELMORA_CALL".
std::vector<std::string> describe(const StationSettings& settings);

} // namespace velmora::send
