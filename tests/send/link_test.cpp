// SPDX-License-Identifier: GPL-3.0-or-later
// The links against real sockets and real child processes: a loopback TCP
// server that speaks telnet commands in both directions, and commands run with
// pipes.
#include "send/link.hpp"

#include "loopback_bbs.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora::send {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Listener = testing::LoopbackListener;

/// What the server side read within `limit`, stopping early once `want` bytes came.
std::string read_for(int fd, std::size_t want, std::chrono::milliseconds limit = 2s) {
    std::string got;
    auto deadline = Clock::now() + limit;
    while (got.size() < want && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buffer[256];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

/// Everything that arrives until `want` bytes of data came or the time is up.
std::string receive_for(Link& link, std::size_t want, std::chrono::milliseconds limit = 2s) {
    std::string got;
    auto deadline = Clock::now() + limit;
    while (got.size() < want && Clock::now() < deadline) got += link.receive(50ms);
    return got;
}

void write_all(int fd, std::string_view bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

struct TelnetCase {
    const char* name;
    std::vector<std::string> server_sends; // written one by one, so commands may be split across reads
    std::string we_receive;
    std::string server_gets_back; // our refusals
};

void PrintTo(const TelnetCase& c, std::ostream* os) { *os << c.name; }

class TelnetReceive : public ::testing::TestWithParam<TelnetCase> {};

TEST_P(TelnetReceive, StripsCommandsAndRefusesEveryOption) {
    const auto& c = GetParam();
    Listener listener;
    auto link = open_telnet("127.0.0.1", listener.port(), 2s);
    int server = listener.accept();
    ASSERT_GE(server, 0);
    for (const auto& piece : c.server_sends) {
        write_all(server, piece);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(receive_for(*link, c.we_receive.size()), c.we_receive);
    EXPECT_EQ(read_for(server, c.server_gets_back.size(), c.server_gets_back.empty() ? 100ms : 2s),
              c.server_gets_back);
    ::close(server);
}

INSTANTIATE_TEST_SUITE_P(
    Link, TelnetReceive,
    ::testing::Values(
        // F6FBB's own opening: IAC WONT ECHO, which needs no answer.
        TelnetCase{"fbb_banner", {"\xff\xfc\x01\r\nN0BBS BBS. TELNET Access\r\n"}, "\r\nN0BBS BBS. TELNET Access\r\n", ""},
        TelnetCase{"do_is_answered_wont", {"\xff\xfd\x18" "A"}, "A", "\xff\xfc\x18"},
        TelnetCase{"will_is_answered_dont", {"\xff\xfb\x01" "A"}, "A", "\xff\xfe\x01"},
        TelnetCase{"dont_needs_no_answer", {"\xff\xfe\x01" "A"}, "A", ""},
        TelnetCase{"doubled_ff_is_one_data_byte", {"A\xff\xff" "B"}, "A\xff" "B", ""},
        TelnetCase{"command_split_across_reads", {"A\xff", "\xfd", "\x1f" "B"}, "AB", "\xff\xfc\x1f"},
        TelnetCase{"subnegotiation_is_dropped", {"A\xff\xfa\x18\x01\xff\xf0" "B"}, "AB", ""},
        TelnetCase{"two_byte_commands_are_dropped", {"A\xff\xf1\xff\xf9" "B"}, "AB", ""},
        TelnetCase{"cr_nul_is_a_bare_cr", {std::string("A\r\0B", 4)}, "A\rB", ""},
        TelnetCase{"commands_alone_are_not_an_answer", {"\xff\xfd\x01", "\xff\xfb\x03", "OK"}, "OK",
                   "\xff\xfc\x01\xff\xfe\x03"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Link, TelnetDoublesFfInWhatItSends) {
    Listener listener;
    auto link = open_telnet("127.0.0.1", listener.port(), 2s);
    int server = listener.accept();
    link->send("A\xff" "B\xff\xff\r", 2s);
    EXPECT_EQ(read_for(server, 7), "A\xff\xff" "B\xff\xff\xff\xff\r");
    ::close(server);
}

TEST(Link, TelnetGivesWhatCameBeforeTheCloseThenFails) {
    Listener listener;
    auto link = open_telnet("127.0.0.1", listener.port(), 2s);
    int server = listener.accept();
    write_all(server, "Bye\r\n");
    ::close(server);
    EXPECT_EQ(receive_for(*link, 5), "Bye\r\n");
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i) link->receive(50ms);
        },
        LinkError);
    // Sending into a closed connection is a LinkError too, never SIGPIPE.
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i) link->send("more\r", 2s);
        },
        LinkError);
}

