// SPDX-License-Identifier: GPL-3.0-or-later
// The real velmora-send in a folder whose files it must not trust: sent.out
// that is traffic.out under another name, a device, a FIFO or a folder; a
// traffic.out or a velmora.lock that is a FIFO; a log that is one of the two,
// a FIFO nothing reads, a full device; a read-only file system (which a dry
// run still reads). Each is refused with exit 74 before any link is made (a
// listener sees whether the sender called), and none makes the sender wait: a
// run that hangs is killed and fails the test.
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"
#include "loopback_bbs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::send {
namespace {

using namespace std::chrono_literals;
using testing::fixture;
using testing::LoopbackListener;
using testing::TempFolder;

constexpr int could_not_prepare = 125;

struct Outcome {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string err;
    bool hung = false;
};

/// The sender in `folder`, as every test starts it (an environment of its own, no terminal), killed after 10 s.
Outcome run_sender(const TempFolder& folder, const std::vector<std::string>& arguments) {
    const testing::ProgramRun run =
        testing::StartedProgram(VELMORA_SEND_BINARY, folder.path(), arguments).wait(std::chrono::seconds(10));
    return {run.status, run.err, run.err.starts_with("(killed")};
}

/// The same with `prepare` run in the child before the program starts (it returns false when it cannot):
/// the shared launcher has no such step.
Outcome run_sender_prepared(const TempFolder& folder, const std::vector<std::string>& arguments,
                            const std::function<bool()>& prepare) {
    TempFolder output;
    const std::string err_path = (output.path() / "err").string();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (!prepare()) ::_exit(could_not_prepare);
        if (::chdir(folder.path().c_str()) != 0) ::_exit(120);
        const int in = ::open("/dev/null", O_RDONLY);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(in, 1);
        ::dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(VELMORA_SEND_BINARY)};
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        char path[] = "PATH=/usr/bin:/bin";
        char no_system_settings[] = "XDG_CONFIG_DIRS=/nonexistent"; // never the machine's /etc/xdg
        char* envp[] = {path, no_system_settings, nullptr};
        ::execve(VELMORA_SEND_BINARY, argv.data(), envp);
        ::_exit(121);
    }
    Outcome outcome;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            outcome.hung = true;
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.err = output.read("err");
    return outcome;
}

