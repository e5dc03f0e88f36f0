// SPDX-License-Identifier: GPL-3.0-or-later
// The byte links: TCP with the telnet rules or without them, and a child
// command's standard input and output. Both are non-blocking file descriptors waited on with
// poll, for reading and for writing, so every wait has the caller's deadline:
// a BBS that floods and never reads, or a link command that stops reading,
// ends in a LinkError in time. Each poll also watches the stop pipe, which
// request_stop() writes to, so a signal ends a wait at once.
#include "send/link.hpp"

#include "send/telnet.hpp"
#include "system/file_io.hpp"
#include "system/signal_waker.hpp"
#include "system/text.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>

namespace velmora::send {

namespace {

using Clock = std::chrono::steady_clock;
using system::Descriptor;
using system::whole_seconds;

std::string describe_errno(const std::string& what, int error) { return what + ": " + std::strerror(error); }

void throw_if_stopped() {
    if (system::waker::stop_noted()) throw Interrupted("stopped by a signal");
}

/// Waits until fd is ready for `events` or the time is up; false when it is up. Throws Interrupted once
/// request_stop() was called.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        throw_if_stopped();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) left = 0;
        pollfd p[2] = {{fd, events, 0}, {system::waker::wake_fd(), POLLIN, 0}};
        int n = ::poll(p, p[1].fd >= 0 ? 2 : 1, static_cast<int>(left));
        throw_if_stopped();
        // A wake that noted no stop (a window's change of size) would otherwise end every poll at once.
        if (n > 0 && p[1].fd >= 0 && p[1].revents != 0) system::waker::drain();
        if (n > 0 && p[0].revents != 0) return true;
        if (n == 0) return false;
        if (n < 0 && errno != EINTR) throw LinkError(describe_errno("waiting on the link", errno));
    }
}

void set_non_blocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        throw LinkError(describe_errno("cannot set up the link", errno));
}

/// Writes all of `bytes` to the non-blocking fd by `deadline`. `write_some` is write(2) or send(2).
template <typename WriteSome>
void write_by(int fd, std::string_view bytes, std::chrono::milliseconds timeout, const char* peer, WriteSome write_some) {
    auto deadline = Clock::now() + timeout;
    while (!bytes.empty()) {
        ssize_t n = write_some(fd, bytes);
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EPIPE || errno == ECONNRESET) throw LinkError(std::string(peer) + " has stopped reading");
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw LinkError(describe_errno(std::string("sending to ") + peer, errno));
        if (!wait_for(fd, POLLOUT, deadline))
            throw LinkError(std::string(peer) + " did not take what was sent within " + whole_seconds(timeout) + " s");
    }
}

/// Reads what is there now (fd must be readable). Throws on end of file or error.
std::string read_some(int fd, const char* closed_message) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
        if (n == 0) throw LinkError(closed_message);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
        throw LinkError(describe_errno("reading from the link", errno));
    }
}

/// The two ends of a pipe, closed on exec. Throws LinkError.
struct Pipe {
    Descriptor read, write;
};

Pipe make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) < 0) throw LinkError(describe_errno("cannot make a pipe", errno));
    return {Descriptor(ends[0]), Descriptor(ends[1])};
}

/// TCP with the telnet rules (telnet.hpp): every option the other side asks for or offers is refused,
/// what it sends is freed of commands, and what we send has 0xFF doubled.
class TelnetLink final : public Link {
public:
    explicit TelnetLink(Descriptor fd) : fd_(std::move(fd)) {}

    void send(std::string_view bytes, std::chrono::milliseconds timeout) override {
        std::string wire = std::exchange(telnet_.replies(), {});
        wire += TelnetRules::encode(bytes);
        write_by(fd_.get(), wire, timeout, "the BBS", send_some);
    }

    std::string receive(std::chrono::milliseconds timeout) override {
        auto deadline = Clock::now() + timeout;
        // Bytes that were only telnet commands are no answer: keep waiting for data, but no longer than asked,
        // however many commands keep coming.
        for (;;) {
            if (!wait_for(fd_.get(), POLLIN, deadline)) return {};
            std::string data = telnet_.decode(read_some(fd_.get(), "the BBS closed the link"));
            flush_replies();
            if (!data.empty() || Clock::now() >= deadline) return data;
        }
    }

private:
    static ssize_t send_some(int fd, std::string_view bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    /// Our refusals go out as far as the kernel takes them now; what it does not take goes with the next send,
    /// so a receive never waits to write.
    void flush_replies() {
        std::string& replies = telnet_.replies();
        while (!replies.empty()) {
            ssize_t n = send_some(fd_.get(), replies);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            replies.erase(0, static_cast<std::size_t>(n));
        }
    }

    Descriptor fd_;
    TelnetRules telnet_;
};

/// TCP as it is: for a peer that frames what it says itself (an AGW modem).
class TcpLink final : public Link {
public:
    explicit TcpLink(Descriptor fd) : fd_(std::move(fd)) {}

