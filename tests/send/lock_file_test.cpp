// SPDX-License-Identifier: GPL-3.0-or-later
// The real velmora-send binary in a folder whose velmora.lock is no lock file: it
// is refused at once with the file error status, never waited on (a FIFO would
// block the open) and never followed (a symbolic link).
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::send {
namespace {

using testing::TempFolder;

struct Ended {
    int status = -1;
    std::string err;
};

/// The sender's end within five seconds, or nothing (it is killed then).
std::optional<Ended> run_sender(const TempFolder& folder) {
    // Port 9 of the loopback: nothing need answer, the lock comes first.
    const testing::ProgramRun run = testing::StartedProgram(VELMORA_SEND_BINARY, folder.path(),
                                                            {"--call", "N0CALL", "127.0.0.1:9"}, {.output = "/dev/null"})
                                        .wait(std::chrono::seconds(5));
    if (run.killed) return std::nullopt;
    return Ended{run.status, run.err};
}

struct LockCase {
    const char* name;
    std::function<void(const TempFolder&)> make_lock;
};

void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }

class NotALockFile : public ::testing::TestWithParam<LockCase> {};

TEST_P(NotALockFile, IsRefusedAtOnceAsAFileError) {
    TempFolder folder;
    folder.write("traffic.out", "");
    GetParam().make_lock(folder);
    std::optional<Ended> ended = run_sender(folder);
    ASSERT_TRUE(ended) << "velmora-send still waits after five seconds";
    EXPECT_EQ(ended->status, 74);
    EXPECT_NE(ended->err.find("Path/File access error in opening velmora.lock"), std::string::npos) << ended->err;
    EXPECT_EQ(folder.read("traffic.out"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotALockFile,
    ::testing::Values(LockCase{"fifo",
                               [](const TempFolder& folder) {
                                   ASSERT_EQ(::mkfifo((folder.path() / "velmora.lock").c_str(), 0666), 0);
                               }},
                      LockCase{"symbolic_link",
                               [](const TempFolder& folder) {
                                   folder.write("elsewhere", "");
                                   std::filesystem::create_symlink("elsewhere", folder.path() / "velmora.lock");
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::send
