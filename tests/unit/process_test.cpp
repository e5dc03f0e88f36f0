// SPDX-License-Identifier: GPL-3.0-or-later
// The process set-up before any file is opened: closed standard descriptors get
// /dev/null, and a write past the file size limit fails instead of ending the process.
#include "system/process.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::system {
namespace {

bool is_dev_null(int fd) {
    struct stat opened {}, null {};
    return ::fstat(fd, &opened) == 0 && ::stat("/dev/null", &null) == 0 && opened.st_rdev == null.st_rdev &&
           S_ISCHR(opened.st_mode);
}

/// The exit code of `body` run in a child, or -1 when a signal ended it.
template <typename Body>
int in_child(Body body) {
    pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PrepareProcess, ClosedStandardDescriptorsGetDevNullAndOpenOnesStay) {
    testing::TempFolder folder;
    const std::string kept = (folder.path() / "out").string();
    int code = in_child([&] {
        int out = ::open(kept.c_str(), O_WRONLY | O_CREAT, 0666);
        if (out < 0 || ::dup2(out, 1) != 1) return 2;
        ::close(out);
        ::close(0);
        ::close(2);
        prepare_process();
        if (!is_dev_null(0) || !is_dev_null(2)) return 3;
        if (is_dev_null(1)) return 4;
        // What the run opens next can no longer become standard input.
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0 || pipe_ends[0] <= 2 || pipe_ends[1] <= 2) return 5;
        return 0;
    });
    EXPECT_EQ(code, 0) << "3: not /dev/null where closed, 4: an open one replaced, 5: a low descriptor free";
}

TEST(PrepareProcess, AWritePastTheFileSizeLimitFails) {
    testing::TempFolder folder;
    const std::string file = (folder.path() / "big").string();
    int code = in_child([&] {
        std::signal(SIGXFSZ, SIG_DFL);
        prepare_process();
        rlimit limit{10, 10};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0666);
        const std::string bytes(100, 'x');
        ssize_t first = ::write(fd, bytes.data(), bytes.size());
        ssize_t second = ::write(fd, bytes.data(), bytes.size());
        return first == 10 && second < 0 && errno == EFBIG ? 0 : 3;
    });
    EXPECT_EQ(code, 0) << "-1: SIGXFSZ ended the process";
}

} // namespace
} // namespace velmora::system
