// SPDX-License-Identifier: GPL-3.0-or-later
// The child is set up with what was made before the fork only: a test's BBS
// thread may hold the allocator's lock while we fork.
#include "support/program_run.hpp"

#include "support/child_start.hpp"

#include <algorithm>
#include <array>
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
    if (setting.one_pipe && (setting.closed_pipe || !setting.output.empty()))
        throw std::invalid_argument("one_pipe takes standard output: no closed_pipe, no output file");
    if (setting.closed_pipe) {
        if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
        ::close(pipe_ends[0]); // before the fork, so no process ever holds the end that reads
    }
    // Close-on-exec, so that no other child a test starts meanwhile holds the pipe open past this one's end.
    if (setting.one_pipe && ::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    StartReport report;
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setsid(); // no controlling terminal: /dev/tty cannot be opened
        if (::chdir(where.c_str()) != 0) report.fail(StartStep::folder, 120);
        const int in = ::open(in_path.c_str(), O_RDONLY);
        const int out = setting.closed_pipe || setting.one_pipe
                            ? pipe_ends[1]
                            : ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = setting.one_pipe ? pipe_ends[1] : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            report.fail(StartStep::stream, 121);
        if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            report.fail(StartStep::user, 123);
        if (setting.file_size_limit != RLIM_INFINITY) {
            const rlimit limit{setting.file_size_limit, setting.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) report.fail(StartStep::limit, 124);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        report.fail(StartStep::exec, 122);
    }
    if (setting.closed_pipe || setting.one_pipe) ::close(pipe_ends[1]);
    if (setting.one_pipe) pipe_ = pipe_ends[0];
    try {
        report.expect_started(pid_, binary);
    } catch (...) {
        if (pipe_ >= 0) ::close(pipe_);
        throw;
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

StartedProgram::~StartedProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    if (pipe_ >= 0) ::close(pipe_);
}

void StartedProgram::read_some() {
    char buffer[4096];
    const ssize_t got = ::read(pipe_, buffer, sizeof buffer);
    if (got > 0) {
        seen_.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        ::close(pipe_);
        pipe_ = -1;
    }
}

std::string StartedProgram::read_until(std::string_view want, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pipe_ >= 0 && seen_.find(want) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{pipe_, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) > 0) read_some();
    }
    return seen_;
}

ProgramRun StartedProgram::wait(std::chrono::milliseconds timeout) {
    ProgramRun run;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    bool ended = false;
    // Until the program has ended and, with one_pipe, the pipe too: a pipe left full would hold it.
    while (!ended || pipe_ >= 0) {
        if (!ended) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                ended = true;
                continue;
            }
            if (done < 0 && errno != EINTR) return run;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (ended) break; // what still holds the pipe is not the program
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            run.killed = true;
            run.err = "(killed: no end within " + std::to_string(timeout.count()) + " ms)\n";
            break;
        }
        std::array<pollfd, 2> watch{};
        nfds_t count = 0;
        if (pipe_ >= 0) watch[count++] = {pipe_, POLLIN, 0};
        if (!ended && pidfd_ >= 0) watch[count++] = {pidfd_, POLLIN, 0};
        const int wait_ms = static_cast<int>(left.count());
        ::poll(watch.data(), count, !ended && pidfd_ < 0 ? std::min(10, wait_ms) : wait_ms); // no pidfd: look again
        if (pipe_ >= 0 && watch[0].revents != 0) read_some();
    }
    pid_ = -1;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (setting_.one_pipe) {
        run.out = seen_;
        return run;
    }
    if (setting_.output.empty() && !setting_.closed_pipe) run.out = streams_.read("out");
    run.err += streams_.read("err");
    return run;
}

ProgramRun run_program(const std::filesystem::path& binary, const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments, const RunSetting& setting) {
    return StartedProgram(binary, folder, arguments, setting).wait();
}

} // namespace velmora::testing