/// Whether anyone called the listener (without waiting for one).
bool called(const LoopbackListener& listener) {
    pollfd p{listener.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

struct FileCase {
    const char* name;
    std::function<void(const TempFolder&)> make; // the folder, traffic.out already written
    std::vector<std::string> arguments;          // before the BBS (or --dry-run)
    bool dry_run;
    const char* says; // in what the sender writes on stderr
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

std::string in(const TempFolder& folder, const char* name) { return (folder.path() / name).string(); }

const std::vector<FileCase> file_cases = {
    {"sent_out_a_symbolic_link_to_traffic_out",
     [](const TempFolder& f) { ASSERT_EQ(::symlink("traffic.out", in(f, "sent.out").c_str()), 0); },
     {},
     false,
     "sent.out is the same file as traffic.out (a symbolic or hard link to it)"},
    {"sent_out_a_hard_link_to_traffic_out",
     [](const TempFolder& f) { ASSERT_EQ(::link(in(f, "traffic.out").c_str(), in(f, "sent.out").c_str()), 0); },
     {},
     false,
     "sent.out is the same file as traffic.out"},
    {"sent_out_spelt_otherwise_a_link_to_traffic_out",
     [](const TempFolder& f) { ASSERT_EQ(::symlink("traffic.out", in(f, "SENT.OUT").c_str()), 0); },
     {},
     false,
     "sent.out is the same file as traffic.out"},
    {"sent_out_the_null_device",
     [](const TempFolder& f) { ASSERT_EQ(::symlink("/dev/null", in(f, "sent.out").c_str()), 0); },
     {},
     false,
     "sent.out is a character device, not a plain file"},
    {"sent_out_a_fifo", [](const TempFolder& f) { ASSERT_EQ(::mkfifo(in(f, "sent.out").c_str(), 0600), 0); }, {},
     false, "sent.out is a FIFO, not a plain file"},
    {"sent_out_a_fifo_in_a_dry_run",
     [](const TempFolder& f) { ASSERT_EQ(::mkfifo(in(f, "sent.out").c_str(), 0600), 0); },
     {},
     true,
     "sent.out is a FIFO, not a plain file"},
    {"sent_out_a_folder", [](const TempFolder& f) { ASSERT_EQ(::mkdir(in(f, "sent.out").c_str(), 0700), 0); }, {},
     false, "sent.out is a folder, not a plain file"},
    {"traffic_out_a_fifo",
     [](const TempFolder& f) {
         ASSERT_EQ(::rename(in(f, "traffic.out").c_str(), in(f, "kept").c_str()), 0);
         ASSERT_EQ(::mkfifo(in(f, "traffic.out").c_str(), 0600), 0);
     },
     {},
     false,
     "traffic.out is a FIFO, not a plain file: it holds no messages to send"},
    {"traffic_out_a_fifo_in_a_dry_run",
     [](const TempFolder& f) {
         ASSERT_EQ(::rename(in(f, "traffic.out").c_str(), in(f, "kept").c_str()), 0);
         ASSERT_EQ(::mkfifo(in(f, "traffic.out").c_str(), 0600), 0);
     },
     {},
     true,
     "traffic.out is a FIFO, not a plain file"},
    {"lock_a_fifo", [](const TempFolder& f) { ASSERT_EQ(::mkfifo(in(f, "velmora.lock").c_str(), 0600), 0); }, {},
     false, "in opening velmora.lock"},
    {"lock_a_fifo_in_a_dry_run",
     [](const TempFolder& f) { ASSERT_EQ(::mkfifo(in(f, "velmora.lock").c_str(), 0600), 0); },
     {},
     true,
     "in opening velmora.lock"},
    {"log_traffic_out", [](const TempFolder&) {}, {"--log", "traffic.out"}, false,
     "the log traffic.out is traffic.out"},
    {"log_a_link_to_sent_out",
     [](const TempFolder& f) {
         f.write("sent.out", "");
         ASSERT_EQ(::symlink("sent.out", in(f, "session.log").c_str()), 0);
     },
     {"--log", "session.log"},
     false,
     "the log session.log is sent.out"},
    {"log_sent_out_before_there_is_one", [](const TempFolder&) {}, {"--log", "./SENT.OUT"}, false,
     "the log ./SENT.OUT is sent.out"},
    {"log_a_fifo_nothing_reads",
     [](const TempFolder& f) { ASSERT_EQ(::mkfifo(in(f, "log").c_str(), 0600), 0); },
     {"--log", "log"},
     false,
     "the log log is a FIFO that nothing reads"},
};

class FileTheSenderMustNotTrust : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileTheSenderMustNotTrust, IsRefusedBeforeAnyLinkWithoutWaiting) {
    const FileCase& c = GetParam();
    TempFolder station;
    const std::string traffic = fixture("blocks/good.out");
    station.write("traffic.out", traffic);
    c.make(station);
    LoopbackListener bbs;
    std::vector<std::string> arguments = c.arguments;
    if (c.dry_run) {
        arguments.push_back("--dry-run");
    } else {
        for (const char* a : {"--call", "N0CALL", "--timeout", "5"})
            arguments.push_back(a);
        arguments.push_back(bbs.address());
    }
    const Outcome run = run_sender(station, arguments);
    ASSERT_FALSE(run.hung) << "the sender waited on a file";
    EXPECT_EQ(run.status, 74) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(called(bbs)) << "a link was made";
    struct stat status {};
    const std::string kept = ::lstat(in(station, "kept").c_str(), &status) == 0 ? "kept" : "traffic.out";
    EXPECT_EQ(station.read(kept), traffic);
}

INSTANTIATE_TEST_SUITE_P(Table, FileTheSenderMustNotTrust, ::testing::ValuesIn(file_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// With nothing to send the log is still opened and written first: a full device is an error, not a quiet 0.
TEST(SessionLogFile, AFullLogIsAnErrorEvenWithNothingToSend) {
    TempFolder station;
    station.write("traffic.out", "");
    LoopbackListener bbs;
    const Outcome run = run_sender(station, {"--call", "N0CALL", "--log", "/dev/full", bbs.address()});
    ASSERT_FALSE(run.hung);
    EXPECT_EQ(run.status, 74) << run.err;
    EXPECT_NE(run.err.find("Disk full in writing the log /dev/full"), std::string::npos) << run.err;
    EXPECT_FALSE(called(bbs));
}

/// In a mount namespace of its own, `folder` bound onto itself read-only; false when the system allows none.
bool make_read_only(const std::filesystem::path& folder) {
    if (::unshare(CLONE_NEWNS) != 0) {
        // Without the right to, a user namespace of its own gives it.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        auto write_file = [](const char* path, const std::string& text) {
            const int fd = ::open(path, O_WRONLY);
            const bool done = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0) ::close(fd);
            return done;
        };
        (void)write_file("/proc/self/setgroups", "deny");
        if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

TEST(ReadOnlyFileSystem, IsSaidToBeOneBeforeAnyLink) {
    TempFolder station;
    const std::string traffic = fixture("blocks/good.out");
    station.write("traffic.out", traffic);
    LoopbackListener bbs;
    const Outcome run = run_sender_prepared(station, {"--call", "N0CALL", bbs.address()},
                                            [&] { return make_read_only(station.path()); });
    if (run.status == could_not_prepare) GTEST_SKIP() << "no mount namespace here to make a read-only folder in";
    ASSERT_FALSE(run.hung);
    EXPECT_EQ(run.status, 74) << run.err;
    EXPECT_NE(run.err.find("this folder is on a read-only file system"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Permission denied"), std::string::npos) << run.err;
    EXPECT_FALSE(called(bbs));
    EXPECT_EQ(station.read("traffic.out"), traffic);
}

// A dry run changes nothing, so it reads there, even with no velmora.lock to lock.
TEST(ReadOnlyFileSystem, ADryRunReadsItWithoutMakingALockFile) {
    TempFolder station;
    station.write("traffic.out", fixture("blocks/good.out"));
    const Outcome run =
        run_sender_prepared(station, {"--dry-run"}, [&] { return make_read_only(station.path()); });
    if (run.status == could_not_prepare) GTEST_SKIP() << "no mount namespace here to make a read-only folder in";
    ASSERT_FALSE(run.hung);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(testing::entries(station), std::vector<std::string>{"traffic.out"});
}

} // namespace
} // namespace velmora::send
