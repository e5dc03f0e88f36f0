// SPDX-License-Identifier: GPL-3.0-or-later
// The guard's state lives in plain statics, written before the descriptor is
// published, so that its handlers need no lock: tcsetattr, sigaction, raise and
// sigprocmask are all they call, each async-signal-safe.
#include "system/terminal_modes.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace velmora::system {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the handlers need a lock-free descriptor");

// The terminal a guard holds, or -1; its modes before and its own.
std::atomic<int> guarded{-1};
termios modes_before{};
termios modes_set{};
char ending_text[256];
std::atomic<std::size_t> ending_length{0};

// Every signal whose default action ends the process, but the real-time ones,
// which are added by number.
constexpr int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                  SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
#ifdef SIGSTKFLT
                                  SIGSTKFLT
#endif
};

struct sigaction actions_before[NSIG];
bool handled[NSIG];

bool in_foreground(int fd) { return ::tcgetpgrp(fd) == ::getpgrp(); }

void set_action(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // With SIGTTOU blocked the modes can be put back even from the background.
    sigaddset(&action.sa_mask, SIGTTOU);
    action.sa_flags = SA_RESTART;
    ::sigaction(sig, &action, nullptr);
}

void on_ending(int sig) {
    if (const int fd = guarded.load(); fd >= 0) {
        ::tcsetattr(fd, TCSANOW, &modes_before);
        [[maybe_unused]] ssize_t n = ::write(fd, ending_text, ending_length.load());
    }
    // Blocked while this handler runs, the signal ends the process as it returns.
    set_action(sig, SIG_DFL);
    ::raise(sig);
}

void on_stop(int sig) {
    const int saved = errno;
    const int fd = guarded.load();
    if (fd >= 0) ::tcsetattr(fd, TCSANOW, &modes_before);
    set_action(sig, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, sig);
    ::raise(sig);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr); // stopped here until SIGCONT
    set_action(sig, on_stop);
    if (fd >= 0 && in_foreground(fd)) ::tcsetattr(fd, TCSANOW, &modes_set);
    errno = saved;
}

void on_continue(int) {
    const int saved = errno;
    // Continued in the background (bg), the modes wait for the fg that follows.
    if (const int fd = guarded.load(); fd >= 0 && in_foreground(fd)) ::tcsetattr(fd, TCSANOW, &modes_set);
    errno = saved;
}

/// Puts `handler` in for `sig` where its action was the default, or any but
/// ignoring it when `over_handlers`.
void take_over(int sig, void (*handler)(int), bool over_handlers = false) {
    if (sig <= 0 || sig >= NSIG) return;
    struct sigaction before {};
    if (::sigaction(sig, nullptr, &before) != 0) return;
    const bool by_default = !(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_DFL;
    const bool ignored = !(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN;
    if (!(by_default || (over_handlers && !ignored))) return;
    actions_before[sig] = before;
    handled[sig] = true;
    set_action(sig, handler);
}

/// The actions taken over go back, but where the program has put in one of its
/// own since (the terminals' handlers after curses starts): that one stays.
void give_back() {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!handled[sig]) continue;
        handled[sig] = false;
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO)) continue;
        if (now.sa_handler == on_ending || now.sa_handler == on_stop || now.sa_handler == on_continue)
            ::sigaction(sig, &actions_before[sig], nullptr);
    }
}

} // namespace

TerminalModes::TerminalModes(int fd, bool (*change)(termios& modes), Options options)
    : fd_(fd), options_(options) {
    if (guarded.load() >= 0 || !::isatty(fd) || ::tcgetattr(fd, &saved_) != 0) return;
    termios modes = saved_;
    if (!change(modes)) return;
    modes_before = saved_;
    modes_set = modes;
    ending_length.store(0);
    guarded.store(fd);
    for (int sig : ending_signals) take_over(sig, on_ending, options.over_handlers);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) take_over(sig, on_ending, options.over_handlers);
    if (options.stops) {
        take_over(SIGTSTP, on_stop);
        take_over(SIGCONT, on_continue);
    }
    if (::tcsetattr(fd, options.when, &modes) == 0) {
        active_ = true;
        return;
    }
    guarded.store(-1);
    give_back();
}

TerminalModes::~TerminalModes() {
    if (!active_) return;
    ::tcsetattr(fd_, options_.when, &saved_);
    guarded.store(-1);
    ending_length.store(0);
    give_back();
}

void TerminalModes::set_ending_text(std::string_view bytes) {
    if (!active_) return;
    // Cleared first, so that a handler never writes a text half replaced.
    ending_length.store(0);
    const std::size_t length = std::min(bytes.size(), sizeof ending_text - 1);
    std::copy_n(bytes.data(), length, ending_text);
    ending_length.store(length);
}

} // namespace velmora::system
