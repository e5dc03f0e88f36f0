// SPDX-License-Identifier: GPL-3.0-or-later
// tcp_relay HOST PORT: standard input to a TCP connection, the connection to
// standard output, byte for byte, until either side ends. The plainest link
// command there is, for the tests of velmora-send --connect.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool write_all(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, static_cast<std::size_t>(size));
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tcp_relay HOST PORT\n");
        return 64;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(argv[1], argv[2], &hints, &found) != 0) return 1;
    int sock = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (sock < 0 || ::connect(sock, found->ai_addr, found->ai_addrlen) < 0) {
        std::fprintf(stderr, "tcp_relay: cannot connect to %s:%s: %s\n", argv[1], argv[2], std::strerror(errno));
        return 1;
    }
    ::freeaddrinfo(found);
    bool input_open = true;
    char buffer[4096];
    for (;;) {
        pollfd p[2] = {{sock, POLLIN, 0}, {STDIN_FILENO, static_cast<short>(input_open ? POLLIN : 0), 0}};
        if (::poll(p, input_open ? 2 : 1, input_open ? -1 : 2000) <= 0) return 0;
        if (p[0].revents) {
            ssize_t n = ::read(sock, buffer, sizeof buffer);
            if (n <= 0 || !write_all(STDOUT_FILENO, buffer, n)) return 0;
        }
        if (input_open && p[1].revents) {
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                // Our side is done: let the other side finish what it says.
                ::shutdown(sock, SHUT_WR);
                input_open = false;
            } else if (!write_all(sock, buffer, n)) {
                return 0;
            }
        }
    }
}
