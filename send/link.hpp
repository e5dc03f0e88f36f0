// SPDX-License-Identifier: GPL-3.0-or-later
// A byte link to a BBS: a TCP connection with the telnet rules, or a child
// process's standard input and output. The link never looks at what it carries;
// it only hides its own framing, so callers send and receive plain bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::send {

/// The link failed or the other side closed it.
struct LinkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// A byte link to a BBS. It applies its own framing (telnet: options refused, 0xFF doubled) so that
/// callers see and send plain bytes.
class Link {
public:
    virtual ~Link() = default;
    virtual void send(std::string_view bytes) = 0;
    /// What has arrived, waiting at most `timeout` for the first byte; "" when nothing came in time.
    /// Throws LinkError once the link is closed or failed.
    virtual std::string receive(std::chrono::milliseconds timeout) = 0;
};

/// TCP to host:port with the telnet rules. Throws LinkError.
std::unique_ptr<Link> open_telnet(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);
/// A child process whose standard input and output are the link (argv[0] is looked up in PATH; no shell).
/// Throws LinkError when the child cannot be started.
std::unique_ptr<Link> open_command(const std::vector<std::string>& argv);

} // namespace velmora::send
