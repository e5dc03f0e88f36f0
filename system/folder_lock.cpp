// SPDX-License-Identifier: GPL-3.0-or-later
// The roles on velmora.lock, one open file description per lock held, each opened
// for reading only.
#include "system/folder_lock.hpp"

#include "system/run_error.hpp"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>

namespace velmora::system {
namespace {

Descriptor open_lock_file(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / std::string(FolderLock::file_name);
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd.valid()) fail(errno, FileOperation::open_write, "opening " + std::string(FolderLock::file_name));
    return fd;
}

struct flock byte_of(FolderRole role, short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(role);
    range.l_len = 1;
    return range;
}

/// 0 when the role's byte is ours alone, EAGAIN when another holds it, else the errno.
int claim_byte(int fd, FolderRole role) {
    // First our own read lock, then a look for anyone else's: of two runs doing
    // this at once, the later look always sees the earlier lock, so at most one
    // finds itself alone.
    struct flock mine = byte_of(role, F_RDLCK);
    if (::fcntl(fd, F_OFD_SETLK, &mine) != 0) return errno == EACCES ? EAGAIN : errno;
    struct flock others = byte_of(role, F_WRLCK);
    if (::fcntl(fd, F_OFD_GETLK, &others) != 0) return errno;
    return others.l_type == F_UNLCK ? 0 : EAGAIN;
}

/// 0 when the traffic lock is ours, EAGAIN when another holds it and `wait` is false.
int lock_whole(int fd, bool wait) {
    for (;;) {
        if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return 0;
        if (errno == EINTR && wait) continue;
        return errno == EWOULDBLOCK ? EAGAIN : errno;
    }
}

} // namespace

std::optional<FolderLock> FolderLock::acquire(const std::filesystem::path& folder, FolderRole role, bool wait) {
    if (wait && role != FolderRole::traffic) throw std::logic_error("only the traffic lock is waited for");
    Descriptor fd = open_lock_file(folder);
    const int error = role == FolderRole::traffic ? lock_whole(fd.get(), wait) : claim_byte(fd.get(), role);
    if (error == 0) return FolderLock(std::move(fd));
    if (error == EAGAIN && !wait) return std::nullopt;
    fail(error, FileOperation::open_write, "locking " + std::string(file_name));
}

std::optional<FolderLock> FolderLock::try_take(const std::filesystem::path& folder, FolderRole role) {
    return acquire(folder, role, false);
}

FolderLock FolderLock::take(const std::filesystem::path& folder, FolderRole role) {
    return std::move(*acquire(folder, role, true));
}

} // namespace velmora::system
