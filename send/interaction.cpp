// SPDX-License-Identifier: GPL-3.0-or-later
// The handlers here only raise a flag, wake the link's wait, or put the
// terminal's modes back and die of the signal, as async-signal-safe code must.
#include "send/interaction.hpp"

#include "send/bbs_session.hpp"
#include "send/link.hpp"
#include "system/file_io.hpp"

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

// The terminal whose echo an EchoOff has turned off, for the signal handler.
int echo_off_tty = -1;
struct termios echo_saved {};
constexpr std::array<int, 3> echo_signals{SIGINT, SIGTERM, SIGHUP};

extern "C" void restore_echo_and_die(int signal) {
    if (echo_off_tty >= 0) ::tcsetattr(echo_off_tty, TCSANOW, &echo_saved);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

/// Turns a terminal's echo off (a line end still echoes) while it lives, and
/// back on when it goes or when a signal ends the process first.
class EchoOff {
public:
    explicit EchoOff(int tty) {
        struct termios settings {};
        if (::tcgetattr(tty, &settings) != 0) return; // no terminal: nothing to turn off
        echo_saved = settings;
        echo_off_tty = tty;
        struct sigaction action {};
        action.sa_handler = restore_echo_and_die;
        ::sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < echo_signals.size(); ++i) ::sigaction(echo_signals[i], &action, &previous_[i]);
        settings.c_lflag &= static_cast<tcflag_t>(~ECHO);
        settings.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &settings);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() {
        if (!active()) return;
        ::tcsetattr(echo_off_tty, TCSAFLUSH, &echo_saved);
        echo_off_tty = -1;
        for (std::size_t i = 0; i < echo_signals.size(); ++i) ::sigaction(echo_signals[i], &previous_[i], nullptr);
    }

    bool active() const { return echo_off_tty >= 0; }

private:
    std::array<struct sigaction, echo_signals.size()> previous_{};
};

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
        // Off before the prompt shows, so that nothing typed after it is echoed.
        EchoOff echo_off(tty.get());
        (void)system::write_all(tty.get(), "Password for " + call + " at " + bbs + ": ");
        char c;
        while (::read(tty.get(), &c, 1) == 1 && c != '\n' && c != '\r') password += c;
        if (!echo_off.active()) (void)system::write_all(tty.get(), "\n");
    }
    return password;
}

} // namespace velmora::send
