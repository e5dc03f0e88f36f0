// SPDX-License-Identifier: GPL-3.0-or-later
// The file recipes on real files in a temporary folder: a replacement keeps the
// old file's mode and a symbolic link, leaves no temporary behind whether it is
// committed or dropped; an append over an end mark drops the dead bytes, and one
// that fails under a file size limit leaves the file as it was.
#include "system/file_recipes.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::system {
namespace {

using testing::entries;
using testing::mode_of;
using testing::TempFolder;

struct ReplaceCase {
    const char* name;
    const char* temporary_name; // "" for a random one
    bool commit;
};

void PrintTo(const ReplaceCase& c, std::ostream* out) { *out << c.name; }

class Replace : public ::testing::TestWithParam<ReplaceCase> {};

// Through a link, with a stale temporary of the fixed name waiting: committed, the
// file the link names has the new bytes and its old mode; dropped, it is untouched.
// Either way the folder holds nothing else.
TEST_P(Replace, KeepsModeAndLinkAndLeavesNoTemporary) {
    const ReplaceCase& c = GetParam();
    TempFolder folder;
    folder.write("real.out", "OLD");
    ::chmod((folder.path() / "real.out").c_str(), 0640);
    std::filesystem::create_symlink("real.out", folder.path() / "traffic.out");
    if (*c.temporary_name != '\0') folder.write(c.temporary_name, "LEFT BY A CRASH");
    {
        FileReplacement replacement;
        ASSERT_EQ(replacement.begin(folder.path() / "traffic.out", c.temporary_name), 0);
        if (c.commit) {
            ASSERT_EQ(replacement.commit("NEW"), 0);
        }
    }
    EXPECT_EQ(folder.read("real.out"), c.commit ? "NEW" : "OLD");
    EXPECT_EQ(mode_of(folder.path() / "real.out"), 0640u);
    EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / "traffic.out"));
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"real.out", "traffic.out"}));
}

INSTANTIATE_TEST_SUITE_P(FileReplacement, Replace,
                         ::testing::Values(ReplaceCase{"random_committed", "", true},
                                           ReplaceCase{"random_dropped", "", false},
                                           ReplaceCase{"named_committed", ".traffic.out.tmp", true},
                                           ReplaceCase{"named_dropped", ".traffic.out.tmp", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileReplacement, ANewFileIsMade) {
    TempFolder folder;
    FileReplacement replacement;
    ASSERT_EQ(replacement.begin(folder.path() / "num.dat"), 0);
    ASSERT_EQ(replacement.commit(" 1 \r\n"), 0);
    EXPECT_EQ(folder.read("num.dat"), " 1 \r\n");
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"num.dat"}));
}

struct GroupCase {
    const char* name;
    mode_t folder_mode;
    bool replaced;      // num.dat is there before, in the other group
    bool folders_group; // the file ends in the folder's group rather than root's own
};

void PrintTo(const GroupCase& c, std::ostream* out) { *out << c.name; }

class Group : public ::testing::TestWithParam<GroupCase> {};

// Root, whose own group is 0, in a folder of another group: a replaced file keeps
// its old group; a new one gets the folder's only where the group may write in
// the folder, so a private folder's files are not handed to its group.
TEST_P(Group, FollowsTheOldFileOrASharedFolder) {
    const GroupCase& c = GetParam();
    if (::geteuid() != 0 || ::getegid() != 0) GTEST_SKIP() << "needs root, to give files any group";
    constexpr gid_t other = 65534;
    TempFolder folder;
    ASSERT_EQ(::chown(folder.path().c_str(), 0, other), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), c.folder_mode), 0);
    if (c.replaced) {
        folder.write("num.dat", " 1 \r\n");
        ASSERT_EQ(::chown((folder.path() / "num.dat").c_str(), 0, other), 0);
    }
    FileReplacement replacement;
    ASSERT_EQ(replacement.begin(folder.path() / "num.dat"), 0);
    ASSERT_EQ(replacement.commit(" 2 \r\n"), 0);
    struct stat status {};
    ASSERT_EQ(::stat((folder.path() / "num.dat").c_str(), &status), 0);
    EXPECT_EQ(status.st_gid, c.folders_group ? other : 0u);
}

