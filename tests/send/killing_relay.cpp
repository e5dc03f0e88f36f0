// SPDX-License-Identifier: GPL-3.0-or-later
// The relay that kills the program under test at a chosen point of its talk with a BBS.
#include "killing_relay.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

bool wait_readable_until(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

/// Reads from the BBS until a line of its answer came (or the link ended, or a minute went by).
void await_answer(int bbs) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (std::string said; said.find('\n') == std::string::npos;) {
        if (!wait_readable_until(bbs, deadline)) return;
        char buffer[4096];
        ssize_t n = ::read(bbs, buffer, sizeof buffer);
        if (n <= 0) return;
        said.append(buffer, static_cast<std::size_t>(n));
    }
}

/// Ends the link as a caller that drops does, and waits until the BBS has closed its side: the BBS is done
/// with the session before the test looks at what it holds or logs in again.
void hang_up(int bbs) {
    ::shutdown(bbs, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    char buffer[4096];
    while (wait_readable_until(bbs, deadline) && ::read(bbs, buffer, sizeof buffer) > 0) {}
}

} // namespace

KillingRelay::KillingRelay(std::uint16_t bbs_port, bool towards_bbs, std::string pattern, bool pass_first, int signal)
    : bbs_port_(bbs_port), towards_bbs_(towards_bbs), pattern_(std::move(pattern)), pass_first_(pass_first),
      signal_(signal) {
    thread_ = std::thread([this] { run(); });
}

KillingRelay::~KillingRelay() {
    stop_ = true;
    thread_.join();
}

void KillingRelay::run() {
    for (;;) {
        if (stop_) return;
        pollfd p{listener_.fd(), POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) break;
    }
    int program = listener_.accept();
    int bbs = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(bbs_port_);
    if (program < 0 || ::connect(bbs, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
        ::close(program);
        ::close(bbs);
        return;
    }
    std::string seen[2]; // [0] towards the BBS, [1] towards the program
    while (!stop_ && !(fired_ && !going_on_)) {
        pollfd p[2] = {{program, POLLIN, 0}, {bbs, POLLIN, 0}};
        if (::poll(p, 2, 20) <= 0) continue;
        bool ended = false;
        for (int side = 0; side < 2 && !(fired_ && !going_on_); ++side) {
            if (!p[side].revents) continue;
            char buffer[4096];
            ssize_t n = ::read(p[side].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ended = true;
                break;
            }
            int to = side == 0 ? bbs : program;
            std::string& s = seen[side];
            std::size_t before = s.size();
            s.append(buffer, static_cast<std::size_t>(n));
            std::size_t at = !fired_ && (side == 0) == towards_bbs_ ? s.find(pattern_) : std::string::npos;
            if (at == std::string::npos) {
                (void)!::write(to, buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (hook_) {
                hook_();
                hook_ = nullptr;
                fired_ = true;
                (void)!::write(to, buffer, static_cast<std::size_t>(n));
                continue;
            }
            std::size_t pass = pass_first_ ? s.size() : std::max(at, before);
            (void)!::write(to, buffer, pass - before);
            // The BBS has acted on what was passed on once it answers; the answer goes no further.
            if (pass_first_ && towards_bbs_) await_answer(bbs);
            while (target_ == 0) std::this_thread::sleep_for(1ms);
            // Marked first: the test may see the program end before this thread runs again.
            fired_ = true;
            if (signal_ != 0) ::kill(target_, signal_);
        }
        if (ended) break;
    }
    ::close(program);
    if (fired_) hang_up(bbs);
    ::close(bbs);
}

} // namespace velmora::testing
