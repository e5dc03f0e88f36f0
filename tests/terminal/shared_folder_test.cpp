// SPDX-License-Identifier: GPL-3.0-or-later
// A station folder that two operators share, the real binary run in turn by root
// and by nobody: a group made for the test (groupadd) keeps every file usable by
// both, in a folder with and without the setgid bit; a sticky folder, where only
// a rename tells whether another user's file may be replaced; and the wait for
// the traffic lock, which another local user can hold, ended by a signal.
#include "terminal/operator_script.hpp"
#include "terminal/pty_session.hpp"

#include "support/temp_folder.hpp"
#include "support/traffic_blocks.hpp"
#include "system/folder_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::terminal {
namespace {

using testing::Message;
using testing::TempFolder;
namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

/// A group of the system's own, made with groupadd for one test and deleted after it.
class SystemGroup {
public:
    SystemGroup() {
        name_ = "velmora-ops-" + std::to_string(::getpid());
        if (std::system(("groupadd " + name_ + " 2>/dev/null").c_str()) != 0) return;
        if (const group* made = ::getgrnam(name_.c_str())) gid_ = made->gr_gid;
    }
    ~SystemGroup() {
        if (gid_) (void)!std::system(("groupdel " + name_ + " 2>/dev/null").c_str());
    }
    SystemGroup(const SystemGroup&) = delete;
    SystemGroup& operator=(const SystemGroup&) = delete;

