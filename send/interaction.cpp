// SPDX-License-Identifier: GPL-3.0-or-later
// The handlers here only raise a flag and wake the link's wait, as
// async-signal-safe code must; the terminal's modes are the one guard's
// (system::TerminalModes), which puts them back on every way out.
#include "send/interaction.hpp"

#include "send/bbs_session.hpp"
#include "send/link.hpp"
#include "system/file_io.hpp"
#include "system/terminal_modes.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace velmora::send {

namespace {

// The signal that stopped the run, for the exit status.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void stop_on_signal(int signal) {
    stop_signal = signal;
    request_stop();
}

/// The echo off, a line end still echoed.
bool echo_off(termios& modes) {
    modes.c_lflag &= static_cast<tcflag_t>(~ECHO);
    modes.c_lflag |= ECHONL;
    return true;
}

} // namespace

StopOnSignals::StopOnSignals() {
    prepare_stop();
    struct sigaction action {};
    action.sa_handler = stop_on_signal;
    ::sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < signals.size(); ++i) ::sigaction(signals[i], &action, &previous_[i]);
}

StopOnSignals::~StopOnSignals() {
    for (std::size_t i = 0; i < signals.size(); ++i) ::sigaction(signals[i], &previous_[i], nullptr);
}

int stopped_status() { return 128 + (stop_signal != 0 ? static_cast<int>(stop_signal) : SIGTERM); }

std::string ask_password(const std::string& call, const std::string& bbs) {
    system::Descriptor tty(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!tty.valid())
        throw LoginError("the BBS asks for a password and there is no terminal to ask it on "
                         "(use --password-file FILE)");
    std::string password;
    {
        // Off before the prompt shows, so that nothing typed after it is echoed. A
        // signal that ends the run meanwhile (Ctrl-C among them: the run's own stop
        // would leave the read waiting) puts the echo back first.
        system::TerminalModes no_echo(tty.get(), echo_off, {.when = TCSAFLUSH, .over_handlers = true});
        (void)system::write_all(tty.get(), "Password for " + call + " at " + bbs + ": ");
        char c;
        while (::read(tty.get(), &c, 1) == 1 && c != '\n' && c != '\r') password += c;
        if (!no_echo.active()) (void)system::write_all(tty.get(), "\n");
    }
    return password;
}

} // namespace velmora::send
