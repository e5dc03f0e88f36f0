// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file by a temporary one, appending with a way back, opening, and
// cutting back.
#include "system/file_recipes.hpp"

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace velmora::system {

namespace {

/// Creates a new file `name` in `folder`, never through a link; -1 and errno on failure.
int create_new(const std::filesystem::path& path, mode_t mode) {
    // O_EXCL turns a name already in use into EEXIST, which create_random takes as the sign to
    // draw another.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

/// Creates ".<name>.XXXXXX" beside `target`; 0 or the errno.
int create_random(const std::filesystem::path& target, mode_t mode, Descriptor& fd, std::filesystem::path& made) {
    static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Seeded once: seeding a Mersenne Twister costs more than the rest of a replacement.
    static std::mt19937 random{std::random_device{}()};
    // Both bounds are inclusive, so the last index is one less than the count of letters.
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(1, '.');
        name += target.filename().string();
        name += '.';
        for (std::size_t i = 0; i < FileReplacement::random_letters; ++i) name += letters[pick(random)];
        std::filesystem::path path = target.parent_path() / name;
        int opened = create_new(path, mode);
        if (opened >= 0) {
            fd = Descriptor(opened);
            made = std::move(path);
            return 0;
        }
        // Another name helps only when this one is taken; a full disk or a forbidden folder would
        // fail the same way again.
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

} // namespace

int open_without_waiting(const std::filesystem::path& path, int flags, mode_t mode) {
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0) {
        int status = ::fcntl(fd, F_GETFL);
        // The other status flags, such as O_APPEND, are kept. If the flags cannot be read or set,
        // the descriptor is still returned.
        if (status >= 0) (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

int open_and_stat(const std::filesystem::path& path, int flags, Descriptor& fd, struct stat& status, mode_t mode) {
    fd = Descriptor(open_without_waiting(path, flags, mode));
    if (!fd.valid()) return errno;
    if (::fstat(fd.get(), &status) != 0) return errno;
    return 0;
}

bool is_usable_kind(const struct stat& status, FileUse use) {
    if (S_ISREG(status.st_mode)) return true;
    // On Linux, major 1 with minor 3 is /dev/null and with minor 7 is /dev/full; /dev/zero, minor
    // 5, is refused.
    return use == FileUse::write && S_ISCHR(status.st_mode) && major(status.st_rdev) == 1 &&
           (minor(status.st_rdev) == 3 || minor(status.st_rdev) == 7);
}

int opening_error(const std::filesystem::path& path, int error) {
    if (error != ENXIO && error != ELOOP) return error;
    // lstat looks at the link itself and not at its target. ELOOP from a loop among the parent
    // folders, or ENXIO from a FIFO without a reader, thus keeps its own errno.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return error;
    if (error == ELOOP && S_ISLNK(status.st_mode)) return wrong_kind;
    if (error == ENXIO && S_ISSOCK(status.st_mode)) return wrong_kind;
    return error;
}

void take_folder_group(int fd, const std::filesystem::path& folder) {
    struct stat file {}, shared {};
    // A bare file name has an empty parent path, which stat would refuse, so "." stands in for it.
    if (::fstat(fd, &file) != 0 || ::stat(folder.empty() ? "." : folder.c_str(), &shared) != 0) return;
    if (!(shared.st_mode & S_IWGRP) || file.st_gid == shared.st_gid) return;
    // Refused unless this process is in the group: then the file stays as made.
    (void)!::fchown(fd, static_cast<uid_t>(-1), shared.st_gid);
}

bool rename_may_be_refused(const struct stat& status, const std::filesystem::path& folder) {
    struct stat holder {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &holder) != 0) return false;
    const uid_t me = ::geteuid();
    // With a sticky folder of user 0 and a file of user 1001, user 1000 gets true; the owner of
    // either one gets false.
    return (holder.st_mode & S_ISVTX) && status.st_uid != me && holder.st_uid != me;
}

std::filesystem::path real_file(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) return path;
    // Follows a whole chain of links to the final file; a dangling link fails here, and the link's
    // own path is returned.
    std::filesystem::path target = std::filesystem::canonical(path, error);
    return error ? path : target;
}

TrialStep try_replacing(const std::filesystem::path& path, int& error, std::string_view temporary_name) {
    const std::filesystem::path real = real_file(path);
    struct stat status {};
    // A missing file, one that is not regular, or one whose rename is not in doubt needs no trial,
    // and `error` is left untouched.
    if (::stat(real.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !rename_may_be_refused(status, real.parent_path()))
        return TrialStep::none;
    std::string bytes;
    Descriptor fd(open_without_waiting(real, O_RDONLY));
    // The kind is checked again on the open descriptor, since the name may have come to mean
    // another file since the stat above.
    struct stat opened {};
    if (!fd.valid()) error = opening_error(real, errno);
    else if (::fstat(fd.get(), &opened) != 0) error = errno;
    else if (!S_ISREG(opened.st_mode)) error = wrong_kind;
    else error = read_all(fd.get(), bytes);
    if (error) return TrialStep::read;
    FileReplacement same;
    // A failed begin skips the commit, so `error` holds the errno of whichever failed first.
    if ((error = same.begin(real, temporary_name)) != 0 || (error = same.commit(bytes)) != 0) return TrialStep::replace;
    return TrialStep::none;
}

// The temporary's name is exchanged for an empty one because a moved-from path has no guaranteed
// value, and a name left in `other` would let its destructor unlink the file now owned here.
FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::exchange(other.temporary_, {})), fd_(std::move(other.fd_)) {}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
    if (this != &other) {
        // The temporary held so far goes first, or its name would be overwritten and the file left
        // in the folder.
        remove_temporary();
        target_ = std::move(other.target_);
        temporary_ = std::exchange(other.temporary_, {});
        fd_ = std::move(other.fd_);
    }
    return *this;
}

FileReplacement::~FileReplacement() { remove_temporary(); }

void FileReplacement::remove_temporary() noexcept {
    fd_ = Descriptor();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

int FileReplacement::begin(const std::filesystem::path& target, std::string_view temporary_name) {
    // A second begin on the same object drops the replacement that was under way.
    remove_temporary();
    target_ = real_file(target);
    // Gives a bare name the parent ".", which sync_folder can open later; it could not open an
    // empty path.
    if (target_.parent_path().empty()) target_ = std::filesystem::path(".") / target_;
    struct stat old {};
    const bool exists = ::stat(target_.c_str(), &old) == 0;
    // Only ENOENT means a new file; after another failure the old mode and owner are unknown, so
    // nothing is created.
    if (!exists && errno != ENOENT) return errno;
    // Private until it has the old file's mode.
    const mode_t mode = exists ? 0600 : 0666;
    if (temporary_name.empty()) {
        if (int error = create_random(target_, mode, fd_, temporary_)) return error;
    } else {
        // The unlink clears the way for O_EXCL; if the old temporary cannot be removed, create_new
        // reports EEXIST.
        std::filesystem::path path = target_.parent_path() / temporary_name;
        (void)::unlink(path.c_str());
        fd_ = Descriptor(create_new(path, mode));
        if (!fd_.valid()) return errno;
        temporary_ = std::move(path);
    }
    if (!exists) {
        take_folder_group(fd_.get(), target_.parent_path());
        return 0;
    }
    // The owner only changes when root writes in someone else's folder. Another
    // user's file keeps its group even so, where this user is in it: in a folder
    // a group shares, the next operator must still be able to use the file.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        // Setting owner and group together usually needs privilege, so a refusal is followed by a
        // try with the group alone, -1 leaving the owner as it is.
        if (::fchown(fd_.get(), old.st_uid, old.st_gid) != 0)
            (void)!::fchown(fd_.get(), static_cast<uid_t>(-1), old.st_gid);
    }
    // Comes after fchown, which can clear the setuid and setgid bits. The mask drops the file type
    // from st_mode, and fchmod is not subject to the umask.
    if (::fchmod(fd_.get(), old.st_mode & 07777) != 0) {
        // Saved first, as the close and unlink in remove_temporary may change errno.
        int error = errno;
        remove_temporary();
        return error;
    }
    return 0;
}

int FileReplacement::commit(std::string_view bytes) { return commit(std::vector<std::string_view>{bytes}); }

int FileReplacement::commit(const std::vector<std::string_view>& pieces) {
    // Small pieces are gathered into writes of a useful size; a large one goes as it is.
    constexpr std::size_t gather = std::size_t{1} << 20;
    std::string buffer;
    int error = 0;
    for (std::size_t i = 0; i < pieces.size() && !error; ++i) {
        if (pieces[i].size() >= gather) {
            // What was gathered earlier must go out before the large piece, or the contents would
            // change order.
            if (!buffer.empty()) error = write_all(fd_.get(), buffer);
            buffer.clear();
            if (!error) error = write_all(fd_.get(), pieces[i]);
        } else if ((buffer += pieces[i]).size() >= gather) {
            error = write_all(fd_.get(), buffer);
            buffer.clear();
        }
    }
    if (!error && !buffer.empty()) error = write_all(fd_.get(), buffer);
    // The bytes must be on the disk, and the close without error, before the rename; otherwise a
    // crash could leave the target's name on incomplete contents.
    if (!error) error = sync(fd_.get());
    if (!error) error = fd_.close();
    if (!error && ::rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
    if (error) {
        remove_temporary();
        return error;
    }
    // The name is cleared so that the destructor unlinks nothing. An error from sync_folder is
    // still returned, but by then the target already has the new contents.
    temporary_.clear();
    return sync_folder(target_.parent_path());
}

int append_or_cut_back(int fd, std::string_view bytes, off_t position) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return errno;
    // A device has no length to go back to, so the position is ignored and a failed write is not
    // undone.
    if (!S_ISREG(status.st_mode)) {
        int error = write_all(fd, bytes);
        return error ? error : sync(fd);
    }
    const off_t old_length = status.st_size;
    if (position < 0 || position > old_length) position = old_length;
    std::string old_tail; // what this write covers or cuts off
    // Read before anything is written, so a failure here leaves the file unchanged. With 1000
    // bytes, position 990 and 4 new bytes, the tail is 10 bytes and the file ends at 994.
    if (int error = read_at(fd, position, static_cast<std::size_t>(old_length - position), old_tail)) return error;
    const off_t end = position + static_cast<off_t>(bytes.size());
    int error = write_all(fd, bytes, position);
    // What followed the overwritten end mark was dead data.
    if (!error && end < old_length && ::ftruncate(fd, end) != 0) error = errno;
    if (!error) error = sync(fd);
    if (error) {
        // Best effort: the write already failed, and half a copy must not stay behind.
        (void)!::ftruncate(fd, old_length);
        // In that example ftruncate sets the length to 1000 again, and the 10 saved bytes go back
        // at 990.
        if (!old_tail.empty()) (void)write_all(fd, old_tail, position);
        (void)sync(fd);
    }
    return error;
}

CutStep cut_back(const std::filesystem::path& path, off_t size, int& error) {
    Descriptor fd(open_without_waiting(path, O_WRONLY));
    if (!fd.valid()) {
        error = errno;
        return CutStep::open;
    }
    // ftruncate would lengthen a shorter file with zeros, so `size` must not exceed the present
    // length.
    if (::ftruncate(fd.get(), size) != 0) {
        error = errno;
        return CutStep::cut;
    }
    // At this step the file is already cut; what failed is putting the new length on the disk.
    if ((error = sync(fd.get())) != 0) return CutStep::sync;
    return CutStep::none;
}

} // namespace velmora::system