    std::optional<gid_t> gid() const { return gid_; }

private:
    std::string name_;
    std::optional<gid_t> gid_;
};

struct Owner {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};

Owner owner_of(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return {~uid_t{0}, ~gid_t{0}, 0};
    return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

/// The keys of a run of one message, as redirected input.
std::string whole_run() { return typed(start_script() + message_script(Message{}) + farewell_script()); }

struct SharedCase {
    const char* name;
    mode_t folder_mode;
    bool root_first;
};

void PrintTo(const SharedCase& c, std::ostream* out) { *out << c.name; }

class SharedFolder : public ::testing::TestWithParam<SharedCase> {};

// Three runs in turn, each by the other operator, umask 007: every file keeps the
// group, so each run can use what the one before left; root, who may, keeps
// nobody's ownership of the files it replaces.
TEST_P(SharedFolder, EveryFileStaysTheGroupsWhoeverRanLast) {
    const SharedCase& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to be a second user besides nobody and to run groupadd";
    SystemGroup ops;
    if (!ops.gid()) GTEST_SKIP() << "groupadd could not make a group here";
    const gid_t group = *ops.gid();

    TempFolder folder;
    ASSERT_EQ(::chown(folder.path().c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), c.folder_mode), 0);
    folder.write("num.dat", " 12 \r\n");
    ASSERT_EQ(::chown((folder.path() / "num.dat").c_str(), 0, group), 0);
    ASSERT_EQ(::chmod((folder.path() / "num.dat").c_str(), 0660), 0);

    bool as_nobody = !c.root_first;
    for (int run = 0; run < 3; ++run, as_nobody = !as_nobody) {
        SCOPED_TRACE("run " + std::to_string(run + 1) + (as_nobody ? " as nobody" : " as root"));
        StreamRun ran = run_redirected(VELMORA_BINARY, folder.path(), whole_run(), patience,
                                       {.unprivileged = as_nobody, .also_in = group, .umask = 007});
        ASSERT_TRUE(ran.status) << ran.output;
        ASSERT_EQ(ran.status->code, 0) << ran.output;
        for (const char* name : {"num.dat", "LAST.MSG", "traffic.out", "velmora.lock"}) {
            const Owner file = owner_of(folder.path() / name);
            EXPECT_EQ(file.gid, group) << name;
            EXPECT_EQ(file.mode & 0060, 0060u) << name << " is not the group's to read and write";
        }
        // nobody cannot hand a file to root; root hands a replaced one back to nobody.
        EXPECT_EQ(owner_of(folder.path() / "num.dat").uid, c.root_first && run == 0 ? 0 : nobody);
    }
    EXPECT_EQ(folder.read("traffic.out"), default_block(12) + default_block(13) + default_block(14));
    EXPECT_EQ(folder.read("num.dat"), " 15 \r\n");
}

INSTANTIATE_TEST_SUITE_P(Folders, SharedFolder,
                         ::testing::Values(SharedCase{"plain_root_first", 0770, true},
                                           SharedCase{"plain_nobody_first", 0770, false},
                                           SharedCase{"setgid_root_first", 02770, true},
                                           SharedCase{"setgid_nobody_first", 02770, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StickyCase {
    const char* name;
    bool as_nobody;
    const char* others_file; // root's, 0666; the rest of the files are the runner's
    std::string error;       // empty: the run saves its message
};

void PrintTo(const StickyCase& c, std::ostream* out) { *out << c.name; }

class StickyFolder : public ::testing::TestWithParam<StickyCase> {};

// In a 1777 folder nobody may not rename over root's file. That is found before
// the first question, never after a message was typed; root may, and keeps the
// file nobody's.
TEST_P(StickyFolder, AFileThatCannotBeReplacedIsFoundBeforeTheFirstQuestion) {
    const StickyCase& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to be a second user besides nobody";
    TempFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 01777), 0);
    folder.write("num.dat", " 12 \r\n");
    folder.write("LAST.MSG", "OLD TEXT\r\n");
    const uid_t runner = c.as_nobody ? nobody : 0;
    const uid_t other = c.as_nobody ? 0 : nobody;
    for (const char* name : {"num.dat", "LAST.MSG"}) {
        const bool others = std::string(name) == c.others_file;
        ASSERT_EQ(::chown((folder.path() / name).c_str(), others ? other : runner, others ? other : runner), 0);
        ASSERT_EQ(::chmod((folder.path() / name).c_str(), 0666), 0);
    }

    StreamRun ran = run_redirected(VELMORA_BINARY, folder.path(), whole_run(), patience,
                                   {.unprivileged = c.as_nobody});
    ASSERT_TRUE(ran.status) << ran.output;
    if (c.error.empty()) {
        EXPECT_EQ(ran.status->code, 0) << ran.output;
        EXPECT_EQ(folder.read("traffic.out"), default_block(12));
        EXPECT_EQ(folder.read("num.dat"), " 13 \r\n");
        EXPECT_EQ(owner_of(folder.path() / c.others_file).uid, other) << "the file changed hands";
        return;
    }
    EXPECT_EQ(ran.status->code, 1) << ran.output;
    const std::size_t error = ran.output.find(c.error);
    ASSERT_NE(error, std::string::npos) << ran.output;
    EXPECT_EQ(ran.output.find(" What is your call"), std::string::npos) << "asked before the error:\n" << ran.output;
    EXPECT_FALSE(folder.exists("traffic.out"));
    EXPECT_EQ(folder.read("num.dat"), " 12 \r\n");
    EXPECT_EQ(folder.read("LAST.MSG"), "OLD TEXT\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, StickyFolder,
    ::testing::Values(StickyCase{"counter_of_another_user", true, "num.dat", "Path/File access error in opening num.dat"},
                      StickyCase{"last_text_of_another_user", true, "LAST.MSG",
                                 "Path/File access error in opening LAST.MSG"},
                      StickyCase{"root_replaces_nobodys_files", false, "num.dat", ""}),
    [](const auto& info) { return std::string(info.param.name); });

/// The system call the process is blocked in, from /proc; -1 when it runs or is gone.
long blocked_in(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (!(file >> number)) return -1;
    return number;
}

/// Whether `pid` comes to block in `call` within the patience. A process that
/// waits writes nothing, so this looks at /proc rather than at the terminal.
bool comes_to_block_in(pid_t pid, long call) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (blocked_in(pid) != call) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class LockWait : public ::testing::TestWithParam<int> {};

// Another process holds the traffic lock as the first message starts: the run
// waits in flock, and a signal ends the wait as a break does, with nothing begun,
// nothing written and the terminal put back.
TEST_P(LockWait, EndsOnASignalAsABreakDoes) {
    TempFolder folder;
    folder.write("num.dat", " 12 \r\n");
    system::FolderLock holder = system::FolderLock::take(folder.path(), system::FolderRole::traffic);

    PtySession session(VELMORA_BINARY, folder.path());
    ASSERT_TRUE(play(session, start_script()));
    if (std::ifstream("/proc/" + std::to_string(session.pid()) + "/syscall").peek() == EOF)
        GTEST_SKIP() << "/proc/<pid>/syscall cannot be read here, so the wait cannot be seen";
    ASSERT_TRUE(comes_to_block_in(session.pid(), SYS_flock))
        << "not waiting for the lock:\n" << session.dump();
    session.signal(GetParam());
    auto status = session.wait_exit();
    ASSERT_TRUE(status) << "still waiting for the lock after the signal";
    EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
    EXPECT_EQ(status->code, 0);
    const TerminalState after = session.terminal_state();
    EXPECT_FALSE(after.alternate_screen);
    EXPECT_TRUE(after.line_editing);
    EXPECT_FALSE(folder.exists("traffic.out"));
    EXPECT_EQ(folder.read("num.dat"), " 12 \r\n");
}

// Held from the message number on, the lock is waited for when the block is to
// be written: a signal then loses the message typed, and the status says so;
// num.dat is put back and traffic.out holds no byte of it.
TEST_P(LockWait, AtTheEndOfAMessageSaysTheMessageIsLost) {
    TempFolder folder;
    folder.write("num.dat", " 12 \r\n");
    PtySession session(VELMORA_BINARY, folder.path());
    ASSERT_TRUE(play(session, start_script()));
    ASSERT_TRUE(session.wait_for_prompt("(Enter to accept)? "));
    system::FolderLock holder = system::FolderLock::take(folder.path(), system::FolderRole::traffic);
    Script up_to_the_block = message_script(Message{});
    up_to_the_block.pop_back(); // "send another" comes only once the block is written
    ASSERT_TRUE(play(session, up_to_the_block));
    if (std::ifstream("/proc/" + std::to_string(session.pid()) + "/syscall").peek() == EOF)
        GTEST_SKIP() << "/proc/<pid>/syscall cannot be read here, so the wait cannot be seen";
    ASSERT_TRUE(comes_to_block_in(session.pid(), SYS_flock)) << "not waiting for the lock:\n" << session.dump();
    session.signal(GetParam());
    auto status = session.wait_exit();
    ASSERT_TRUE(status) << "still waiting for the lock after the signal";
    EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
    EXPECT_EQ(status->code, GetParam() == SIGINT ? 0 : 2);
    EXPECT_TRUE(session.terminal_state().line_editing);
    EXPECT_EQ(folder.exists("traffic.out") ? folder.read("traffic.out") : "", "");
    EXPECT_EQ(folder.read("num.dat"), " 12 \r\n");
    EXPECT_FALSE(folder.exists("LAST.MSG"));
}

INSTANTIATE_TEST_SUITE_P(Signals, LockWait, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

} // namespace
} // namespace velmora::terminal
