// SPDX-License-Identifier: GPL-3.0-or-later
// Whole reads and writes, and flushes, on plain descriptors.
#include "system/file_io.hpp"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmora::system {

// Moves bytes between memory and POSIX descriptors, carrying on through short counts and EINTR
// until the work is done or an errno has to be handed back. Descriptor leaves -1 behind when it is
// moved from or closed early, so the same number is not closed twice. The read and write loops
// work on a plain int and leave its ownership to the caller, while sync_folder opens the folder
// itself and passes it to sync.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int Descriptor::close() {
    // The number is given up before the close, so the destructor does not repeat a close that
    // failed. EINTR counts as done, because on Linux the descriptor is already gone by then.
    int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return errno;
    return 0;
}

int write_all(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        ssize_t n = offset >= 0 ? ::pwrite(fd, bytes.data(), bytes.size(), offset)
                                : ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // A terminal or pipe left non-blocking by another program: wait until it takes more.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd out{fd, POLLOUT, 0};
                if (::poll(&out, 1, -1) < 0 && errno != EINTR) return errno;
                continue;
            }
            return errno;
        }
        // Without this, a write that takes nothing would leave the loop turning forever.
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        if (offset >= 0) offset += n;
    }
    return 0;
}

int read_all(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

int read_at(int fd, off_t offset, std::size_t length, std::string& out) {
    out.assign(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd, out.data() + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Drops the zero filling that no byte replaced: 128 asked for with 50 left in the file gives a
    // string of 50.
    out.resize(done);
    return 0;
}

int sync(int fd) {
    if (::fsync(fd) == 0) return 0;
    if (errno == EINVAL || errno == EROFS) return 0;
    return errno;
}

int sync_folder(const std::filesystem::path& folder) {
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return errno;
    return sync(fd.get());
}

} // namespace velmora::system
