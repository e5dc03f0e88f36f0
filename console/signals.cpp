// SPDX-License-Identifier: GPL-3.0-or-later
// The signal handlers and the self-pipe that makes a signal wake a poll(2).
#include "console/signals.hpp"

#include "system/file_io.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmora::console::signals {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the handlers need lock-free flags");

std::atomic<bool> ended{false};
std::atomic<bool> interrupted{false};
int wake_pipe[2] = {-1, -1};
struct sigaction resize_before {};

void wake() {
    const char byte = 0;
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] ssize_t n = write(wake_pipe[1], &byte, 1);
}

/// The handler that raises `flag` and wakes the wait; errno stays as the
/// interrupted code left it.
template <std::atomic<bool>& flag>
void raise_and_wake(int) {
    const int saved = errno;
    flag = true;
    wake();
    errno = saved;
}

void on_resize(int sig, siginfo_t* info, void* context) {
    const int saved = errno;
    wake();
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

void drain_wake_pipe() {
    char bytes[64];
    while (read(wake_pipe[0], bytes, sizeof bytes) > 0) {
    }
}

} // namespace

void install() {
    static const bool piped = [] {
        // Without a pipe a signal still interrupts the poll of the thread it lands on.
        if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) wake_pipe[0] = wake_pipe[1] = -1;
        return true;
    }();
    (void)piped;
    // Set every time: a library started since may have put in its own.
    handle(SIGTERM, raise_and_wake<ended>);
    handle(SIGHUP, raise_and_wake<ended>);
    handle(SIGINT, raise_and_wake<interrupted>);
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
    if (ended) return Key{Key::Kind::hangup};
    if (interrupted.exchange(false)) return Key{Key::Kind::interrupt};
    return std::nullopt;
}

short wait_readable(int fd, int timeout_ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) < 0) return errno == EINTR ? 0 : POLLERR;
    // A wake-up left in the pipe would end every later wait at once.
    if (fds[1].revents & POLLIN) drain_wake_pipe();
    return fds[0].revents;
}

bool write_all(int fd, std::string_view bytes) { return system::write_all(fd, bytes) == 0; }

} // namespace velmora::console::signals
