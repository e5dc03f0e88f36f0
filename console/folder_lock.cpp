// SPDX-License-Identifier: GPL-3.0-or-later
// Byte-range locks on velmora.lock, one open file description per lock held.
#include "console/folder_lock.hpp"

#include "console/run_error.hpp"

#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::console {
namespace {

// Holds a role in a folder by a write lock on one byte of the lock file, at the offset of the
// role's value, so roles with different values do not exclude each other. Both take functions open
// a descriptor of their own, lock through it and hand it to a FolderLock, which ends the lock by
// closing it. The file itself stays behind.
int open_lock_file(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / std::string(FolderLock::file_name);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        throw RunError(error_message(errno, FileOperation::open_write),
                       "opening " + std::string(FolderLock::file_name));
    return fd;
}

/// 0 when taken, else the errno (EAGAIN: someone else holds it).
int lock(int fd, FolderRole role, bool wait) {
    // The braces also zero l_pid, which open file description locks require.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(role);
    range.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0) return 0;
        if (errno == EINTR && wait) continue;
        // POSIX lets a conflicting lock report either errno; folding them lets try_take test for
        // EAGAIN alone.
        return errno == EACCES ? EAGAIN : errno;
    }
}

} // namespace

std::optional<FolderLock> FolderLock::try_take(const std::filesystem::path& folder, FolderRole role) {
    int fd = open_lock_file(folder);
    // The errno comes back as a value, so the close below cannot overwrite it.
    int error = lock(fd, role, false);
    if (error == 0) return FolderLock(fd);
    ::close(fd);
    if (error == EAGAIN) return std::nullopt;
    throw RunError(error_message(error, FileOperation::open_write),
                   "locking " + std::string(file_name));
}

FolderLock FolderLock::take(const std::filesystem::path& folder, FolderRole role) {
    int fd = open_lock_file(folder);
    if (int error = lock(fd, role, true)) {
        ::close(fd);
        throw RunError(error_message(error, FileOperation::open_write),
                       "locking " + std::string(file_name));
    }
    return FolderLock(fd);
}

// The -1 left behind keeps the moved-from object's destructor from closing the descriptor.
FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

} // namespace velmora::console
