// SPDX-License-Identifier: GPL-3.0-or-later
// A listener on a free loopback port and a read bounded by what is wanted, for
// the BBSes that tests play themselves, and a peer that floods telnet options.
#include "loopback_bbs.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::testing {

// The port in the zeroed address stays 0, so bind lets the kernel pick a free one; getsockname
// then writes the chosen port back into the same address.
LoopbackListener::LoopbackListener(int backlog) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, backlog) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // A constructor that throws gets no destructor call, so the socket is closed here.
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    address_ = "127.0.0.1:" + std::to_string(port_);
}

LoopbackListener::~LoopbackListener() { ::close(fd_); }

int LoopbackListener::accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

// On Linux this wakes a thread blocked in accept, which then gets -1, while the descriptor stays
// valid until the destructor.
void LoopbackListener::shut_down() const { ::shutdown(fd_, SHUT_RDWR); }

std::string read_until(int fd, std::string_view want, const std::atomic<bool>* stop) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    std::string got;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // With a stop flag the wait is cut in slices, so that the flag is seen soon.
    const milliseconds slice = stop ? milliseconds(20) : milliseconds(20'000);
    // An empty string is found in any string, so the empty case is tested first; otherwise the
    // loop would never read.
    while (want.empty() || got.find(want) == std::string::npos) {
        if (stop && *stop) break;
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd ready{fd, POLLIN, 0};
        int woken = ::poll(&ready, 1, static_cast<int>(std::min(left, slice).count()));
        // With a stop flag a timeout only ends a 20 ms slice; without one it ends the whole wait.
        if (woken == 0 && stop) continue;
        if (woken <= 0) break;
        char buffer[512];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        // Bytes that came behind the wanted text in the same read are returned too, and are gone
        // from the socket.
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// The thread starts here and uses done_, which is declared before peer_ and so is already set up.
// The listener is held by reference and must outlive the accept.
TelnetFlood::TelnetFlood(const LoopbackListener& listener, char verb)
    : peer_([this, &listener, verb] {
          int caller = listener.accept();
          if (caller < 0) return;
          std::string flood;
          // Three bytes for each of 256 options make a flood of 768 bytes.
          for (int option = 0; option < 256; ++option) flood += {'\xff', verb, static_cast<char>(option)};
          while (!done_.load())
              if (::send(caller, flood.data(), flood.size(), MSG_NOSIGNAL) < 0) break;
          ::close(caller);
      }) {}

// The flag is seen only between sends: a send blocked on a full buffer ends once the caller reads
// or closes, and join waits for that.
TelnetFlood::~TelnetFlood() {
    done_.store(true);
    peer_.join();
}

} // namespace velmora::testing
