// SPDX-License-Identifier: GPL-3.0-or-later
// A program started in a fresh pseudo-terminal, as an operator starts velmora-send.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velmora::testing {

struct InTerminal {
    pid_t pid = -1;    // -1 when no child could be made
    int terminal = -1; // the master side; the caller closes it
};

/// Runs `command` (its first word the program's path) in `folder` on a new pseudo-terminal.
/// A child that cannot enter the folder or run the program is reaped and reported by an exception.
InTerminal start_in_terminal(const std::filesystem::path& folder, const std::vector<std::string>& command);

} // namespace velmora::testing
