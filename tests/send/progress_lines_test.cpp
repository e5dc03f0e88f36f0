// SPDX-License-Identifier: GPL-3.0-or-later
// What the operator reads while velmora-send works, through a pipe as a
// terminal would show it: each progress line shows as it is written, and what
// a --connect command says on its standard error comes between progress
// lines, never inside one. The link commands are small shell scripts that
// play the start of an F6FBB session.
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora::send {
namespace {

using namespace std::chrono_literals;
using testing::fixture;
using testing::TempFolder;

/// velmora-send in `folder`, standard output and standard error into one pipe, as on a terminal.
class PipedSender {
public:
    PipedSender(const TempFolder& folder, const std::vector<std::string>& arguments) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(folder.path().c_str()) != 0) ::_exit(120);
            int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            std::vector<char*> argv{const_cast<char*>(VELMORA_SEND_BINARY)};
            for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(VELMORA_SEND_BINARY, argv.data());
            ::_exit(121);
        }
        ::close(fds[1]);
        read_ = fds[0];
    }
    ~PipedSender() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(read_);
    }

    /// What came through the pipe until `want` is in it or 30 s passed.
    std::string read_until(std::string_view want) {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (seen_.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{read_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[1024];
            ssize_t n = ::read(read_, buffer, sizeof buffer);
            if (n <= 0) break;
            seen_.append(buffer, static_cast<std::size_t>(n));
        }
        return seen_;
    }
    /// Everything to the end, and the exit status.
    int finish(std::string& all) {
        all = read_until(std::string(1, '\0'));
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int read_ = -1;
    std::string seen_;
};

TEST(ProgressLines, TheCheckShowsBeforeTheLinkIsUp) {
    TempFolder folder;
    folder.write("traffic.out", fixture("dialogue/emergency.out"));
    const std::string gate = (folder.path() / "gate").string();
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // A link that says nothing until the test has seen the line: if the line waited for the link, it never shows.
    folder.write("link.sh", "read x <gate\n");
    PipedSender sender(folder, {"--call", "N0CALL", "--timeout", "60", "--connect", "sh link.sh"});
    std::string seen = sender.read_until("traffic.out: 1 message to send.\n");
    EXPECT_NE(seen.find("traffic.out: 1 message to send.\n"), std::string::npos) << seen;
    int opened = -1;
    for (int i = 0; i < 1000 && opened < 0; ++i) {
        opened = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); // no reader yet: ENXIO
        if (opened < 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(opened, 0) << seen;
    ASSERT_EQ(::write(opened, "\n", 1), 1);
    ::close(opened);
    std::string all;
    EXPECT_EQ(sender.finish(all), 2) << all;
}

TEST(ProgressLines, TheLinkCommandsComplaintsComeBetweenThem) {
    TempFolder folder;
    folder.write("traffic.out", fixture("dialogue/emergency.out"));
    // An F6FBB's login, then, once the send line came, complaints on standard error (the last one unended) and
    // the end of the link.
    folder.write("bbs.sh",
                 "printf '\\r\\nN0BBS BBS. TELNET Access\\r\\n\\r\\nCallsign : '\n"
                 "read call\n"
                 "printf '[FBB-7.0.11-AB1FHMRX$]\\r\\n(1) N0BBS BBS (H for help) >\\r\\n'\n"
                 "read send_line\n"
                 "printf 'link: first complaint\\nlink: second' >&2\n"
                 "printf 'We have no forwarding route for 62701. SYSOP will be advised.\\r\\n'\n"
                 "sleep 1\n");
    PipedSender sender(folder, {"--call", "N0CALL", "--timeout", "20", "--connect", "sh bbs.sh"});
    std::string all;
    EXPECT_EQ(sender.finish(all), 2) << all;
    const std::string progress = "1/1 NR 12 ST 62701 @ NTSIL ... not confirmed, the link failed: ";
    std::size_t line = all.find(progress);
    ASSERT_NE(line, std::string::npos) << all;
    std::size_t end = all.find('\n', line);
    ASSERT_NE(end, std::string::npos) << all;
    EXPECT_EQ(all.substr(line, end - line).find("link:"), std::string::npos) << all;
    EXPECT_NE(all.find("\nlink: first complaint\nlink: second\n", end), std::string::npos) << all;
}

} // namespace
} // namespace velmora::send
