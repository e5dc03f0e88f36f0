// SPDX-License-Identifier: GPL-3.0-or-later
// Signals and descriptor plumbing shared by the terminals. SIGTERM, SIGHUP and
// SIGINT only note a stop with system::waker, so a wait in poll(2) wakes at
// once; the stops are read back as keys outside the handlers.
#pragma once

#include "console/terminal.hpp"

#include <optional>
#include <string_view>

namespace velmora::console::signals {

/// Installs the handlers and ignores SIGPIPE.
void install();
/// Makes a change of window size wake a wait too, still calling the handler
/// that was there before (curses keeps its own size flag).
void watch_resize();
/// hangup once SIGTERM or SIGHUP came, for good; interrupt once after SIGINT.
/// Reads only the flags, so it costs no system call.
std::optional<Key> take();
/// Blocks in the kernel until `fd` has something to read (data, its end or an
/// error: the poll events are returned), a signal came or `timeout_ms` passed
/// (-1: no limit; both return 0).
short wait_readable(int fd, int timeout_ms = -1);
/// system::write_all, as the terminals take it: false once the descriptor fails (a
/// closed pipe, a hung-up terminal), which is not an error here.
bool write_all(int fd, std::string_view bytes);

} // namespace velmora::console::signals
