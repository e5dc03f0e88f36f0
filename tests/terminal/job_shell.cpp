// SPDX-License-Identifier: GPL-3.0-or-later
// The job control of an interactive shell, for the tests and nothing more: runs
// its arguments as a job in a process group of its own, in the terminal's
// foreground. When the job stops (Ctrl-Z) the shell takes the terminal back, as
// bash does, but leaves its modes alone, so a test sees what the job left; on
// SIGUSR1 it gives the job the terminal again and continues it, as fg does.
// It ends with the job's exit status, or 128 and the signal that ended it.
#include <csignal>

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // A shell ignores what job control would send it.
    std::signal(SIGTTOU, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);
    std::signal(SIGTSTP, SIG_IGN);
    sigset_t resume;
    sigemptyset(&resume);
    sigaddset(&resume, SIGUSR1);
    sigprocmask(SIG_BLOCK, &resume, nullptr);

    const pid_t job = fork();
    if (job < 0) return 2;
    if (job == 0) {
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        std::signal(SIGTTOU, SIG_DFL);
        std::signal(SIGTTIN, SIG_DFL);
        std::signal(SIGTSTP, SIG_DFL);
        sigprocmask(SIG_UNBLOCK, &resume, nullptr);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    setpgid(job, job);
    tcsetpgrp(STDIN_FILENO, job);
    for (;;) {
        int status = 0;
        if (waitpid(job, &status, WUNTRACED) < 0) return 2;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        if (!WIFSTOPPED(status)) continue;
        tcsetpgrp(STDIN_FILENO, getpgrp());
        int sig = 0;
        sigwait(&resume, &sig);
        tcsetpgrp(STDIN_FILENO, job);
        kill(-job, SIGCONT);
    }
}
