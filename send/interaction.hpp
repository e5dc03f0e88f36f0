// SPDX-License-Identifier: GPL-3.0-or-later
// What the sender does with the operator's terminal and the end signals: the
// password asked with the echo off, and back on on every way out; SIGINT,
// SIGTERM and SIGHUP turned into a stop at the next wait on the link, so that
// the books are put right before the run ends.
#pragma once

#include <array>
#include <csignal>
#include <string>

namespace velmora::send {

/// Asks on the terminal, without echo; never from standard input, which may be a link.
/// The echo comes back on every way out, a signal included. Throws LoginError when
/// there is no terminal.
std::string ask_password(const std::string& call, const std::string& bbs);

/// While it lives, SIGINT, SIGTERM and SIGHUP stop the run at its next wait on the link
/// instead of killing it; the handlers it replaced come back when it goes. Throws LinkError
/// when the stop cannot be readied.
class StopOnSignals {
public:
    StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;
    ~StopOnSignals();

private:
    static constexpr std::array<int, 3> signals{SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, signals.size()> previous_{};
};

/// The exit status of a run a signal stopped: the shell's status for a process the signal ended.
int stopped_status();

} // namespace velmora::send
