// SPDX-License-Identifier: GPL-3.0-or-later
// The POSIX file steps that the channels and velmora-send's outbox both take:
// a descriptor that closes itself, whole reads and writes through short counts
// and EINTR, and flushing a file or a folder entry to the disk. Each returns 0
// or the errno; the callers turn that into a RunError.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

namespace velmora::system {

/// Owns one file descriptor, closed when it goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    /// Closes now; 0, or the errno of a failed close.
    int close();

private:
    int fd_ = -1;
};

/// Writes all of `bytes` at `offset`, or at the current position when `offset` is negative;
/// a descriptor that would block (a terminal left non-blocking) is waited for.
int write_all(int fd, std::string_view bytes, off_t offset = -1);
/// Appends everything from the current position to the end of the file to `out`.
int read_all(int fd, std::string& out);
/// Up to `length` bytes at `offset` into `out`; fewer at the end of the file.
int read_at(int fd, off_t offset, std::size_t length, std::string& out);
/// fsync; a device or pipe that cannot be synchronised has nothing to lose.
int sync(int fd);
/// Puts the folder's entries (a new name, a rename) on the disk.
int sync_folder(const std::filesystem::path& folder);

} // namespace velmora::system
