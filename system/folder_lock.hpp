// SPDX-License-Identifier: GPL-3.0-or-later
// Locks that keep the programs sharing one station folder out of each other's way,
// all on one lock file, velmora.lock. The kernel drops a lock when its holder dies,
// so a crash never leaves the folder locked. The file is created on first use and
// never removed, and it is only ever opened for reading: whoever made it, every
// user who may read it can lock with it (a folder two operators share).
//   byte 0  composer: one velmora run per folder, held for the whole run
//   byte 1  sender:   one velmora-send per folder, held for the whole run
//   byte 3  taker:    one velmora-take per folder, held for the whole run
//   whole   traffic:  held only while traffic.out is being changed (flock)
// A run's role is a read lock on its byte that no other open file description
// holds (a descriptor opened for reading can take no write lock). The traffic
// lock is a flock(2), which a reading descriptor can hold alone and wait for.
// Both are local-file-system locks: on NFS flock is a write lock and is refused.
#pragma once

#include "system/file_io.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora::system {

enum class FolderRole { composer = 0, sender = 1, traffic = 2, taker = 3 };

/// One role in one folder, held until destroyed.
class FolderLock {
public:
    static constexpr std::string_view file_name = "velmora.lock";

    /// The role, or nothing when another process holds it; never waits. Two runs
    /// that start in the same instant may both be refused, never both let in.
    /// Throws RunError when the lock file cannot be opened or created.
    static std::optional<FolderLock> try_take(const std::filesystem::path& folder, FolderRole role);
    /// The traffic role, waiting in the kernel while another process holds it.
    /// The roles of a whole run are never waited for: std::logic_error.
    static FolderLock take(const std::filesystem::path& folder, FolderRole role);
    /// As take(), but a wait that a signal ends with a stop noted (system::waker)
    /// gives nothing. A free lock is taken even then.
    static std::optional<FolderLock> take_unless_stopped(const std::filesystem::path& folder, FolderRole role);
    /// As take(), for a run that changes nothing, but nothing when the lock file is
    /// missing and this user may not make it (a folder it may only read, a read-only
    /// file system): then no run is changing the folder's files, since every one
    /// that does holds this file.
    static std::optional<FolderLock> take_if_makeable(const std::filesystem::path& folder, FolderRole role);

private:
    explicit FolderLock(Descriptor fd) : fd_(std::move(fd)) {}
    enum class Wait { no, yes, unless_stopped };
    static std::optional<FolderLock> acquire(const std::filesystem::path& folder, FolderRole role, Wait wait,
                                             bool unmakeable_is_none = false);

    Descriptor fd_; // its own open file description; closing it releases the lock
};

} // namespace velmora::system
