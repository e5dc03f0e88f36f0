// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of a BBS played by a test on loopback, where the throwaway F6FBB
// cannot show a case: a listening socket and a bounded read of what the caller sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace velmora::testing {

/// A TCP socket listening on 127.0.0.1 on a port of the kernel's choosing; closed when it goes.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 4);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }
    /// "127.0.0.1:PORT", as velmora-send takes a BBS.
    const std::string& address() const { return address_; }
    /// The next caller (close-on-exec), or -1.
    int accept() const;
    /// Ends an accept that no caller came to; the socket itself is closed with the object.
    void shut_down() const;

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::string address_;
};

/// Bytes from `fd` until `want` is among them (an empty `want`: until the end of input), the end of
/// input, 20 s, or `stop` is set; all that came.
std::string read_until(int fd, std::string_view want, const std::atomic<bool>* stop = nullptr);

/// A peer that takes the next caller of `listener` and floods it with telnet option requests (IAC `verb`
/// and every option, again and again) while never reading; it stops when it goes, once the caller has closed.
class TelnetFlood {
public:
    TelnetFlood(const LoopbackListener& listener, char verb);
    ~TelnetFlood();
    TelnetFlood(const TelnetFlood&) = delete;
    TelnetFlood& operator=(const TelnetFlood&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread peer_;
};

} // namespace velmora::testing
