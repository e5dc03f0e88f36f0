// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' launcher with standard output and error in one pipe: what a program
// writes can be read while it runs, nothing it writes can hold it up, and a
// process it leaves behind with the pipe open does not make its end a kill. A
// shell plays the program.
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

StartedProgram shell(const TempFolder& folder, const std::string& script) {
    return StartedProgram("/bin/sh", folder.path(), {"-c", script}, {.one_pipe = true});
}

TEST(OnePipe, WhatIsWrittenIsReadWhileItRunsAndBothStreamsKeepTheirOrder) {
    TempFolder folder;
    ASSERT_EQ(::mkfifo((folder.path() / "gate").c_str(), 0600), 0);
    // It waits at the gate until the test has read its first lines.
    StartedProgram program = shell(folder, "echo out 1; echo err 1 >&2; read x <gate; echo out 2; echo err 2 >&2");
    EXPECT_EQ(program.read_until("err 1\n"), "out 1\nerr 1\n");
    const int gate = ::open((folder.path() / "gate").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(gate, 0);
    ASSERT_EQ(::write(gate, "\n", 1), 1);
    ::close(gate);
    const ProgramRun run = program.wait(10s);
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "out 1\nerr 1\nout 2\nerr 2\n");
    EXPECT_EQ(run.err, "");
}

TEST(OnePipe, MoreThanThePipeHoldsIsReadWhileTheEndIsAwaited) {
    TempFolder folder;
    const ProgramRun run = shell(folder, "head -c 1048576 /dev/zero; echo; echo end >&2").wait(10s);
    EXPECT_FALSE(run.killed) << run.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string(1048576, '\0') + "\nend\n");
}

TEST(OnePipe, AProcessLeftHoldingThePipeIsNotTheProgram) {
    TempFolder folder;
    const ProgramRun run = shell(folder, "sleep 5 & echo $!; exit 3").wait(1s);
    ::kill(std::stoi(run.out), SIGKILL);
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "");
}

} // namespace
} // namespace velmora::testing
