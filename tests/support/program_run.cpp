// SPDX-License-Identifier: GPL-3.0-or-later
// The child is set up with what was made before the fork only: a test's BBS
// thread may hold the allocator's lock while we fork.
#include "support/program_run.hpp"

#include "support/child_start.hpp"

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::testing {
namespace {

/// The user an unprivileged run is, as in the terminal tests.
constexpr uid_t nobody = 65534;

} // namespace

StartedProgram::StartedProgram(const std::filesystem::path& binary, const std::filesystem::path& folder,
                               const std::vector<std::string>& arguments, const RunSetting& setting)
    : setting_(setting) {
    streams_.write("in", setting.input);
    const std::string in_path = streams_.path() / "in", out_path = streams_.path() / "out",
                      err_path = streams_.path() / "err";
    const std::string to = setting.output.empty() ? out_path : setting.output.string();
    const bool as_nobody = setting.unprivileged && ::getuid() == 0;
    const std::string program = (as_nobody ? reachable_by_others(binary) : binary).string(), where = folder.string();
    std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
    for (const auto& [name, value] : setting.environment) environment.push_back(name + "=" + value);
    // Unset, it would mean /etc/xdg: the machine's own settings files would creep in. /nonexistent is
    // nobody's home, which Debian keeps absent; a folder of the test's own could not be reached as nobody.
    if (!setting.environment.contains("XDG_CONFIG_DIRS")) environment.push_back("XDG_CONFIG_DIRS=/nonexistent");
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    int pipe_ends[2] = {-1, -1};
    if (setting.closed_pipe) {
        if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
        ::close(pipe_ends[0]); // before the fork, so no process ever holds the end that reads
    }
    StartReport report;
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setsid(); // no controlling terminal: /dev/tty cannot be opened
        if (::chdir(where.c_str()) != 0) report.fail(StartStep::folder, 120);
        const int in = ::open(in_path.c_str(), O_RDONLY);
        const int out = setting.closed_pipe ? pipe_ends[1] : ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            report.fail(StartStep::stream, 121);
        if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            report.fail(StartStep::user, 123);
        ::execve(program.c_str(), argv.data(), envp.data());
        report.fail(StartStep::exec, 122);
    }
    if (setting.closed_pipe) ::close(pipe_ends[1]);
    report.expect_started(pid_, binary);
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

StartedProgram::~StartedProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (pidfd_ >= 0) ::close(pidfd_);
}

ProgramRun StartedProgram::wait(std::chrono::milliseconds timeout) {
    ProgramRun run;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) return run;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            run.killed = true;
            run.err = "(killed: no end within " + std::to_string(timeout.count()) + " ms)\n";
            break;
        }
        pollfd end{pidfd_, POLLIN, 0};
        ::poll(&end, pidfd_ >= 0 ? 1 : 0, pidfd_ >= 0 ? static_cast<int>(left.count()) : 10);
    }
    pid_ = -1;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (setting_.output.empty() && !setting_.closed_pipe) run.out = streams_.read("out");
    run.err += streams_.read("err");
    return run;
}

ProgramRun run_program(const std::filesystem::path& binary, const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments, const RunSetting& setting) {
    return StartedProgram(binary, folder, arguments, setting).wait();
}

} // namespace velmora::testing
