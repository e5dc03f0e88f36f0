// SPDX-License-Identifier: GPL-3.0-or-later
// A byte link to a BBS: a TCP connection with the telnet rules, a child
// process's standard input and output, or a radio link through a modem
// (agw_link.hpp). The link never looks at what it carries;
// it only hides its own framing, so callers send and receive plain bytes.
// Every wait, for reading and for writing alike, has a deadline, and ends early
// with Interrupted once request_stop() was called (from a signal handler, say).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

/// A wait on the link ended because request_stop() was called.
struct Interrupted : LinkError {
    using LinkError::LinkError;
};

/// Makes every wait on every link, now or later, end with Interrupted. Async-signal-safe: a handler for
/// SIGINT, SIGTERM or SIGHUP calls it and returns, and the link throws in the thread that waits.
/// Call prepare_stop() once before installing such a handler.
void request_stop() noexcept;
/// Readies what request_stop() needs (a pipe that wakes the waits); the links call it too. Throws LinkError.
void prepare_stop();
/// Whether request_stop() was called.
bool stop_requested() noexcept;
/// Forgets an earlier request_stop(), for a test that goes on after one.
void clear_stop() noexcept;

/// A byte link to a BBS. It applies its own framing (telnet: options refused, 0xFF doubled) so that
/// callers see and send plain bytes.
class Link {
public:
    virtual ~Link() = default;
    /// Sends all of `bytes`, waiting at most `timeout` for the other side to take them; LinkError when
    /// it does not, or when the link is closed or failed.
    virtual void send(std::string_view bytes, std::chrono::milliseconds timeout) = 0;
    /// What has arrived, waiting at most `timeout` for the first byte; "" when nothing came in time.
    /// Throws LinkError once the link is closed or failed.
    virtual std::string receive(std::chrono::milliseconds timeout) = 0;
};

/// TCP to host:port with the telnet rules; `timeout` bounds the connect. Throws LinkError.
std::unique_ptr<Link> open_telnet(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);
/// TCP to host:port, bytes as they are (no telnet rules), for links that frame what they carry themselves.
/// Throws LinkError.
std::unique_ptr<Link> open_tcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);
/// What a link command writes on its standard error, a line at a time, without the line end.
using ErrorLineSink = std::function<void(std::string_view line)>;

/// A child process whose standard input and output are the link (argv[0] is looked up in PATH; no shell).
/// With `error_lines`, the child's standard error comes there, line by line, while the link waits and when it
/// closes; without, the child writes to ours. Throws LinkError when the child cannot be started.
std::unique_ptr<Link> open_command(const std::vector<std::string>& argv, ErrorLineSink error_lines = {});

} // namespace velmora::send
