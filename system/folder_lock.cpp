// SPDX-License-Identifier: GPL-3.0-or-later
// The roles on velmora.lock, one open file description per lock held, each opened
// for reading only.
#include "system/folder_lock.hpp"

#include "system/file_recipes.hpp"
#include "system/run_error.hpp"
#include "system/signal_waker.hpp"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace velmora::system {
namespace {

/// The lock file, made when missing. With `unmakeable_is_none`, one that is missing
/// and may not be made here gives an empty descriptor instead of the error.
Descriptor open_lock_file(const std::filesystem::path& folder, bool unmakeable_is_none) {
    const std::filesystem::path path = folder / std::string(FolderLock::file_name);
    const std::string location = "opening " + std::string(FolderLock::file_name);
    // Never waiting in the open (a FIFO would), never through a link. An existing
    // file is opened without O_CREAT, which a sticky folder may refuse for a file
    // of another user's.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    Descriptor fd;
    bool made = false;
    bool unmakeable = false;
    int error = 0;
    for (int attempt = 0; attempt < 3 && !fd.valid(); ++attempt) {
        fd = Descriptor(::open(path.c_str(), flags));
        error = errno;
        if (fd.valid() || error != ENOENT) break;
        // One made meanwhile is EEXIST here, never a refusal: the look comes before the right to write.
        fd = Descriptor(::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666));
        error = errno;
        made = fd.valid();
        unmakeable = !made && (error == EACCES || error == EROFS || error == EPERM);
        if (!fd.valid() && error != EEXIST) break;
    }
    if (!fd.valid() && unmakeable && unmakeable_is_none) return Descriptor();
    if (!fd.valid()) fail(opening_error(path, error), FileOperation::open_write, location);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) fail(errno, FileOperation::open_write, location);
    if (!S_ISREG(status.st_mode)) fail(wrong_kind, FileOperation::open_write, location);
    if (made) take_folder_group(fd.get(), folder);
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

/// 0 when the traffic lock is ours, EAGAIN when another holds it and `wait` is false,
/// EINTR when `until_stopped` and a signal noted a stop.
int lock_whole(int fd, bool wait, bool until_stopped) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK || !wait) return errno == EWOULDBLOCK ? EAGAIN : errno;
    for (;;) {
        // A stop noted between this look and the flock is seen when the holder lets go.
        if (until_stopped && waker::stop_noted()) return EINTR;
        if (::flock(fd, LOCK_EX) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

} // namespace

std::optional<FolderLock> FolderLock::acquire(const std::filesystem::path& folder, FolderRole role, Wait wait,
                                              bool unmakeable_is_none) {
    if (wait != Wait::no && role != FolderRole::traffic) throw std::logic_error("only the traffic lock is waited for");
    Descriptor fd = open_lock_file(folder, unmakeable_is_none);
    if (!fd.valid()) return std::nullopt;
    const int error = role == FolderRole::traffic
                          ? lock_whole(fd.get(), wait != Wait::no, wait == Wait::unless_stopped)
                          : claim_byte(fd.get(), role);
    if (error == 0) return FolderLock(std::move(fd));
    if (error == EAGAIN && wait == Wait::no) return std::nullopt;
    if (error == EINTR && wait == Wait::unless_stopped) return std::nullopt;
    fail(error, FileOperation::open_write, "locking " + std::string(file_name));
}

std::optional<FolderLock> FolderLock::try_take(const std::filesystem::path& folder, FolderRole role) {
    return acquire(folder, role, Wait::no);
}

FolderLock FolderLock::take(const std::filesystem::path& folder, FolderRole role) {
    return std::move(*acquire(folder, role, Wait::yes));
}

std::optional<FolderLock> FolderLock::take_unless_stopped(const std::filesystem::path& folder, FolderRole role) {
    return acquire(folder, role, Wait::unless_stopped);
}

std::optional<FolderLock> FolderLock::take_if_makeable(const std::filesystem::path& folder, FolderRole role) {
    return acquire(folder, role, Wait::yes, true);
}

} // namespace velmora::system
