// SPDX-License-Identifier: GPL-3.0-or-later
// Terminal: what lies under the Console. It shows a Screen and delivers keys;
// it never decides what a key means.
#pragma once

#include "console/screen.hpp"

#include <cstdint>
#include <memory>

namespace velmora::console {

struct Key {
    enum class Kind {
        character,    // `ch` is the CP437 byte
        enter,
        backspace,
        escape,
        left,
        right,
        home,
        end,
        erase_right,  // the Delete key
        other,        // a key with no meaning here (F1, Up, ...)
        interrupt,    // Ctrl-C or Ctrl-Break
        end_of_input, // redirected input is used up
        hangup,       // SIGTERM or SIGHUP: the run must end now
        leave,        // Ctrl-C while the window is too small to show the program: a break, wherever it comes
    };
    Kind kind = Kind::other;
    std::uint8_t ch = 0;

    static Key character(std::uint8_t c) { return {Kind::character, c}; }
    friend bool operator==(const Key&, const Key&) = default;
};

class Terminal {
public:
    virtual ~Terminal() = default;

    /// The Screen this terminal shows, once, before anything else; it outlives
    /// the terminal. A terminal that shows a stream listens to what it prints.
    virtual void attach(Screen& screen) = 0;
    /// Brings the display up to date with the attached Screen (cursor included).
    virtual void show() = 0;
    /// The next key, waiting for it in the kernel; never spins.
    virtual Key wait_key() = 0;
    /// The key of a "press any key" wait: taken as it is typed, also on a terminal
    /// whose answers come a line at a time. Every other terminal takes keys so.
    virtual Key wait_any_key() { return wait_key(); }
    /// The bell, at once.
    virtual void bell() = 0;
    /// True when screen and keyboard are a console rather than redirected.
    virtual bool interactive() const = 0;
    /// Drops keys typed ahead.
    virtual void discard_typeahead() = 0;
    /// The last update: restores the device and leaves the Screen readable after the end.
    virtual void finish() = 0;
};

/// Curses when standard input and output are a terminal, a plain stream otherwise.
std::unique_ptr<Terminal> make_terminal();
std::unique_ptr<Terminal> make_curses_terminal();
std::unique_ptr<Terminal> make_stream_terminal(int input_fd, int output_fd);

} // namespace velmora::console
