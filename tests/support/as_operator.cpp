// SPDX-License-Identifier: GPL-3.0-or-later
// A child process with an operator's rights.
#include "support/as_operator.hpp"

#include <cerrno>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::testing {

// Runs the body in a forked child and hands its result back as the child's exit status. As root,
// the folder changes owner before the fork and the rights are dropped after it, so the parent
// stays root. Only the low eight bits of a result survive: 256 comes back as 0.
int as_operator(const std::filesystem::path& folder, const std::function<int()>& body) {
    const bool as_root = ::geteuid() == 0;
    uid_t uid = 0;
    gid_t gid = 0;
    if (as_root) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr) return cannot_become_nobody;
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
        if (::lchown(folder.c_str(), uid, gid) != 0) return cannot_become_nobody;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (::lchown(entry.path().c_str(), uid, gid) != 0) return cannot_become_nobody;
    }
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::alarm(20);
        // The order matters: once setuid has given up root, setgroups and setgid would be refused.
        if (as_root && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(cannot_become_nobody);
        if (::access(folder.c_str(), W_OK | X_OK) != 0) ::_exit(folder_not_writable);
        int code = body_threw;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace velmora::testing
