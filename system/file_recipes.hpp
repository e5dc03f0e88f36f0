// SPDX-License-Identifier: GPL-3.0-or-later
// The two ways this program changes a file that must never be left half
// written, shared by the composer's channels and the sender's outbox:
//   replace: the new contents go to a temporary file in the same folder, with
//            the old file's group, mode and (where allowed) owner, are fsynced
//            and renamed over the old file, and the folder is fsynced; a crash
//            leaves the old file or the new one, never a mix.
//   append:  the bytes are written at the end (or over an end mark), fsynced,
//            and on any failure the file is cut back to what it was.
// Plus how a file is opened and which files may be opened at all, the group a
// file gets in a folder that a group shares, and the cut of what a crash left
// half appended. Each step returns 0 or the errno; the callers turn that into a
// RunError naming their file.
#pragma once

#include "system/file_io.hpp"

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace velmora::system {

enum class FileUse { read, write };

/// Regular files, and for writing the null and full devices (they stand in for a
/// bottomless and a full disk). A FIFO, socket or other device could block the run
/// or swallow what is written to it.
bool is_usable_kind(const struct stat& status, FileUse use);

/// Opens `path` without waiting (a FIFO with no writer would hold the open), never
/// as the controlling terminal and closed on exec; blocking again once open. The
/// descriptor, or -1 and errno.
int open_without_waiting(const std::filesystem::path& path, int flags, mode_t mode = 0);

/// open_without_waiting, then the status of what came open in `status`: 0, or the
/// errno of the step that failed. What kind of file it is, the caller judges.
int open_and_stat(const std::filesystem::path& path, int flags, Descriptor& fd, struct stat& status,
                  mode_t mode = 0);

/// The errno for a file of a kind that is never opened (a FIFO, a socket, a
/// symbolic link where none may be): reported as a folder is.
inline constexpr int wrong_kind = EISDIR;

/// What an open of `path` that failed with `error` means here: a socket (ENXIO)
/// or a symbolic link refused by O_NOFOLLOW (ELOOP) is a file of the wrong kind;
/// any other errno is returned as it is.
int opening_error(const std::filesystem::path& path, int error);

/// Gives `fd`, a file just made in `folder`, the folder's group when the folder
/// lets its group write (a folder a group shares without the setgid bit) and
/// this process may; otherwise leaves it as it is.
void take_folder_group(int fd, const std::filesystem::path& folder);

/// True when replacing `status`, a file of `folder`, by renaming may be refused
/// although the folder is writable: the folder is sticky (as /tmp is) and neither
/// the file nor the folder is this process's. Only trying tells for sure.
bool rename_may_be_refused(const struct stat& status, const std::filesystem::path& folder);

/// The file a rename must replace: the target of a symbolic link, or `path` itself
/// (also when the link leads nowhere).
std::filesystem::path real_file(const std::filesystem::path& path);

/// The step of try_replacing that failed.
enum class TrialStep { none, read, replace };

/// Whether this process may replace the plain file `path` (through a symbolic
/// link, the file it names) by renaming, where rename_may_be_refused says that
/// only trying tells: then the file is replaced by its own bytes, through the
/// temporary FileReplacement::begin makes of `temporary_name`. The caller keeps
/// the file from changing meanwhile. TrialStep::none when it may, or when
/// nothing needed trying; else the step that failed, its errno in `error`.
TrialStep try_replacing(const std::filesystem::path& path, int& error, std::string_view temporary_name = {});

/// One replacement of a file by a temporary one; destroyed uncommitted, it removes
/// the temporary and the old file stays as it was.
class FileReplacement {
public:
    /// How many random letters follow ".<name>." in a temporary's name.
    static constexpr std::size_t random_letters = 6;

    FileReplacement() = default;
    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement& operator=(FileReplacement&& other) noexcept;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement();

    /// Creates the temporary for `target` (through a symbolic link, the file it
    /// names is replaced and the link kept). The temporary is `temporary_name` in
    /// that file's folder, removed first if a crash left it, or when none is given
    /// ".<name>.XXXXXX". It gets the old file's mode and group, and its owner
    /// where allowed; a new file gets 0666 less the umask, and the group of a
    /// folder that its group shares (take_folder_group).
    int begin(const std::filesystem::path& target, std::string_view temporary_name = {});
    /// Puts `bytes` in the target's place: writes and fsyncs the temporary, renames
    /// it over the target and fsyncs the folder. On failure before the rename the
    /// target is as it was and the temporary gone.
    int commit(std::string_view bytes);
    /// As commit(bytes), the new contents being `pieces` one after another.
    int commit(const std::vector<std::string_view>& pieces);

private:
    void remove_temporary() noexcept;

    std::filesystem::path target_;
    std::filesystem::path temporary_; // empty once renamed or removed
    Descriptor fd_;
};

/// Writes `bytes` into the open file `fd` at `position` (its end when negative, or
/// an end mark before the end, whose dead bytes after the write are cut off) and
/// fsyncs. On failure a regular file is put back as it was, byte for byte, as far
/// as the disk lets it; a device only gets the bytes.
int append_or_cut_back(int fd, std::string_view bytes, off_t position = -1);

/// The step of cut_back that failed.
enum class CutStep { none, open, cut, sync };

/// Cuts the file at `path` back to its first `size` bytes and puts it on the disk,
/// for the tail a crash left half appended. CutStep::none when done; else the
/// step that failed, its errno in `error`.
CutStep cut_back(const std::filesystem::path& path, off_t size, int& error);

} // namespace velmora::system
