// SPDX-License-Identifier: GPL-3.0-or-later
#include "program_run.hpp"

#include "support/temp_folder.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::testing {

// Runs one program to its end in a forked child and returns its exit status with what it wrote.
// The input goes into a file of a temporary folder first; the child then points descriptors 0, 1
// and 2 at files there, or standard output at the chosen file or a pipe without a reader, and
// execs. The parent waits before it reads the files, so they are complete. When the pipe, the fork
// or the wait fails, the status stays -1.
ProgramRun run_program(const std::string& binary, const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments, const RunSetting& setting) {
    TempFolder streams;
    streams.write("in", setting.input);
    const std::string in_path = streams.path() / "in", out_path = streams.path() / "out",
                      err_path = streams.path() / "err";
    std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
    for (const auto& [name, value] : setting.environment) environment.push_back(name + "=" + value);
    int pipe_ends[2] = {-1, -1};
    if (setting.closed_pipe) {
        if (::pipe(pipe_ends) != 0) return {};
        ::close(pipe_ends[0]); // before the fork, so no process ever holds the end that reads
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid(); // no controlling terminal: /dev/tty cannot be opened
        // The codes 120, 121 and 122 tell a failed chdir, open and exec apart. _exit leaves the
        // buffers and exit handlers copied from the parent alone.
        if (::chdir(folder.c_str()) != 0) ::_exit(120);
        const int in = ::open(in_path.c_str(), O_RDONLY);
        int out = -1;
        if (setting.closed_pipe) {
            out = pipe_ends[1];
        } else {
            const std::string to = setting.output.empty() ? out_path : setting.output.string();
            out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) ::_exit(121);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        ::alarm(60); // survives exec: a program that hangs is ended, not waited for
        ::execve(binary.c_str(), argv.data(), envp.data());
        ::_exit(122);
    }
    // The child has its own copy; kept open here, one descriptor would leak with each such run.
    if (setting.closed_pipe) ::close(pipe_ends[1]);
    ProgramRun run;
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return run;
    // A program ended by the alarm dies of SIGALRM, 14 on Linux, and so gives 128 + 14 = 142.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // With another output or the pipe, the child created no "out" file to read.
    if (setting.output.empty() && !setting.closed_pipe) run.out = streams.read("out");
    run.err = streams.read("err");
    return run;
}

} // namespace velmora::testing