TEST(Link, TelnetReceiveGivesNothingWhenNothingCame) {
    Listener listener;
    auto link = open_telnet("127.0.0.1", listener.port(), 2s);
    int server = listener.accept();
    EXPECT_EQ(link->receive(50ms), "");
    ::close(server);
}

TEST(Link, TelnetConnectFailures) {
    std::uint16_t closed_port;
    {
        Listener gone;
        closed_port = gone.port();
    }
    EXPECT_THROW(open_telnet("127.0.0.1", closed_port, 2s), LinkError);
    EXPECT_THROW(open_telnet("no-such-host.invalid", 23, 2s), LinkError);

    // A listener whose queue is full drops further connection requests: the connect must give up in time.
    Listener full(0);
    std::vector<std::unique_ptr<Link>> queued;
    auto start = Clock::now();
    try {
        for (int i = 0; i < 8; ++i) queued.push_back(open_telnet("127.0.0.1", full.port(), 300ms));
        ADD_FAILURE() << "every connect to a full queue succeeded";
    } catch (const LinkError& e) {
        EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
    EXPECT_LT(Clock::now() - start, 5s);
}

// A BBS that never reads, and a link command that stops reading: the write gives up at its deadline.
TEST(Link, EveryWriteHasItsDeadline) {
    const std::string flood(16 << 20, 'X');
    Listener listener;
    auto telnet = open_telnet("127.0.0.1", listener.port(), 2s);
    int server = listener.accept();
    auto command = open_command({"sleep", "30"});
    for (Link* link : {telnet.get(), command.get()}) {
        auto start = Clock::now();
        try {
            link->send(flood, 300ms);
            ADD_FAILURE() << "16 MiB taken by a side that never reads";
        } catch (const LinkError& e) {
            EXPECT_NE(std::string(e.what()).find("did not take what was sent within 0 s"), std::string::npos) << e.what();
        }
        EXPECT_LT(Clock::now() - start, 5s);
    }
    ::close(server);
}

extern "C" void stop_on_signal(int) { request_stop(); }

// What a handler for SIGINT, SIGTERM or SIGHUP does: a wait ends at once, on either link, with Interrupted.
TEST(Link, RequestStopFromASignalHandlerEndsTheWait) {
    prepare_stop();
    struct sigaction action {}, saved {};
    action.sa_handler = stop_on_signal;
    ::sigaction(SIGALRM, &action, &saved);
    Listener listener;
    auto telnet = open_telnet("127.0.0.1", listener.port(), 2s);
    int server = listener.accept();
    auto command = open_command({"sleep", "30"});
    for (Link* link : {telnet.get(), command.get()}) {
        itimerval in_100ms{{0, 0}, {0, 100000}};
        ::setitimer(ITIMER_REAL, &in_100ms, nullptr);
        auto start = Clock::now();
        EXPECT_THROW(link->receive(20s), Interrupted);
        EXPECT_LT(Clock::now() - start, 5s);
        // It stays stopped: the next wait, a write's included, ends at once too.
        EXPECT_THROW(link->receive(20s), Interrupted);
        clear_stop();
    }
    ::sigaction(SIGALRM, &saved, nullptr);
    ::close(server);
}

TEST(Link, CommandIsTheLinkBothWays) {
    auto link = open_command({"cat"});
    link->send("ST 62701 @ NTSIL\r\xff", 2s);
    EXPECT_EQ(receive_for(*link, 18), "ST 62701 @ NTSIL\r\xff"); // no telnet rules on a command link
}

TEST(Link, CommandArgumentsGoAsGivenWithoutAShell) {
    auto link = open_command({"printf", "%s|", "a b", "$HOME", ";", "*"});
    std::string got;
    try {
        for (int i = 0; i < 100; ++i) got += link->receive(50ms);
        ADD_FAILURE() << "the link did not report the end of the command";
    } catch (const LinkError&) {
    }
    EXPECT_EQ(got, "a b|$HOME|;|*|");
}

TEST(Link, CommandThatCannotRunIsALinkError) {
    try {
        open_command({"velmora-no-such-program"});
        FAIL() << "no error";
    } catch (const LinkError& e) {
        EXPECT_NE(std::string(e.what()).find("velmora-no-such-program"), std::string::npos) << e.what();
    }
    EXPECT_THROW(open_command({}), LinkError);
}

TEST(Link, CommandThatEndedIsALinkErrorOnSendNotASignal) {
    auto link = open_command({"true"});
    EXPECT_THROW(
        {
            for (int i = 0; i < 200; ++i) {
                link->send("B\r", 2s);
                std::this_thread::sleep_for(10ms);
            }
        },
        LinkError);
}

TEST(Link, CommandIsReapedEvenWhenItIgnoresItsInputClosing) {
    pid_t child = 0;
    {
        auto link = open_command({"sh", "-c", "echo $$; exec sleep 30"});
        std::string pid = receive_for(*link, 2);
        while (!pid.empty() && pid.back() != '\n') pid += link->receive(50ms);
        child = std::stoi(pid);
        ASSERT_EQ(::kill(child, 0), 0);
    }
    // Gone, not a zombie: kill would still find a zombie.
    EXPECT_EQ(::kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Every way a link fails to come up closes what it opened: a port nobody listens on, a program that
// cannot run (with and without its standard error passed on), a link that closes when it goes.
TEST(Link, NoDescriptorOutlivesALinkThatFailedOrWent) {
    std::uint16_t closed_port;
    {
        Listener gone;
        closed_port = gone.port();
    }
    prepare_stop(); // the process's own wake-up pipe, made once and kept
    const std::size_t before = open_descriptors();
    for (int round = 0; round < 3; ++round) {
        EXPECT_THROW(open_telnet("127.0.0.1", closed_port, 2s), LinkError);
        EXPECT_THROW(open_tcp("127.0.0.1", closed_port, 2s), LinkError);
        EXPECT_THROW(open_command({"velmora-no-such-program"}), LinkError);
        EXPECT_THROW(open_command({"velmora-no-such-program"}, [](std::string_view) {}), LinkError);
        open_command({"true"}, [](std::string_view) {}).reset();
    }
    EXPECT_EQ(open_descriptors(), before);
}

// Too few descriptors left for the pipes a command needs: the ones made before the failure are closed
// again. In a child process, so that the limit binds nothing else.
TEST(Link, APipeThatCannotBeMadeLeavesNoneOfTheOthersOpen) {
    for (int spare : {1, 3, 5, 7}) {
        SCOPED_TRACE(spare);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            prepare_stop(); // the process's own wake-up pipe, made once and kept
            const std::size_t before = open_descriptors();
            std::vector<int> open;
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
                open.push_back(std::stoi(entry.path().filename().string()));
            // The listing's own descriptor is among them, closed by now.
            std::erase_if(open, [](int fd) { return ::fcntl(fd, F_GETFD) < 0; });
            // The lowest limit below which exactly `spare` descriptors are free.
            int bound = 0;
            for (int free = 0; free < spare || std::count(open.begin(), open.end(), bound) > 0; ++bound)
                if (std::count(open.begin(), open.end(), bound) == 0) ++free;
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            const rlimit unlimited = limit;
            limit.rlim_cur = static_cast<rlim_t>(bound);
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
            bool failed = false;
            try {
                open_command({"true"}, [](std::string_view) {});
            } catch (const LinkError& e) {
                // The limit goes before the error is read: built with UndefinedBehaviorSanitizer, the call
                // to what() is checked through a pipe of the sanitizer's own, which the limit would refuse.
                ::setrlimit(RLIMIT_NOFILE, &unlimited);
                failed = std::string(e.what()).find("cannot make a pipe") != std::string::npos;
            } catch (...) {
                ::_exit(4);
            }
            ::_exit(!failed ? 2 : open_descriptors() == before ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a descriptor stayed open; 2: no pipe failed; 3: no limit; 4: other";
    }
}

} // namespace
} // namespace velmora::send
