// SPDX-License-Identifier: GPL-3.0-or-later
// Starting one of the project's programs from a test: a child that cannot
// become the program tells the parent which step failed and why, so the test
// reports that instead of an empty screen; and a copy of a binary that another
// user can reach, for a clone in a folder only its owner may enter.
#pragma once

#include <filesystem>
#include <string>

#include <sys/types.h>

namespace velmora::testing {

/// The steps between fork and exec that can fail.
enum class StartStep { folder, user, limit, stream, exec };

/// A pipe, made before the fork, on which the child reports the step that failed
/// and its errno; exec closes it, which tells the parent the program runs.
class StartReport {
public:
    StartReport();
    ~StartReport();
    StartReport(const StartReport&) = delete;
    StartReport& operator=(const StartReport&) = delete;

    /// In the child: reports `step` with the errno now set and exits with `status`.
    /// Only async-signal-safe calls: the parent may have other threads.
    [[noreturn]] void fail(StartStep step, int status) const noexcept;
    /// In the parent, right after the fork: returns once `child` has become
    /// `binary`; when it failed first, reaps it and throws, naming the step, the
    /// errno and the exit status.
    void expect_started(pid_t child, const std::filesystem::path& binary);

private:
    int read_end_ = -1;
    int write_end_ = -1;
};

/// `binary` itself when every other user can reach and run it, otherwise a copy
/// in a temporary folder of mode 0755 (made once per binary, removed at exit).
/// As root the terminal tests run the program as nobody, who cannot enter a
/// clone in a folder of mode 0700 (a home folder, /root, `mktemp -d`).
std::filesystem::path reachable_by_others(const std::filesystem::path& binary);

} // namespace velmora::testing
