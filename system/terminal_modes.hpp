// SPDX-License-Identifier: GPL-3.0-or-later
// The one guard over a terminal's modes (termios), for the composer's plain
// terminal and the sender's password prompt alike. While a guard lives the
// terminal has the modes it set. They are put back when it goes; when a signal
// ends the process first (the handler puts them back, then lets the signal do
// what it would have done); and while the process is stopped by Ctrl-Z: the
// shell gets its own modes back, and the guard's are set again on SIGCONT.
// Only signals whose action was the default get these handlers, so one that a
// caller handles or ignores is left as it was (unless told otherwise). One
// guard at a time.
#pragma once

#include <string_view>

#include <termios.h>

namespace velmora::system {

class TerminalModes {
public:
    struct Options {
        int when = TCSANOW; // as for tcsetattr, both ways
        /// The signals that end the process are taken over even where a caller
        /// handles them (not where it ignores them): for a prompt that must not
        /// outlive a Ctrl-C. Their handlers come back when the guard goes.
        bool over_handlers = false;
        /// Ctrl-Z and fg handled as above; off where a library (curses) does it.
        bool stops = true;
    };

    /// Applies `change` to the modes of terminal `fd`; `change` returns false to
    /// leave them as they are. On anything but a terminal, or while another
    /// guard lives, nothing is changed and active() is false.
    TerminalModes(int fd, bool (*change)(termios& modes), Options options);
    TerminalModes(int fd, bool (*change)(termios& modes)) : TerminalModes(fd, change, Options{}) {}
    ~TerminalModes();
    TerminalModes(const TerminalModes&) = delete;
    TerminalModes& operator=(const TerminalModes&) = delete;

    bool active() const { return active_; }
    /// The modes the terminal had before.
    const termios& saved() const { return saved_; }
    /// What a signal that ends the process writes to the terminal after the
    /// modes (the terminal's reset for a full screen); at most 255 bytes are kept.
    void set_ending_text(std::string_view bytes);

private:
    int fd_;
    Options options_;
    termios saved_{};
    bool active_ = false;
};

} // namespace velmora::system
