// SPDX-License-Identifier: GPL-3.0-or-later
// The plain terminal (TERM=dumb) on a real pty, at its "press any key" waits,
// where the tty is taken out of line mode: a key's escape sequence split across
// reads, Ctrl-Z and fg under a shell's job control, signals that end the
// program, the error screen's wait, and answers that the tty echoed. What the
// program does between reads is seen through /proc, never guessed by a sleep.
#include "terminal/operator_script.hpp"
#include "terminal/pty_session.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>

namespace velmora::terminal {
namespace {

using testing::fixture;
using testing::Message;
using testing::TempFolder;

/// Whether `done` comes to hold within the patience, looked at every 2 ms: for
/// what /proc shows, which no output of the program announces.
bool comes_true(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string proc_file(pid_t pid, const std::string& name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

/// Bytes the process has taken with read(2) so far.
long bytes_read(pid_t pid) {
    const std::string io = proc_file(pid, "io");
    const std::size_t at = io.find("rchar: ");
    return at == std::string::npos ? -1 : std::stol(io.substr(at + 7));
}

/// The process's state letter (R, S, T, ...), or '?' when it is gone.
char state_of(pid_t pid) {
    const std::string stat = proc_file(pid, "stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?' : stat[name_end + 2];
}

/// The system call the process is blocked in, or -1.
long blocked_in(pid_t pid) {
    std::istringstream call(proc_file(pid, "syscall"));
    long number = -1;
    return call >> number ? number : -1;
}

/// Whether this test process may read what /proc holds of `pid` (ptrace rules
/// may forbid it, even for a child).
bool proc_readable(pid_t pid, const std::string& name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
    std::string line;
    return static_cast<bool>(std::getline(file, line));
}

/// At the start screen's wait, the tty out of line mode.
::testing::AssertionResult at_start_wait(PtySession& session) {
    if (!session.wait_for_text("...press any key to enter the program"))
        return ::testing::AssertionFailure() << "no start screen:\n" << session.dump();
    if (!session.wait_until([&] { return !session.terminal_state().line_editing; }))
        return ::testing::AssertionFailure() << "the tty stays in line mode at the wait";
    return ::testing::AssertionSuccess();
}

/// The station questions after the start screen, one message, the farewell.
Script after_the_start_screen() {
    Script script = start_script();
    script.erase(script.begin());
    return script + message_script(Message{}) + farewell_script();
}

::testing::AssertionResult saved_one_message(PtySession& session, const TempFolder& folder) {
    auto status = session.wait_exit();
    if (!status) return ::testing::AssertionFailure() << "still running:\n" << session.dump();
    if (!status->exited || status->code != 0)
        return ::testing::AssertionFailure() << "ended with " << status->code << ", signal " << status->signal;
    if (!session.terminal_state().line_editing) return ::testing::AssertionFailure() << "the tty is left raw";
    if (!folder.exists("traffic.out")) return ::testing::AssertionFailure() << "no traffic.out";
    if (folder.read("traffic.out") != fixture("terminal/one_message.out"))
        return ::testing::AssertionFailure() << "traffic.out differs:\n" << folder.read("traffic.out");
    return ::testing::AssertionSuccess();
}

struct SplitCase {
    const char* name;
    std::string first; // read by the program before the rest is sent
    std::string rest;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class SplitSequence : public ::testing::TestWithParam<SplitCase> {};

// Over a slow link the rest of an arrow's sequence comes in a read of its own: it
// is still the one key that leaves the start screen, not the start of the call.
TEST_P(SplitSequence, AtTheStartScreenIsOneKey) {
    const SplitCase& c = GetParam();
    TempFolder folder;
    folder.write("num.dat", " 12 \r\n");
    PtySession session(VELMORA_BINARY, folder.path(), {.term = "dumb"});
    ASSERT_TRUE(at_start_wait(session));
    if (!proc_readable(session.pid(), "io")) GTEST_SKIP() << "/proc/<pid>/io cannot be read here";
    const long before = bytes_read(session.pid());
    session.send(c.first);
    ASSERT_TRUE(comes_true([&] { return bytes_read(session.pid()) > before; })) << "the first part is not read";
    session.send(c.rest);
    ASSERT_TRUE(play(session, after_the_start_screen()));
    EXPECT_TRUE(saved_one_message(session, folder));
    EXPECT_EQ(session.output().find("What is your call ? [A"), std::string::npos) << session.output();
}

INSTANTIATE_TEST_SUITE_P(Keys, SplitSequence,
                         ::testing::Values(SplitCase{"up_after_the_escape", "\x1b", "[A"},
                                           SplitCase{"up_after_the_bracket", "\x1b[", "A"},
                                           SplitCase{"up_in_cursor_mode", "\x1b", "OA"},
                                           SplitCase{"f5_in_the_parameters", "\x1b[1", "5~"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Under a shell's job control: Ctrl-Z at the wait gives the shell a tty in line
// mode, with echo; fg gives the wait its own modes again, so one key still
// leaves the start screen.
TEST(PlainTerminal, CtrlZAtAWaitGivesTheShellItsModesAndFgTakesThemBack) {
    TempFolder folder;
    folder.write("num.dat", " 12 \r\n");
    PtySession session(VELMORA_JOB_SHELL, folder.path(), {.term = "dumb", .arguments = {VELMORA_BINARY}});
    ASSERT_TRUE(at_start_wait(session));
    pid_t job = -1;
    ASSERT_TRUE(comes_true([&] {
        std::istringstream children(proc_file(session.pid(), "task/" + std::to_string(session.pid()) + "/children"));
        return static_cast<bool>(children >> job);
    }));

    session.send("\x1a");
    ASSERT_TRUE(comes_true([&] { return state_of(job) == 'T'; })) << "Ctrl-Z did not stop the program";
    EXPECT_TRUE(session.terminal_state().line_editing) << "stopped, the program left the tty raw";

    session.signal(SIGUSR1); // the shell's fg
    ASSERT_TRUE(comes_true([&] { return !session.terminal_state().line_editing; }))
        << "continued, the wait is in line mode";
    ASSERT_TRUE(play(session, start_script() + message_script(Message{}) + farewell_script()));
    EXPECT_TRUE(saved_one_message(session, folder));
}

struct EndingCase {
    std::string term;
    int signal;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.term << " " << c.signal; }

class EndingSignal : public ::testing::TestWithParam<EndingCase> {};

// A signal that ends the program at a wait still leaves the tty in line mode, and
// the full screen's terminal as the shell had it.
TEST_P(EndingSignal, AtAWaitLeavesTheTtyInLineMode) {
    const EndingCase& c = GetParam();
    TempFolder folder;
    folder.write("num.dat", " 12 \r\n");
    PtySession session(VELMORA_BINARY, folder.path(), {.term = c.term});
    ASSERT_TRUE(at_start_wait(session));
    session.signal(c.signal);
    auto status = session.wait_exit();
    ASSERT_TRUE(status) << "the signal did not end the program";
    EXPECT_FALSE(status->exited);
    EXPECT_EQ(status->signal, c.signal) << "the signal's own end is kept, for the shell to see";
    const TerminalState after = session.terminal_state();
    EXPECT_TRUE(after.line_editing) << "the tty is left without ICANON and ECHO";
    EXPECT_FALSE(after.alternate_screen);
    EXPECT_TRUE(after.cursor_visible);
    EXPECT_TRUE(after.pen_plain);
}

std::vector<EndingCase> ending_cases() {
    std::vector<EndingCase> cases;
    for (const char* term : {"dumb", "xterm-256color"})
        for (int sig : {SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGRTMIN + 1}) cases.push_back({term, sig});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::ValuesIn(ending_cases()), [](const auto& info) {
    const char* name = sigabbrev_np(info.param.signal);
    std::string term = info.param.term == "dumb" ? "plain_" : "full_screen_";
    return term + (name ? std::string(name) : "RT" + std::to_string(info.param.signal - SIGRTMIN));
});

// As on the full screen, the error stays until a key is pressed.
TEST(PlainTerminal, TheErrorScreenWaitsForAKey) {
    TempFolder folder;
    PtySession session(VELMORA_BINARY, folder.path(), {.term = "dumb"});
    ASSERT_TRUE(play(session, {{"...press any key to enter the program", "x", false},
                               {"File not found in opening num.dat", "", false},
                               {"Hit any key to return to system", "", false}}));
    if (!proc_readable(session.pid(), "syscall")) GTEST_SKIP() << "/proc/<pid>/syscall cannot be read here";
    ASSERT_TRUE(comes_true([&] {
        const long call = blocked_in(session.pid());
        return call == SYS_poll || call == SYS_ppoll;
    })) << "not waiting for a key:\n" << session.output();
    EXPECT_FALSE(session.terminal_state().line_editing) << "the key would wait for Enter";
    session.send("x");
    auto status = session.wait_exit();
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(status->code, 1);
    EXPECT_TRUE(session.terminal_state().line_editing);
}

// The tty echoes each answer with its line end; an answer that stays on its line
// is not written again before the prompt that follows it.
TEST(PlainTerminal, AnAnswerThatStaysOnItsLineIsShownOnce) {
    TempFolder folder;
    folder.write("num.dat", " 12 \r\n");
    PtySession session(VELMORA_BINARY, folder.path(), {.term = "dumb"});
    ASSERT_TRUE(play(session, start_script() + message_script(Message{}) + farewell_script()));
    EXPECT_TRUE(saved_one_message(session, folder));
    EXPECT_NE(session.output().find("City? SPRINGFIELD\r\n  State? IL\r\n"), std::string::npos) << session.output();
    EXPECT_EQ(session.output().find("SPRINGFIELD  State?"), std::string::npos) << session.output();
}

} // namespace
} // namespace velmora::terminal
