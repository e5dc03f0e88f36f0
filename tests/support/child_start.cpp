// SPDX-License-Identifier: GPL-3.0-or-later
// The start report over a close-on-exec pipe; reachable copies of binaries.
#include "support/child_start.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::testing {

namespace {

// Carries a failed start from a forked child back to its parent, and finds a path at which other
// users can run a binary. The report's pipe is made before the fork: the child writes three ints
// to it and exits, or execs and so closes its end, and the parent tells the two apart by the
// number of bytes read. Copies of binaries sit in one process-wide table behind a mutex, and are
// removed when the process that made them exits.
const char* step_name(int step) {
    switch (static_cast<StartStep>(step)) {
    case StartStep::folder: return "chdir to the test's folder";
    case StartStep::user: return "becoming the unprivileged user";
    case StartStep::limit: return "setrlimit";
    case StartStep::stream: return "setting up standard input, output or error";
    case StartStep::exec: return "execve";
    }
    return "an unknown step";
}

/// Every folder above `path` lets others through, and `path` lets others run it.
bool others_can_run(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    for (std::filesystem::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
        // The root is its own parent, so without this break an absolute path would loop forever.
        // For /a/b/prog the walk checks /a/b, /a and then /; a relative path ends at an empty
        // parent instead.
        if (folder == folder.root_path()) break;
    }
    return true;
}

struct Copies {
    std::mutex mutex;
    std::map<std::filesystem::path, std::filesystem::path> of; // binary -> its copy
    pid_t owner = ::getpid();                                  // a forked child that exits leaves them
    ~Copies() {
        if (::getpid() != owner) return;
        std::error_code ignored;
        // Each copy sits alone in a folder made for it, so removing the parent takes both.
        for (const auto& [binary, copy] : of) std::filesystem::remove_all(copy.parent_path(), ignored);
    }
};

Copies& copies() {
    static Copies made;
    return made;
}

} // namespace

StartReport::StartReport() {
    std::array<int, 2> ends{-1, -1};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    read_end_ = ends[0];
    write_end_ = ends[1];
}

StartReport::~StartReport() {
    if (read_end_ >= 0) ::close(read_end_);
    if (write_end_ >= 0) ::close(write_end_);
}

void StartReport::fail(StartStep step, int status) const noexcept {
    // errno is saved before write can change it. Three ints fit well within what a pipe takes in
    // one piece, so the parent never sees half a report.
    const std::array<int, 3> what{static_cast<int>(step), errno, status};
    [[maybe_unused]] ssize_t ignored = ::write(write_end_, what.data(), sizeof what);
    ::_exit(status);
}

// The parent's own write end has to go first: while it is open, the read would wait forever after
// a successful exec, since a pipe ends only when its last writer is closed.
void StartReport::expect_started(pid_t child, const std::filesystem::path& binary) {
    ::close(write_end_);
    write_end_ = -1;
    std::array<int, 3> what{};
    ssize_t got = 0;
    do {
        got = ::read(read_end_, what.data(), sizeof what);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof what)) return; // closed by exec: the program runs
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::string ended = WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                          : "ended by signal " + std::to_string(WTERMSIG(status));
    throw std::runtime_error(binary.string() + " did not start: " + step_name(what[0]) + " failed with errno " +
                             std::to_string(what[1]) + " (" + std::strerror(what[1]) + "); the child " + ended);
}

std::filesystem::path reachable_by_others(const std::filesystem::path& binary) {
    if (others_can_run(binary)) return binary;
    Copies& made = copies();
    // Held through the copying too, so two threads asking for the same binary get one copy.
    std::lock_guard lock(made.mutex);
    if (auto found = made.of.find(binary); found != made.of.end()) return found->second;
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-binary-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    const std::filesystem::path folder(pattern);
    const std::filesystem::path copy = folder / binary.filename();
    std::filesystem::copy_file(binary, copy);
    // mkdtemp makes the folder with mode 0700, which would keep other users out whatever the
    // copy's own mode.
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    std::filesystem::permissions(copy, std::filesystem::perms(0755));
    made.of.emplace(binary, copy);
    if (!others_can_run(copy))
        throw std::runtime_error("the copy " + copy.string() + " of " + binary.string() +
                                 " is out of other users' reach too (set TMPDIR to a folder they can enter)");
    return copy;
}

} // namespace velmora::testing
