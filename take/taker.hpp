// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-take's driver. For each message listed for the station's ZIP
// codes, in the BBS's order (oldest first), the steps go one way only:
// read it whole, keep it in received.out (on the disk), and only then kill it
// on the BBS and judge the answer. A message not read whole is not kept and
// not killed; one received.out already holds is killed without being kept
// again; a kill the BBS refuses leaves it kept, and says so.
#pragma once

#include "send/link.hpp"
#include "take/command_line.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace velmora::take {

namespace exit_status {
inline constexpr int all_taken = 0;
inline constexpr int some_left = 1;    // not taken, a kill refused or not confirmed
inline constexpr int link_failed = 2;  // no link, no login, or the link dropped
inline constexpr int usage = 64;
inline constexpr int file_error = 74;
inline constexpr int folder_busy = 75;
} // namespace exit_status

/// What a run is handed instead of the real thing, for a test or a fuzzer.
struct Seams {
    /// The link to the BBS; by default the one the options name.
    std::function<std::unique_ptr<send::Link>()> connect;
    /// The time a kept message is stamped with, as written in received.out.
    std::function<std::string()> now;
    /// The clock every wait is measured by.
    std::function<std::chrono::steady_clock::time_point()> clock;
    /// The quiet moment after a prompt.
    std::chrono::milliseconds settle{400};
};

/// Takes (or with --list only lists) the traffic of `options` into the received.out of `folder`, the report
/// on `out`, the failures on `err`; the result is the exit status.
int take_all(const Options& options, const std::filesystem::path& folder, std::ostream& out, std::ostream& err,
             Seams seams = {});

} // namespace velmora::take
