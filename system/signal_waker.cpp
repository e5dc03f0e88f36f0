// SPDX-License-Identifier: GPL-3.0-or-later
// The self-pipe and the stop flags, in lock-free atomics a handler may touch.
#include "system/signal_waker.hpp"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmora::system::waker {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the handlers need lock-free flags");

std::atomic<bool> hangup_noted{false};
std::atomic<bool> interrupt_noted{false};
std::atomic<int> read_end{-1};
std::atomic<int> write_end{-1};

} // namespace

int prepare() noexcept {
    if (write_end.load() >= 0) return 0;
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return errno;
    // Of two threads preparing at once, the first pipe stays.
    int none = -1;
    if (!write_end.compare_exchange_strong(none, fds[1])) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    read_end.store(fds[0]);
    return 0;
}

void wake() noexcept {
    const int saved = errno;
    if (const int fd = write_end.load(); fd >= 0) {
        const char byte = 0;
        // A full pipe already holds a wake-up, so a failed write loses nothing.
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void note_stop(Stop stop) noexcept {
    // The flag first: whoever the byte wakes finds it set.
    (stop == Stop::hangup ? hangup_noted : interrupt_noted).store(true);
    wake();
}

int wake_fd() noexcept { return read_end.load(); }

void drain() noexcept {
    const int fd = read_end.load();
    if (fd < 0) return;
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

bool hung_up() noexcept { return hangup_noted.load(); }

bool take_interrupt() noexcept { return interrupt_noted.exchange(false); }

bool stop_noted() noexcept { return hangup_noted.load() || interrupt_noted.load(); }

void forget() noexcept {
    hangup_noted.store(false);
    interrupt_noted.store(false);
    drain();
}

short wait_readable(int fd, int timeout_ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
    if (::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout_ms) < 0) return errno == EINTR ? 0 : POLLERR;
    if (fds[1].revents & POLLIN) drain();
    return fds[0].revents;
}

} // namespace velmora::system::waker
