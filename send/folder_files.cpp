// SPDX-License-Identifier: GPL-3.0-or-later
// The check of the folder's files before a run. Kinds are taken by stat, which
// opens nothing; a file is one file whatever its names (a symbolic or a hard
// link) when device and inode agree.
#include "send/folder_files.hpp"

#include "send/outbox.hpp"
#include "system/channels.hpp"
#include "system/file_io.hpp"
#include "system/file_recipes.hpp"
#include "system/folder_lock.hpp"
#include "system/run_error.hpp"
#include "system/text.hpp"

#include <cerrno>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace velmora::send {

using system::equal_ignoring_case;
using system::open_without_waiting;

namespace {

/// What stat says of `path` (a link followed), or nothing when there is no such file
/// or it cannot be looked at; what cannot be looked at is left to the step that opens it.
std::optional<struct stat> look_at(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

std::string kind_of(const struct stat& status) {
    if (S_ISDIR(status.st_mode)) return "a folder";
    if (S_ISFIFO(status.st_mode)) return "a FIFO";
    if (S_ISCHR(status.st_mode)) return "a character device";
    if (S_ISBLK(status.st_mode)) return "a block device";
    if (S_ISSOCK(status.st_mode)) return "a socket";
    return "of no known kind";
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

/// A file velmora would take for `name` of `folder` once it is made: a name of
/// that folder that matches without regard to case.
bool would_be(const std::filesystem::path& path, const std::filesystem::path& folder, std::string_view name) {
    if (!equal_ignoring_case(path.filename().string(), name)) return false;
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
    const std::optional<struct stat> in = look_at(parent), ours = look_at(folder);
    return in && ours && same_file(*in, *ours);
}

void refuse(const std::string& why) { throw RefusedFile(why); }

/// 0 when this run's user may use `path` as `how` says (W_OK, X_OK), else the errno; a look that fails for
/// another reason is left to the step that opens the file.
int access_refused(const std::filesystem::path& path, int how) {
    if (::faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0) return 0;
    return errno == EACCES || errno == EPERM || errno == EROFS ? errno : 0;
}

std::string access_error(int error) { return system::error_message(error, system::FileOperation::open_write); }

/// The folder as the operator finds it: its whole path where it can be had.
std::string shown(const std::filesystem::path& folder) {
    std::error_code failed;
    const std::filesystem::path whole = std::filesystem::canonical(folder, failed);
    return failed ? folder.string() : whole.string();
}

} // namespace

std::filesystem::path check_folder_files(const std::filesystem::path& folder, const std::string& log_path,
                                         bool booking) {
    const std::string traffic_name(Outbox::traffic_name), sent_name(Outbox::sent_name);
    const std::filesystem::path sent_path = folder / system::resolve_name(folder, sent_name);
    const std::optional<struct stat> traffic = look_at(folder / system::resolve_name(folder, traffic_name));
    const std::optional<struct stat> sent = look_at(sent_path);
    if (traffic && !S_ISREG(traffic->st_mode))
        refuse(traffic_name + " is " + kind_of(*traffic) + ", not a plain file: it holds no messages to send");
    if (sent && !S_ISREG(sent->st_mode))
        refuse(sent_name + " is " + kind_of(*sent) +
               ", not a plain file: what is sent must be booked in a file of its own, or no record of it is kept");
    if (traffic && sent && same_file(*traffic, *sent))
        refuse(sent_name + " is the same file as " + traffic_name +
               " (a symbolic or hard link to it): each message would be booked into the file it is sent from; "
               "make sent.out a file of its own");

    if (!log_path.empty()) {
        const std::filesystem::path log(log_path);
        const std::optional<struct stat> status = look_at(log);
        for (const auto& [name, file] : {std::pair{traffic_name, traffic}, std::pair{sent_name, sent}})
            if ((status && file && same_file(*status, *file)) || (!status && would_be(log, folder, name)))
                refuse("the log " + log_path + " is " + name + ": the dialogue would be written into it");
        if (status && S_ISFIFO(status->st_mode)) {
            // Opening a FIFO to write waits for a reader; without waiting it tells whether there is one.
            system::Descriptor probe(open_without_waiting(log, O_WRONLY));
            if (!probe.valid() && errno == ENXIO)
                refuse("the log " + log_path + " is a FIFO that nothing reads: the run would wait for a reader");
        }
    }

    if (!booking) return sent_path;
    const std::string books = ": a run must book what it sends in " + sent_name + " and take it out of " +
                              traffic_name + " (--dry-run changes nothing)";
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0)
        refuse("this folder is on a read-only file system" + books);
    // Else the first message would go out and then find no place in the books. sent.out is made or appended
    // there and traffic.out replaced by a temporary file renamed in its folder: judged for who the run is.
    if (const int error = access_refused(folder, W_OK | X_OK))
        refuse(access_error(error) + " in creating files in the folder " + shown(folder) + books);
    const std::filesystem::path real = system::real_file(folder / system::resolve_name(folder, traffic_name));
    const std::filesystem::path holder = real.has_parent_path() ? real.parent_path() : ".";
    if (traffic) {
        const std::optional<struct stat> held_in = look_at(holder), ours = look_at(folder);
        if (held_in && ours && !same_file(*held_in, *ours))
            if (const int error = access_refused(holder, W_OK | X_OK))
                refuse(access_error(error) + " in creating files in the folder " + shown(holder) + " of " +
                       traffic_name + books);
    }
    if (sent)
        if (const int error = access_refused(sent_path, W_OK))
            refuse(access_error(error) + " in appending to " + sent_name +
                   ": a run must book what it sends there (--dry-run changes nothing)");
    // The one check that may change a file comes last: a sticky folder lets only the file's owner, its own
    // owner or a privileged process rename over another user's file, and only the rename tells which this
    // run is. Tried with the bytes as they are, under the traffic lock, so that what a velmora appends
    // meanwhile is kept.
    const std::optional<struct stat> held = look_at(real);
    if (traffic && held && S_ISREG(held->st_mode) && system::rename_may_be_refused(*held, holder)) {
        const system::FolderLock lock = system::FolderLock::take(folder, system::FolderRole::traffic);
        int error = 0;
        if (system::try_replacing(real, error, Outbox::temporary_name) == system::TrialStep::replace &&
            (error == EPERM || error == EACCES))
            refuse(access_error(error) + " in replacing " + traffic_name + " in the folder " + shown(holder) +
                   ": it belongs to another user and the folder is sticky; a run must take what it sends out "
                   "of it (--dry-run changes nothing)");
    }
    return sent_path;
}

} // namespace velmora::send
