// SPDX-License-Identifier: GPL-3.0-or-later
// A TCP relay between a program under test and a BBS that kills the program where a pattern first shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include <sys/types.h>

#include "loopback_bbs.hpp"

namespace velmora::testing {

/// Between the program and the BBS: passes the bytes on, and kills the program where `pattern` first shows
/// in one direction, passing the pattern's bytes on first or not (then only once the BBS answered them);
/// then it closes both sides, and waits until the BBS closed its own.
class KillingRelay {
public:
    /// `signal` 0: nobody is killed; the relay only closes both sides, as a BBS that dies does.
    KillingRelay(std::uint16_t bbs_port, bool towards_bbs, std::string pattern, bool pass_first, int signal = SIGKILL);
    ~KillingRelay();
    KillingRelay(const KillingRelay&) = delete;
    KillingRelay& operator=(const KillingRelay&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    void target(pid_t pid) { target_ = pid; }
    /// Instead of a kill: `hook` runs where the pattern shows, before its bytes are passed on, and the relay
    /// goes on passing bytes.
    void instead(std::function<void()> hook) {
        hook_ = std::move(hook);
        going_on_ = true;
    }
    bool fired() const { return fired_; }

private:
    void run();

    std::uint16_t bbs_port_;
    bool towards_bbs_;
    std::string pattern_;
    bool pass_first_;
    int signal_;
    std::function<void()> hook_;
    bool going_on_ = false;
    LoopbackListener listener_;
    std::atomic<pid_t> target_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

} // namespace velmora::testing