    void send(std::string_view bytes, std::chrono::milliseconds timeout) override {
        write_by(fd_.get(), bytes, timeout, "the peer",
                 [](int fd, std::string_view b) { return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL); });
    }

    std::string receive(std::chrono::milliseconds timeout) override {
        if (!wait_for(fd_.get(), POLLIN, Clock::now() + timeout)) return {};
        return read_some(fd_.get(), "the peer closed the connection");
    }

private:
    Descriptor fd_;
};

/// A connected non-blocking TCP socket to host:port within `timeout`. Throws LinkError.
Descriptor connect_tcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int e = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); e != 0)
        throw LinkError("cannot find " + host + ": " + ::gai_strerror(e));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    auto deadline = Clock::now() + timeout;
    std::string failure = "cannot connect to " + host + ":" + service;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        Descriptor fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!fd.valid()) continue;
        int error = 0;
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) < 0) {
            error = errno;
            if (error == EINPROGRESS) {
                if (!wait_for(fd.get(), POLLOUT, deadline)) {
                    error = ETIMEDOUT;
                } else {
                    socklen_t length = sizeof error;
                    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
                }
            }
        }
        if (error == 0) return fd;
        failure = describe_errno("cannot connect to " + host + ":" + service, error);
        if (error == ETIMEDOUT) break;
    }
    throw LinkError(failure);
}

/// A child process: its standard input is what we send, its standard output what we receive. Its standard
/// error, when it is ours to pass on, is read in every wait, so a child that complains a lot never stops on a
/// full pipe while we wait on it.
class CommandLink final : public Link {
public:
    CommandLink(pid_t pid, Descriptor to_child, Descriptor from_child, Descriptor errors, ErrorLineSink sink)
        : pid_(pid), to_(std::move(to_child)), from_(std::move(from_child)), errors_(std::move(errors)),
          sink_(std::move(sink)) {}

    ~CommandLink() override {
        (void)to_.close();
        (void)from_.close();
        // Closing its input normally ends the child; one that lingers is ended by signal.
        if (!reaped_within(std::chrono::seconds(2))) {
            ::kill(pid_, SIGTERM);
            if (!reaped_within(std::chrono::seconds(2))) {
                ::kill(pid_, SIGKILL);
                while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
            }
        }
        // What it said on its way out, and a last line it did not end.
        drain_errors();
        if (errors_.valid()) {
            if (!error_line_.empty()) sink_(std::exchange(error_line_, {}));
            (void)errors_.close();
        }
    }

    void send(std::string_view bytes, std::chrono::milliseconds timeout) override {
        auto deadline = Clock::now() + timeout;
        while (!bytes.empty()) {
            ssize_t n = ::write(to_.get(), bytes.data(), bytes.size());
            if (n >= 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (errno == EINTR) continue;
            if (errno == EPIPE) throw LinkError("the link command has stopped reading");
            if (errno != EAGAIN && errno != EWOULDBLOCK) throw LinkError(describe_errno("sending to the link command", errno));
            if (!wait(to_.get(), POLLOUT, deadline))
                throw LinkError("the link command did not take what was sent within " + whole_seconds(timeout) + " s");
        }
    }

    std::string receive(std::chrono::milliseconds timeout) override {
        if (!wait(from_.get(), POLLIN, Clock::now() + timeout)) return {};
        try {
            return read_some(from_.get(), "the link command closed the link");
        } catch (const LinkError&) {
            // Its last words say why, and belong with the failure, not after the run's summary.
            drain_errors();
            throw;
        }
    }

private:
    /// What the child still says on its standard error; a grandchild holding the pipe open is not waited for long.
    void drain_errors() {
        for (auto until = Clock::now() + std::chrono::milliseconds(200); errors_.valid() && Clock::now() < until;) {
            pollfd p{errors_.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) read_errors();
        }
    }

    /// As wait_for, reading the child's standard error meanwhile.
    bool wait(int fd, short events, Clock::time_point deadline) {
        for (;;) {
            if (!errors_.valid()) return wait_for(fd, events, deadline);
            throw_if_stopped();
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < 0) left = 0;
            pollfd p[3] = {{fd, events, 0}, {errors_.get(), POLLIN, 0}, {system::waker::wake_fd(), POLLIN, 0}};
            int n = ::poll(p, p[2].fd >= 0 ? 3 : 2, static_cast<int>(left));
            throw_if_stopped();
            if (n < 0 && errno != EINTR) throw LinkError(describe_errno("waiting on the link", errno));
            if (n > 0 && p[1].revents != 0) read_errors();
            if (n > 0 && p[2].fd >= 0 && p[2].revents != 0) system::waker::drain();
            if (n > 0 && p[0].revents != 0) return true;
            if (n == 0) return false;
        }
    }

