// SPDX-License-Identifier: GPL-3.0-or-later
// Folder locks between open file descriptions, their release by the kernel, and
// two real users (root and nobody) sharing a folder whose lock file one of them made.
#include "system/folder_lock.hpp"

#include "system/run_error.hpp"
#include "support/as_operator.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::system {
namespace {

TEST(FolderLock, ARoleIsHeldOnceAndTheOthersStayFree) {
    testing::TempFolder folder;
    std::optional<FolderLock> composer = FolderLock::try_take(folder.path(), FolderRole::composer);
    ASSERT_TRUE(composer);
    EXPECT_FALSE(FolderLock::try_take(folder.path(), FolderRole::composer));
    EXPECT_TRUE(FolderLock::try_take(folder.path(), FolderRole::sender));
    EXPECT_TRUE(FolderLock::try_take(folder.path(), FolderRole::traffic));
    composer.reset();
    EXPECT_TRUE(FolderLock::try_take(folder.path(), FolderRole::composer));
    EXPECT_TRUE(folder.exists(FolderLock::file_name));
}

TEST(FolderLock, AKilledHolderLeavesTheFolderFree) {
    testing::TempFolder folder;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        std::optional<FolderLock> held = FolderLock::try_take(folder.path(), FolderRole::composer);
        if (!held) ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_FALSE(FolderLock::try_take(folder.path(), FolderRole::composer));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(FolderLock::try_take(folder.path(), FolderRole::composer));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(FolderLock, AFolderThatCannotHoldTheLockFileIsAnError) {
    testing::TempFolder folder;
    EXPECT_THROW(FolderLock::try_take(folder.path() / "missing", FolderRole::composer), RunError);
}

// For a run that only reads, in a folder its user may not write in: no lock file and none may be made
// gives nothing and leaves the folder as it was; a lock file there is locked as ever, and one that
// cannot be opened is still an error, never passed over.
TEST(FolderLock, AReaderInAFolderItMayNotWriteLocksOnlyWhereThereIsALockFile) {
    testing::TempFolder folder;
    const std::string lock_file(FolderLock::file_name);
    const int code = testing::as_operator(folder.path(), [&] {
        if (::chmod(folder.path().c_str(), 0555) != 0) return 1;
        if (FolderLock::take_if_makeable(folder.path(), FolderRole::traffic)) return 2;
        if (folder.exists(lock_file)) return 3;
        if (::chmod(folder.path().c_str(), 0755) != 0 || !FolderLock::try_take(folder.path(), FolderRole::composer) ||
            ::chmod(folder.path().c_str(), 0555) != 0)
            return 1;
        std::optional<FolderLock> held = FolderLock::take_if_makeable(folder.path(), FolderRole::traffic);
        if (!held) return 4;
        if (FolderLock::try_take(folder.path(), FolderRole::traffic)) return 5;
        held.reset();
        if (::chmod((folder.path() / lock_file).c_str(), 0) != 0) return 1;
        try {
            FolderLock::take_if_makeable(folder.path(), FolderRole::traffic);
        } catch (const RunError&) {
            return 0;
        }
        return 6;
    });
    ::chmod(folder.path().c_str(), 0700);
    EXPECT_EQ(code, 0) << "1: cannot set the modes, 2: a lock without a lock file, 3: one was made, "
                          "4: the lock file there was not locked, 5: the lock was not held, "
                          "6: an unreadable lock file was passed over, 90-92: see support/as_operator.hpp";
}

constexpr FolderRole every_role[] = {FolderRole::composer, FolderRole::sender, FolderRole::traffic};

/// A station folder inside `folder` that both users may write, its velmora.lock
/// made by root with the usual mode 0644. as_operator hands `folder` and its
/// entries to nobody, but not what the station folder holds.
std::filesystem::path shared_station(const testing::TempFolder& folder) {
    const std::filesystem::path station = folder.path() / "station";
    std::filesystem::create_directory(station);
    std::filesystem::permissions(station, std::filesystem::perms::all);
    std::ofstream(station / std::string(FolderLock::file_name)).close();
    std::filesystem::permissions(station / std::string(FolderLock::file_name), std::filesystem::perms(0644));
    return station;
}

TEST(FolderLock, ALockFileAnotherUserMadeServesBothUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to be a second user besides nobody";
    testing::TempFolder folder;
    const std::filesystem::path station = shared_station(folder);

    // Root holds every role: nobody is refused each, and may take none twice itself.
    {
        std::vector<FolderLock> held;
        for (FolderRole role : every_role) held.push_back(std::move(*FolderLock::try_take(station, role)));
        const int code = testing::as_operator(folder.path(), [&] {
            for (FolderRole role : every_role)
                if (FolderLock::try_take(station, role)) return 1;
            return 0;
        });
        EXPECT_EQ(code, 0) << "1: nobody took a role root holds, 90-92: see support/as_operator.hpp";
    }

    // Nobody holds every role: root is refused each while nobody's locks stand.
    int to_root[2], to_nobody[2];
    ASSERT_EQ(::pipe(to_root), 0);
    ASSERT_EQ(::pipe(to_nobody), 0);
    int code = -1;
    std::thread nobody([&] {
        code = testing::as_operator(folder.path(), [&] {
            std::vector<FolderLock> held;
            for (FolderRole role : every_role) {
                std::optional<FolderLock> lock = FolderLock::try_take(station, role);
                if (!lock) return 1;
                // Nor may the same user take it a second time.
                if (FolderLock::try_take(station, role)) return 2;
                held.push_back(std::move(*lock));
            }
            char byte = 'x';
            if (::write(to_root[1], &byte, 1) != 1 || ::read(to_nobody[0], &byte, 1) != 1) return 3;
            return 0;
        });
        ::close(to_root[1]); // a child that failed early must not leave the test waiting
    });
    char byte = 0;
    if (::read(to_root[0], &byte, 1) == 1) {
        for (FolderRole role : every_role)
            EXPECT_FALSE(FolderLock::try_take(station, role)) << "root took role " << static_cast<int>(role);
        (void)!::write(to_nobody[1], "x", 1);
    }
    nobody.join();
    EXPECT_EQ(code, 0) << "1: nobody was refused a role, 2: took one twice, 90-92: see support/as_operator.hpp";
    for (int fd : {to_root[0], to_nobody[0], to_nobody[1]}) ::close(fd);
    // Once nobody is gone, the roles are free again.
    for (FolderRole role : every_role) EXPECT_TRUE(FolderLock::try_take(station, role));
}

} // namespace
} // namespace velmora::system
