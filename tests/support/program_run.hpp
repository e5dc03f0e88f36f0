// SPDX-License-Identifier: GPL-3.0-or-later
// A real program of the package started by a test: in a folder, with an
// environment of the test's own (nothing of the caller's, so no settings file of
// the machine's can creep in), no controlling terminal, standard input from a
// file, standard output and error kept apart (or, as a terminal shows them, in one
// pipe read while it runs). A program that cannot be started is reported with the
// step that failed and its errno.
#pragma once

#include "support/temp_folder.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace velmora::testing {

struct ProgramRun {
    int status = -1;     // the exit status, or 128 + the signal
    bool killed = false; // it had not ended by the deadline
    std::string out;
    std::string err;
};

struct RunSetting {
    std::map<std::string, std::string> environment{}; // the whole environment; PATH is added, and
                                                     // XDG_CONFIG_DIRS (none there) unless given
    std::string input{};                             // standard input's bytes
    std::filesystem::path output{};                  // standard output to this file (/dev/full) instead of kept
    bool closed_pipe = false;                        // standard output a pipe nobody reads
    bool one_pipe = false;                           // standard output and error into one pipe, in the
                                                     // order written: read while it runs, all of it in out
    rlim_t file_size_limit = RLIM_INFINITY;          // RLIMIT_FSIZE: a disk that fills up
    bool unprivileged = false;                       // as root, as nobody (65534), from a copy it can reach
};

/// The program while it runs; killed if it is dropped before wait().
class StartedProgram {
public:
    StartedProgram(const std::filesystem::path& binary, const std::filesystem::path& folder,
                   const std::vector<std::string>& arguments, const RunSetting& setting = {});
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    pid_t pid() const { return pid_; }
    /// With one_pipe: what came through the pipe so far, read until `want` is in it, the pipe ends (every
    /// process holding it gone) or `timeout` passed.
    std::string read_until(std::string_view want, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    /// Waits for the end and reads what it wrote. One that has not ended within `timeout` is killed: a hung
    /// program is a failure, not a hung test; `killed` says so, and its err then begins with "(killed: ...)".
    /// With one_pipe it reads the pipe to its end meanwhile, within the same `timeout`.
    ProgramRun wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    /// One read of the pipe; closes it at its end.
    void read_some();

    TempFolder streams_;
    RunSetting setting_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int pipe_ = -1; // one_pipe's end that reads
    std::string seen_;
};

/// Starts the program and waits for its end.
ProgramRun run_program(const std::filesystem::path& binary, const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments, const RunSetting& setting = {});

} // namespace velmora::testing
