// SPDX-License-Identifier: GPL-3.0-or-later
// Byte-range locks on velmora.lock, one open file description per lock held.
#include "system/folder_lock.hpp"

#include "system/run_error.hpp"

#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>

namespace velmora::system {
namespace {

Descriptor open_lock_file(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / std::string(FolderLock::file_name);
    Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd.valid()) fail(errno, FileOperation::open_write, "opening " + std::string(FolderLock::file_name));
    return fd;
}

/// 0 when taken, else the errno (EAGAIN: someone else holds it).
int lock(int fd, FolderRole role, bool wait) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(role);
    range.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0) return 0;
        if (errno == EINTR && wait) continue;
        return errno == EACCES ? EAGAIN : errno;
    }
}

} // namespace

std::optional<FolderLock> FolderLock::acquire(const std::filesystem::path& folder, FolderRole role, bool wait) {
    Descriptor fd = open_lock_file(folder);
    int error = lock(fd.get(), role, wait);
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
