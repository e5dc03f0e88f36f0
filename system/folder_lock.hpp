// SPDX-License-Identifier: GPL-3.0-or-later
// Locks that keep the programs sharing one station folder out of each other's way.
// They are open-file-description locks on single bytes of one lock file,
// velmora.lock, so the kernel drops a lock when its holder dies: a crash never
// leaves the folder locked. The file is created on first use and never removed.
//   byte 0  composer: one velmora run per folder, held for the whole run
//   byte 1  sender:   one velmora-send per folder, held for the whole run
//   byte 2  traffic:  held only while traffic.out is being changed
#pragma once

#include "system/file_io.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora::system {

enum class FolderRole { composer = 0, sender = 1, traffic = 2 };

/// One role in one folder, held until destroyed.
class FolderLock {
public:
    static constexpr std::string_view file_name = "velmora.lock";

    /// The role, or nothing when another process holds it; never waits.
    /// Throws RunError when the lock file cannot be opened or created.
    static std::optional<FolderLock> try_take(const std::filesystem::path& folder, FolderRole role);
    /// The role, waiting in the kernel while another process holds it.
    static FolderLock take(const std::filesystem::path& folder, FolderRole role);

private:
    explicit FolderLock(Descriptor fd) : fd_(std::move(fd)) {}
    static std::optional<FolderLock> acquire(const std::filesystem::path& folder, FolderRole role, bool wait);

    Descriptor fd_; // its own open file description; closing it releases the lock
};

} // namespace velmora::system
