// SPDX-License-Identifier: GPL-3.0-or-later
// The one guard over a terminal's modes (termios), for the composer's plain
// terminal and the sender's password prompt alike. While a guard lives the
// terminal has the modes it set. They are put back when it goes; when a signal
// ends the process first (the handler puts them back, then lets the signal do
// what it would have done); and while the process is stopped by Ctrl-Z: the
// shell gets its own modes back, and the guard's are set again on SIGCONT.
// Only signals whose action was the default get these handlers, so one that a
// caller handles or ignores is left as it was. One guard at a time.
#pragma once

#include <termios.h>

namespace velmora::system {

class TerminalModes {
public:
    /// Applies `change` to the modes of terminal `fd` (with `when`, as for
    /// tcsetattr); `change` returns false to leave them as they are. On anything
    /// but a terminal, or while another guard lives, nothing is changed and
    /// active() is false.
    TerminalModes(int fd, bool (*change)(termios& modes), int when = TCSANOW);
    ~TerminalModes();
    TerminalModes(const TerminalModes&) = delete;
    TerminalModes& operator=(const TerminalModes&) = delete;

    bool active() const { return active_; }
    /// The modes the terminal had before.
    const termios& saved() const { return saved_; }

private:
    int fd_;
    int when_;
    termios saved_{};
    bool active_ = false;
};

} // namespace velmora::system
