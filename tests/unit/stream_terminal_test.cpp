// SPDX-License-Identifier: GPL-3.0-or-later
// The stream terminal over pipes: keys decoded from UTF-8 text, what was printed
// written as plain text, and signals that end a wait.
#include "console/screen.hpp"
#include "console/terminal.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velmora::console {

// Stands outside the unnamed namespace because GoogleTest looks it up in the namespace of Key. The
// character code is shown as a hexadecimal number, and the stream is set back to decimal since
// std::hex would stay in force.
void PrintTo(const Key& key, std::ostream* out) {
    *out << "Key{kind " << static_cast<int>(key.kind) << ", ch 0x" << std::hex << int{key.ch} << std::dec << "}";
}

namespace {

using Kind = Key::Kind;

const Key enter{Kind::enter};
const Key other{Kind::other};
const Key end_of_input{Kind::end_of_input};

/// A stream terminal between two pipes: the test types into one and reads the other.
class StreamTerminalTest : public ::testing::Test {
protected:
    // The key pipe blocks, so wait_key() really has to wait for typing. The output pipe does not,
    // so written() can read until it is empty and return instead of hanging.
    void SetUp() override {
        ASSERT_EQ(pipe2(keys_, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(output_, O_CLOEXEC | O_NONBLOCK), 0);
    }
    // The terminal goes first, while the descriptors it was given are still open. Ends that a test
    // closed itself are marked -1 and skipped. The locale belongs to the whole process, so it is
    // put back for the next test.
    void TearDown() override {
        terminal_.reset();
        for (int fd : {keys_[0], keys_[1], output_[0], output_[1]})
            if (fd >= 0) close(fd);
        std::setlocale(LC_ALL, "C");
    }

    // Made on first use, so a test can set the locale, type keys or close a pipe end before the
    // terminal exists.
    Terminal& terminal() {
        if (!terminal_) {
            terminal_ = make_stream_terminal(keys_[0], output_[1]);
            terminal_->attach(screen_);
        }
        return *terminal_;
    }
    /// Prints `text` on the attached Screen ('\n' a line end) and shows it.
    void show(std::string_view text) {
        print(text);
        terminal().show();
    }
    void finish(std::string_view text) {
        print(text);
        terminal().finish();
    }
    void type(std::string_view bytes) {
        ASSERT_EQ(write(keys_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Closing the only write end is what the reader sees as end of input. The -1 keeps TearDown
    // from closing the number a second time.
    void end_input() {
        close(keys_[1]);
        keys_[1] = -1;
    }
    /// Everything written so far; the terminal writes before show() returns.
    std::string written() {
        std::string out;
        char bytes[4096];
        ssize_t n;
        while ((n = read(output_[0], bytes, sizeof bytes)) > 0) out.append(bytes, static_cast<std::size_t>(n));
        // Reading empties the pipe, so a second call returns only what was written since the
        // first.
        return out;
    }
    static void use_utf8_locale() {
        if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale here";
    }

    int keys_[2] = {-1, -1};
    int output_[2] = {-1, -1};
    Screen screen_; // outlives the terminal
    std::unique_ptr<Terminal> terminal_;

private:
    void print(std::string_view text) {
        // Called for its effect: the screen must be attached to the terminal before the first
        // character is put on it.
        terminal();
        for (char c : text) {
            if (c == '\n') screen_.line_end();
            else screen_.put_char(static_cast<std::uint8_t>(c));
        }
    }
};

// The typed bytes are a std::string, not a C string, so that a case can contain a zero byte.
struct TypedCase {
    const char* name;
    std::string typed;
    std::vector<Key> keys; // then end_of_input
};

class TypedKeys : public StreamTerminalTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedKeys, DecodeInOrderThenEndOfInput) {
    type(GetParam().typed);
    // Input ends before the first wait, so no wait can block once the typed bytes are used up.
    end_input();
    std::vector<Key> got;
    // The limit of 20 keys stops the loop if end of input is never reported; the comparison then
    // fails instead of the test running on.
    for (Key key = terminal().wait_key(); key != end_of_input && got.size() < 20; key = terminal().wait_key())
        got.push_back(key);
    EXPECT_EQ(got, GetParam().keys);
}

// Some literals are split, as in "\xAC" "A", because A and B are hexadecimal digits and would
// become part of the escape. ControlKeys gives its length of 6 to keep the final zero byte. A
// broken sequence must not swallow what follows: after \xC3 the A is still a key. The surrogate's
// three bytes give one key each, while a sequence cut off by the end gives a single one.
INSTANTIATE_TEST_SUITE_P(
    StreamTerminal, TypedKeys,
    ::testing::Values(
        TypedCase{"CrLfIsOneEnter", "A\r\nB", {Key::character('A'), enter, Key::character('B')}},
        TypedCase{"LoneCrAndLoneLf", "\rA\nB\n\r", {enter, Key::character('A'), enter, Key::character('B'), enter, enter}},
        TypedCase{"CrCrLfIsTwoEnters", "\r\r\n\n", {enter, enter, enter}},
        TypedCase{"AsciiIsItself", " 9Z~", {Key::character(' '), Key::character('9'), Key::character('Z'), Key::character('~')}},
        TypedCase{"Utf8IntoCodePage437", "\xC3\x89\xE2\x96\x91\xE2\x96\x92", {Key::character(0x90), Key::character(0xB0), Key::character(0xB1)}},
        TypedCase{"EuroSignIsNotInCodePage437", "\xE2\x82\xAC" "A", {other, Key::character('A')}},
        TypedCase{"ControlKeys", std::string("\x08\x7F\x1B\x03\x01\x00", 6),
                  {{Kind::backspace}, {Kind::backspace}, {Kind::escape}, {Kind::interrupt}, Key::character(1), Key::character(0)}},
        TypedCase{"InvalidUtf8KeepsWhatFollows", "\xFF\xC3" "A\x80", {other, other, Key::character('A'), other}},
        TypedCase{"SurrogateIsRefused", "\xED\xA0\x80" "B", {other, other, other, Key::character('B')}},
        TypedCase{"SequenceCutByEndOfInput", "A\xE2\x96", {Key::character('A'), other}}),
    [](const auto& info) { return std::string(info.param.name); });

// Enter is returned at once on the carriage return, without waiting to see what follows. The
// terminal has to remember it between calls to drop the line feed that arrives later.
TEST_F(StreamTerminalTest, CrLfSplitAcrossWritesIsOneEnter) {
    type("\r");
    EXPECT_EQ(terminal().wait_key(), enter);
    type("\nA");
    end_input(); // a wrong decoder then ends in end_of_input instead of hanging
    EXPECT_EQ(terminal().wait_key(), Key::character('A'));
}

TEST_F(StreamTerminalTest, Utf8SplitAcrossWritesWaitsForTheRest) {
    type("\xC3");
    // Creates the terminal on this thread; the other thread then uses terminal_ directly, so the
    // two never race to make it.
    terminal();
    auto key = std::async(std::launch::async, [this] { return terminal_->wait_key(); });
    // The rest is typed only once the terminal has read the first byte and waits again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int queued = 1;
    // FIONREAD tells how many bytes are still unread in the pipe. Zero means that the terminal has
    // taken \xC3, so \x89 truly arrives in a later read.
    while (ioctl(keys_[0], FIONREAD, &queued) == 0 && queued > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(queued, 0) << "the first byte was never read";
    type("\x89");
    end_input();
    EXPECT_EQ(key.get(), Key::character(0x90));
}

// End of input is a lasting state, not a key that is handed out once.
TEST_F(StreamTerminalTest, EndOfInputForEveryLaterWait) {
    type("X");
    end_input();
    EXPECT_EQ(terminal().wait_key(), Key::character('X'));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(terminal().wait_key(), end_of_input);
}

// Codes 0xB1 and 0x01 have to come out as the three-byte characters U+2592 and U+263A. Even the
// control code 1 is printed as its symbol.
TEST_F(StreamTerminalTest, PrintedTextAsUtf8WithLineEndsKept) {
    use_utf8_locale();
    show("\xB1\x01 73\nDE");
    EXPECT_EQ(written(), "\xE2\x96\x92\xE2\x98\xBA 73\nDE");
}

// No locale is set here, so the test runs in the plain C locale. The shade 0xB1 becomes a colon,
// and the accented capital 0x90 its base letter E.
TEST_F(StreamTerminalTest, PrintedTextAsAsciiOutsideUtf8) {
    show("\xB1\x90 73\n");
    EXPECT_EQ(written(), ":E 73\n");
}

TEST_F(StreamTerminalTest, FinishEndsTheLastLine) {
    show("73");
    finish("");
    EXPECT_EQ(written(), "73\n");

    // This text already ends its line, so finish() must not add a second line end.
    finish("SK\n");
    EXPECT_EQ(written(), "SK\n");
}

TEST_F(StreamTerminalTest, FinishWithNothingShownWritesNothing) {
    finish("");
    EXPECT_EQ(written(), "");
}

// With its reader gone a write to the pipe fails, and SIGPIPE would by default end the process.
// The test also wants the keys to keep working after that.
TEST_F(StreamTerminalTest, OutputReaderGoneIsNoCrash) {
    close(output_[0]);
    output_[0] = -1;
    show("QRT\n");
    finish("");
    type("A");
    end_input();
    EXPECT_EQ(terminal().wait_key(), Key::character('A'));
}

TEST_F(StreamTerminalTest, InterruptOncePerSignal) {
    // The terminal must exist before the signal is raised, as the default action of SIGINT would
    // end the test program.
    terminal();
    type("B");
    end_input();
    ASSERT_EQ(raise(SIGINT), 0);
    // The interrupt comes before the B already waiting in the pipe, and the next wait returns B,
    // so one signal gives exactly one key.
    EXPECT_EQ(terminal().wait_key(), Key{Kind::interrupt});
    EXPECT_EQ(terminal().wait_key(), Key::character('B'));
}

/// Runs in a child process, since an ending signal stays in force for the rest of the process.
[[noreturn]] void expect_hangup_while_waiting(int sig, int keys_fd, int output_fd) {
    alarm(10); // a wait that never ends kills the child instead of hanging the test
    // Made before the timer starts, so that the signal finds the terminal in place and not the
    // default action.
    auto terminal = make_stream_terminal(keys_fd, output_fd);
    timer_t timer;
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = sig;
    itimerspec in_a_while{};
    // Fires once after 20 milliseconds, as the interval stays zero. The delay gives wait_key()
    // time to be waiting when the signal comes.
    in_a_while.it_value.tv_nsec = 20'000'000;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0 || timer_settime(timer, 0, &in_a_while, nullptr) != 0)
        std::_Exit(2);
    const bool first = terminal->wait_key() == Key{Kind::hangup};
    // No second signal is sent, so these waits show that the hangup lasts, unlike an interrupt.
    const bool again = terminal->wait_key() == Key{Kind::hangup} && terminal->wait_key() == Key{Kind::hangup};
    // The exit code carries the result to the parent: 0 for success, 1 for a wrong key, 2 when the
    // timer could not be set.
    std::_Exit(first && again ? 0 : 1);
}

TEST_F(StreamTerminalTest, SigtermWhileWaitingIsHangup) {
    EXPECT_EXIT(expect_hangup_while_waiting(SIGTERM, keys_[0], output_[1]), ::testing::ExitedWithCode(0), "");
}

TEST_F(StreamTerminalTest, SighupWhileWaitingIsHangup) {
    EXPECT_EXIT(expect_hangup_while_waiting(SIGHUP, keys_[0], output_[1]), ::testing::ExitedWithCode(0), "");
}

// The A is in the pipe before the signal is raised, so both are ready at the first wait and the
// hangup has to win.
TEST_F(StreamTerminalTest, HangupComesBeforeKeysTypedAhead) {
    type("A");
    EXPECT_EXIT(
        {
            auto terminal = make_stream_terminal(keys_[0], output_[1]);
            raise(SIGTERM);
            std::_Exit(terminal->wait_key() == Key{Kind::hangup} ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace velmora::console