INSTANTIATE_TEST_SUITE_P(FileReplacement, Group,
                         ::testing::Values(GroupCase{"replaced_in_a_private_folder", 0700, true, true},
                                           GroupCase{"new_in_a_shared_folder", 0770, false, true},
                                           GroupCase{"new_in_a_private_folder", 0750, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

/// Appends `bytes` at `position` to `name` in a child under a file size limit of `limit`
/// bytes (its signal ignored, as the programs have it); the errno, or -1 when the limit
/// cannot be set.
int append_in_child(const TempFolder& folder, const char* name, const std::string& bytes, off_t position,
                    rlim_t limit) {
    pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit size{};
        size.rlim_cur = size.rlim_max = limit;
        if (limit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(255);
        Descriptor fd(::open((folder.path() / name).c_str(), O_RDWR | O_CLOEXEC));
        ::_exit(fd.valid() ? append_or_cut_back(fd.get(), bytes, position) : 254);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

TEST(AppendOrCutBack, OverAnEndMarkTheDeadBytesAfterItGo) {
    TempFolder folder;
    folder.write("traffic.out", "ONE\r\n\x1a" "DEAD BYTES");
    ASSERT_EQ(append_in_child(folder, "traffic.out", "TWO\r\n", 5, RLIM_INFINITY), 0);
    EXPECT_EQ(folder.read("traffic.out"), "ONE\r\nTWO\r\n");
}

// The limit lets the write get part way; both the end mark's dead bytes and the
// file's length must come back.
TEST(AppendOrCutBack, AFailedWriteLeavesTheFileAsItWas) {
    for (off_t position : {off_t{-1}, off_t{5}}) {
        SCOPED_TRACE(position);
        TempFolder folder;
        const std::string before = "ONE\r\n\x1a" "DEAD BYTES";
        folder.write("sent.out", before);
        int error = append_in_child(folder, "sent.out", std::string(100, 'M'), position, before.size() + 10);
        ASSERT_NE(error, -1) << "no file size limit here";
        EXPECT_EQ(error, EFBIG);
        EXPECT_EQ(folder.read("sent.out"), before);
    }
}

// A FIFO with no writer would hold a plain open for ever; once open, reads and
// writes wait again, and no child run later inherits the descriptor.
TEST(OpenAndStat, OpensAFifoAtOnceAndHandsBackABlockingDescriptor) {
    TempFolder folder;
    const std::filesystem::path fifo = folder.path() / "traffic.out";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Descriptor fd;
    struct stat status {};
    ASSERT_EQ(open_and_stat(fifo, O_RDONLY, fd, status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    // No reader: writing one would wait, so the open is refused at once.
    fd = Descriptor();
    EXPECT_EQ(open_and_stat(fifo, O_WRONLY, fd, status), ENXIO);
    EXPECT_EQ(open_and_stat(folder.path() / "none", O_RDONLY, fd, status), ENOENT);
}

TEST(CutBack, KeepsTheFirstBytesOnly) {
    TempFolder folder;
    folder.write("sent.out", "WHOLE\r\n/EX\r\nST 627");
    int error = -1;
    EXPECT_EQ(cut_back(folder.path() / "sent.out", 12, error), CutStep::none);
    EXPECT_EQ(folder.read("sent.out"), "WHOLE\r\n/EX\r\n");

    const struct {
        std::string name;
        int error;
    } refused[] = {{"none", ENOENT}, {"folder", EISDIR}};
    std::filesystem::create_directory(folder.path() / "folder");
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cut_back(folder.path() / c.name, 0, error), CutStep::open);
        EXPECT_EQ(error, c.error);
    }
    EXPECT_FALSE(folder.exists("none"));
}

} // namespace
} // namespace velmora::system