    /// Passes on the complete lines the child wrote on its standard error; at its end, the rest too.
    void read_errors() {
        char buffer[1024];
        ssize_t n = ::read(errors_.get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            (void)errors_.close();
            if (!error_line_.empty()) sink_(std::exchange(error_line_, {}));
            return;
        }
        for (char c : std::string_view(buffer, static_cast<std::size_t>(n))) {
            if (c == '\n') {
                if (error_line_.ends_with('\r')) error_line_.pop_back();
                sink_(std::exchange(error_line_, {}));
            } else if (error_line_.size() < max_error_line) {
                error_line_ += c;
            }
        }
    }

    bool reaped_within(std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        for (;;) {
            pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) return true;
            if (Clock::now() >= deadline) return false;
            if (errors_.valid()) {
                pollfd p{errors_.get(), POLLIN, 0};
                if (::poll(&p, 1, 10) > 0) read_errors();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }

    static constexpr std::size_t max_error_line = 1000; // the rest of a longer line is dropped
    pid_t pid_;
    Descriptor to_;
    Descriptor from_;
    Descriptor errors_; // the child's standard error, when it is passed on
    ErrorLineSink sink_;
    std::string error_line_;
};

} // namespace

void request_stop() noexcept { system::waker::note_stop(system::waker::Stop::hangup); }

void prepare_stop() {
    if (int error = system::waker::prepare()) throw LinkError(describe_errno("cannot make a pipe", error));
}

bool stop_requested() noexcept { return system::waker::stop_noted(); }

void clear_stop() noexcept { system::waker::forget(); }

std::unique_ptr<Link> open_telnet(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
    prepare_stop();
    return std::make_unique<TelnetLink>(connect_tcp(host, port, timeout));
}

std::unique_ptr<Link> open_tcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
    prepare_stop();
    return std::make_unique<TcpLink>(connect_tcp(host, port, timeout));
}

std::unique_ptr<Link> open_command(const std::vector<std::string>& argv, ErrorLineSink error_lines) {
    if (argv.empty()) throw LinkError("no link command given");
    prepare_stop();
    // A child that dies must show up as a LinkError on write, not end us.
    std::signal(SIGPIPE, SIG_IGN);

    Pipe to_child = make_pipe(), from_child = make_pipe(), exec_failed = make_pipe();
    Pipe errors;
    if (error_lines) errors = make_pipe();
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::dup2(to_child.read.get(), STDIN_FILENO);
        ::dup2(from_child.write.get(), STDOUT_FILENO);
        if (errors.write.valid()) ::dup2(errors.write.get(), STDERR_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        ::execvp(args[0], args.data());
        int error = errno;
        ssize_t ignored = ::write(exec_failed.write.get(), &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    int fork_error = errno;
    // The child's ends are the child's; ours go with us on every way out.
    to_child.read = Descriptor();
    from_child.write = Descriptor();
    exec_failed.write = Descriptor();
    errors.write = Descriptor();
    if (pid < 0) throw LinkError(describe_errno("cannot start " + argv[0], fork_error));
    // The exec pipe closes without a word when exec succeeded.
    int error = 0;
    ssize_t n;
    while ((n = ::read(exec_failed.read.get(), &error, sizeof error)) < 0 && errno == EINTR) {}
    exec_failed.read = Descriptor();
    if (n > 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        throw LinkError(describe_errno("cannot run " + argv[0], error));
    }
    const int to = to_child.write.get(), from = from_child.read.get(), error_fd = errors.read.get();
    auto link = std::make_unique<CommandLink>(pid, std::move(to_child.write), std::move(from_child.read),
                                              std::move(errors.read), std::move(error_lines));
    set_non_blocking(to);
    set_non_blocking(from);
    if (error_fd >= 0) set_non_blocking(error_fd);
    return link;
}

} // namespace velmora::send
