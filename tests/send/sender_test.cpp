// SPDX-License-Identifier: GPL-3.0-or-later
// The run's summary, each way a message can be kept named for what it is; and the sender's password prompt in a pseudo-terminal: the real velmora-send is
// ended by a signal while it waits for the password with the echo off, and the
// terminal it leaves behind must echo again. The BBS is a loopback listener that
// asks for the call sign and the password and then waits, since the throwaway
// F6FBB never asks a loopback caller for a password.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "send/sender.hpp"

#include "in_terminal.hpp"
#include "loopback_bbs.hpp"
#include "support/temp_folder.hpp"

namespace velmora::send {
namespace {

using testing::fixture;
using testing::start_in_terminal;
using testing::LoopbackListener;
using testing::read_until;
using testing::TempFolder;

/// A BBS on loopback that asks for the call sign, then the password, and waits.
class AskingBbs {
public:
    AskingBbs() {
        player_ = std::thread([this] {
            caller_ = listener_.accept();
            if (caller_ < 0) return;
            auto say = [&](std::string_view text) { (void)!::send(caller_, text.data(), text.size(), MSG_NOSIGNAL); };
            say("N0BBS BBS. TELNET Access\r\rCallsign : ");
            read_until(caller_, "\r");
            say("\rPassword : ");
        });
    }
    ~AskingBbs() {
        listener_.shut_down(); // ends an accept that no caller came to
        player_.join();
        if (caller_ >= 0) ::close(caller_);
    }
    const std::string& address() const { return listener_.address(); }

private:
    LoopbackListener listener_;
    int caller_ = -1;
    std::thread player_;
};

class EndedAtThePasswordPrompt : public ::testing::TestWithParam<int> {};

TEST_P(EndedAtThePasswordPrompt, LeavesTheTerminalEchoing) {
    TempFolder folder;
    const std::string good = fixture("blocks/good.out");
    folder.write("traffic.out", good.substr(0, good.find("/EX") + 5));
    AskingBbs bbs;
    const auto [child, terminal] =
        start_in_terminal(folder.path(), {VELMORA_SEND_BINARY, "--call", "N0CALL", bbs.address()});
    ASSERT_GE(child, 0);
    // The slave side, opened here too, so that its modes can be read once the child is gone.
    const int slave = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    const std::string prompt = "Password for N0CALL at " + bbs.address() + ": ";
    const std::string screen = read_until(terminal, prompt);
    ASSERT_NE(screen.find(prompt), std::string::npos) << screen;
    termios asking{};
    ASSERT_EQ(::tcgetattr(slave, &asking), 0);
    EXPECT_EQ(asking.c_lflag & ECHO, 0u) << "the echo is on while the password is asked";

    ::kill(child, GetParam());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << "status " << status;
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u) << "the echo stayed off";
    ::close(slave);
    ::close(terminal);
    EXPECT_EQ(folder.read("traffic.out"), good.substr(0, good.find("/EX") + 5));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedAtThePasswordPrompt, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? "sigint" : info.param == SIGTERM ? "sigterm" : "sighup";
                         });

struct SummaryCase {
    const char* name;
    Tally tally;
    std::string kept; // the "Kept in traffic.out" line, or "" when nothing is kept
};

void PrintTo(const SummaryCase& c, std::ostream* out) { *out << c.name; }

class Summary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(Summary, NamesEachWayAMessageIsKept) {
    const std::string text = summary(GetParam().tally);
    const std::size_t at = text.find("Kept in traffic.out: ");
    EXPECT_EQ(at == std::string::npos ? "" : text.substr(at), GetParam().kept) << text;
}

// The counts: messages, never_sent, stored, duplicate, already, refused, answered_otherwise, altered, not_booked.
INSTANTIATE_TEST_SUITE_P(
    Sender, Summary,
    ::testing::Values(SummaryCase{"AllStored", {2, 0, 2, 0, 0, 0, 0, 0, 0}, ""},
                      SummaryCase{"Refused", {2, 0, 1, 0, 0, 1, 0, 0, 0}, "Kept in traffic.out: 1 refused message.\n"},
                      SummaryCase{"AnsweredOtherwiseIsNotConfirmed", {2, 0, 1, 0, 0, 0, 1, 0, 0},
                                  "Kept in traffic.out: 1 message not confirmed.\n"},
                      SummaryCase{"StoredAltered", {3, 1, 0, 0, 0, 1, 0, 1, 0},
                                  "Kept in traffic.out: 1 refused message, 1 message stored altered, 1 message not "
                                  "confirmed, 1 stretch never sent.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::send
