// SPDX-License-Identifier: GPL-3.0-or-later
// Folder locks between open file descriptions, and their release by the kernel.
#include "system/folder_lock.hpp"

#include "system/run_error.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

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
        FolderLock held = FolderLock::take(folder.path(), FolderRole::composer);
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

} // namespace
} // namespace velmora::system
