// SPDX-License-Identifier: GPL-3.0-or-later
// The signal handlers of the terminals, over the process's self-pipe.
#include "console/signals.hpp"

#include "system/file_io.hpp"
#include "system/signal_waker.hpp"

#include <cerrno>
#include <csignal>

namespace velmora::console::signals {
namespace {

using system::waker::Stop;

struct sigaction resize_before {};

template <Stop stop>
void note(int) {
    system::waker::note_stop(stop);
}

void on_resize(int sig, siginfo_t* info, void* context) {
    const int saved = errno;
    system::waker::wake();
    if (resize_before.sa_flags & SA_SIGINFO) {
        if (resize_before.sa_sigaction) resize_before.sa_sigaction(sig, info, context);
    } else if (resize_before.sa_handler != SIG_DFL && resize_before.sa_handler != SIG_IGN) {
        resize_before.sa_handler(sig);
    }
    errno = saved;
}

void handle(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked call returns and the flag is seen
    sigaction(sig, &action, nullptr);
}

} // namespace

void install() {
    system::waker::prepare();
    // Set every time: a library started since may have put in its own.
    handle(SIGTERM, note<Stop::hangup>);
    handle(SIGHUP, note<Stop::hangup>);
    handle(SIGINT, note<Stop::interrupt>);
    handle(SIGPIPE, SIG_IGN);
}

void watch_resize() {
    install();
    static const bool watching = [] {
        struct sigaction action {};
        action.sa_sigaction = on_resize;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGWINCH, &action, &resize_before);
        return true;
    }();
    (void)watching;
}

std::optional<Key> take() {
    // The flags alone: a handler sets its flag before it writes the wake-up byte,
    // which the next wait drains. No system call per key.
    if (system::waker::hung_up()) return Key{Key::Kind::hangup};
    if (system::waker::take_interrupt()) return Key{Key::Kind::interrupt};
    return std::nullopt;
}

short wait_readable(int fd, int timeout_ms) { return system::waker::wait_readable(fd, timeout_ms); }

bool write_all(int fd, std::string_view bytes) { return system::write_all(fd, bytes) == 0; }

} // namespace velmora::console::signals
