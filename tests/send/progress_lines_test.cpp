// SPDX-License-Identifier: GPL-3.0-or-later
// What the operator reads while velmora-send works, through a pipe as a
// terminal would show it: each progress line shows as it is written, and what
// a --connect command says on its standard error comes between progress
// lines, never inside one. The link commands are small shell scripts that
// play the start of an F6FBB session.
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmora::send {
namespace {

using namespace std::chrono_literals;
using testing::fixture;
using testing::ProgramRun;
using testing::StartedProgram;
using testing::TempFolder;

/// velmora-send in `folder` as every test starts it, its standard output and standard error into one pipe,
/// as on a terminal.
StartedProgram piped_sender(const TempFolder& folder, const std::vector<std::string>& arguments) {
    return StartedProgram(VELMORA_SEND_BINARY, folder.path(), arguments, {.one_pipe = true});
}

TEST(ProgressLines, TheCheckShowsBeforeTheLinkIsUp) {
    TempFolder folder;
    folder.write("traffic.out", fixture("dialogue/emergency.out"));
    const std::string gate = (folder.path() / "gate").string();
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // A link that says nothing until the test has seen the line: if the line waited for the link, it never shows.
    folder.write("link.sh", "read x <gate\n");
    StartedProgram sender = piped_sender(folder, {"--call", "N0CALL", "--timeout", "60", "--connect", "sh link.sh"});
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
    const ProgramRun run = sender.wait();
    EXPECT_EQ(run.status, 2) << run.out;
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
    StartedProgram sender = piped_sender(folder, {"--call", "N0CALL", "--timeout", "20", "--connect", "sh bbs.sh"});
    const ProgramRun run = sender.wait();
    const std::string& all = run.out;
    EXPECT_EQ(run.status, 2) << all;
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
