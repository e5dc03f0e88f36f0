// SPDX-License-Identifier: GPL-3.0-or-later
// The one self-pipe of the process: a signal handler notes the stop it asks for
// in a flag and writes a byte to the pipe, so that a wait in poll(2) on the
// pipe's read end wakes at once; the program reads the flags back outside the
// handlers. What a handler calls here is async-signal-safe.
#pragma once

namespace velmora::system::waker {

enum class Stop {
    interrupt, // SIGINT: a person's break
    hangup,    // SIGTERM or SIGHUP: nobody may be there any more
};

/// Makes the pipe, once; 0, or the errno of the failed pipe2 (each call
/// tries again). Without a pipe a signal still interrupts the poll of the
/// thread it lands on.
int prepare() noexcept;
/// For a handler: notes `stop` and wakes every wait.
void note_stop(Stop stop) noexcept;
/// For a handler: wakes every wait and notes nothing (a window's change of size).
void wake() noexcept;
/// The read end to poll beside a descriptor, or -1.
int wake_fd() noexcept;
/// Empties the pipe, after a wait saw it readable: a byte left in it would end
/// every later wait at once.
void drain() noexcept;

/// True once a hangup was noted, for good.
bool hung_up() noexcept;
/// True once for each interrupt noted, which it forgets.
bool take_interrupt() noexcept;
/// True when a stop was noted and is still standing.
bool stop_noted() noexcept;
/// Forgets every stop noted and drains the pipe.
void forget() noexcept;

/// Blocks in the kernel until `fd` has something to read (data, its end or an
/// error: the poll events are returned), a signal came or `timeout_ms` passed
/// (-1: no limit; both return 0).
short wait_readable(int fd, int timeout_ms = -1);

/// Thrown where the program waits outside the terminal (for the traffic lock)
/// and a signal noted a stop: the run ends as a break does.
struct Stopped {
    Stop stop;
};

} // namespace velmora::system::waker
