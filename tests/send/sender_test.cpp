// SPDX-License-Identifier: GPL-3.0-or-later
// The whole sender (traffic.out in, the books and the report out) over the
// recorded sessions of F6FBB, LinBPQ and JNOS, played by the scripted link (a
// fake BBS: LinBPQ and JNOS cannot run here; F6FBB runs for real in
// send_fbb_test). The run's summary, each way a message can be kept named for
// what it is; the password file; and the sender's password prompt in a pseudo-terminal: the real velmora-send is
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

#include "send/command_line.hpp"
#include "send/outbox.hpp"
#include "send/sender.hpp"

#include "in_terminal.hpp"
#include "scripted_link.hpp"
#include <sstream>
#include <sys/stat.h>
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

/// The block the recorded sessions carry (its preamble is no fourth line, which only warns).
std::string recorded_block(std::string_view title = "SPRINGFIELD IL 217-555-0100") {
    std::string block = "ST 62701 @ NTSIL\r\n" + std::string(title) + "\r\n";
    for (const std::string& line : testing::radiogram) block += line + "\r\n";
    return block + "/EX\r\n";
}

struct SenderRun {
    int status;
    std::string out, err;
};

/// The recording with its BID, in the BBS's words too, made the block's own.
testing::Transcript recording_for(const std::string& fixture_name, const std::string& bid) {
    std::string text = fixture("bbs/" + fixture_name);
    std::string lower = bid;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto [from, to] : {std::pair<std::string, std::string>{"T1A2B3C4D5E6", bid}, {"t1a2b3c4d5e6", lower}})
        for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    testing::Transcript t = testing::Transcript::parse(text);
    t.telnet = fixture_name.starts_with("linbpq/") || fixture_name.starts_with("jnos/");
    return t;
}

SenderRun send_over(const TempFolder& folder, const testing::Transcript& transcript) {
    Options options;
    options.call = "N0CALL";
    options.host = "bbs.example";
    options.password = "secret";
    options.timeout_seconds = 5;
    LinkSource source;
    std::function<std::chrono::steady_clock::time_point()> clock;
    source.open = [&](std::chrono::milliseconds) {
        auto link = std::make_unique<testing::ScriptedLink>(transcript);
        clock = link->clock();
        return link;
    };
    // The session is made after the link is open: it reads the link's time through this.
    source.clock = [&] { return clock ? clock() : std::chrono::steady_clock::now(); };
    std::ostringstream out, err;
    SenderRun run;
    run.status = send_all(options, folder.path(), out, err, source);
    run.out = out.str();
    run.err = err.str();
    return run;
}

struct WholeRun {
    const char* name;
    const char* fixture;
    int status;
    std::string line;         // the message's progress line, after " ... "; "<bid>" stands for its BID
    bool booked;              // in sent.out, out of traffic.out
    std::string kept = {};    // the summary's "Kept" line
    std::size_t cut = 0;      // the link drops after this many chunks of the recording (0: it does not)
};

void PrintTo(const WholeRun& c, std::ostream* os) { *os << c.name; }

class SenderOverRecordings : public ::testing::TestWithParam<WholeRun> {};

TEST_P(SenderOverRecordings, BooksWhatTheBbsProved) {
    const WholeRun& c = GetParam();
    TempFolder folder;
    const std::string block = recorded_block();
    folder.write("traffic.out", block);
    const std::string bid = bid_of(block);
    testing::Transcript t = recording_for(c.fixture, bid);
    if (c.cut > 0) t = t.cut_after(c.cut);
    SenderRun run = send_over(folder, t);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    std::string line = c.line;
    if (std::size_t at = line.find("<bid>"); at != std::string::npos) line.replace(at, 5, bid);
    EXPECT_NE(run.out.find("1/1 NR ? ST 62701 @ NTSIL ... " + line + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(folder.read("traffic.out"), c.booked ? "" : block);
    const bool in_sent = std::filesystem::exists(folder.path() / "sent.out") &&
                         folder.read("sent.out").find(block) != std::string::npos;
    EXPECT_EQ(in_sent, c.booked);
    const std::size_t kept = run.out.find("Kept in traffic.out: ");
    EXPECT_EQ(kept == std::string::npos ? "" : run.out.substr(kept), c.kept) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Sender, SenderOverRecordings,
    ::testing::Values(
        WholeRun{"fbb_stored", "stored.txt", 0, "stored, Bid <bid>", true},
        WholeRun{"linbpq_stored", "linbpq/stored.txt", 0, "stored, Bid <bid>", true},
        WholeRun{"jnos_stored", "jnos/stored.txt", 0, "stored, Bid <bid>", true},
        WholeRun{"linbpq_duplicate", "linbpq/duplicate.txt", 0, "the BBS already holds it, Bid <bid>", true},
        WholeRun{"jnos_duplicate", "jnos/duplicate.txt", 0, "the BBS already holds it, Bid <bid>", true},
        // The link drops after the title prompt.
        WholeRun{"jnos_link_drops", "jnos/stored.txt", 2, "not confirmed, the link failed: the BBS closed the link", false,
                 "Kept in traffic.out: 1 message not confirmed.\n", 7},
        WholeRun{"linbpq_link_drops", "linbpq/stored.txt", 2, "not confirmed, the link failed: the BBS closed the link",
                 false,
                 "Kept in traffic.out: 1 message not confirmed.\n", 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sender, ABlockLinBpqWouldCutIsNotSentAndTheSummarySaysSo) {
    TempFolder folder;
    const std::string block = recorded_block(std::string(60, 'T'));
    folder.write("traffic.out", block);
    SenderRun run = send_over(folder, recording_for("linbpq/login_password.txt", bid_of(block)));
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("... not sent: line 2: the title is 60 characters long, which LinBPQ cuts to 59\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Kept in traffic.out: 1 message not sent, which the BBS would not hold as sent.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(folder.read("traffic.out"), block);
    // The dry run says it before any link.
    std::ostringstream dry;
    EXPECT_EQ(dry_run(folder.path(), dry), 0);
    EXPECT_NE(dry.str().find("not sent to LinBPQ: line 2: the title is 60 characters long, which LinBPQ cuts to 59"),
              std::string::npos)
        << dry.str();
}

// A BBS whose answers stop following our lines (here: its text prompt, and at once a confirmation naming our BID
// with the right size, before our text went): the run stops, nothing is booked, the message stays.
TEST(Sender, OutOfStepStopsTheRunAndBooksNothing) {
    TempFolder folder;
    const std::string first = recorded_block();
    const std::string both = first + recorded_block("SECOND");
    folder.write("traffic.out", both);
    const std::string bid = bid_of(first);
    testing::Transcript t = recording_for("stored.txt", bid);
    // The text prompt and at once the confirmation the recording's BBS gives after "/EX".
    for (std::size_t i = 0; i + 2 < t.chunks.size(); ++i)
        if (t.chunks[i].bytes.starts_with("Enter the text")) {
            t.chunks[i].bytes += t.chunks[i + 2].bytes;
            break;
        }
    SenderRun run = send_over(folder, t);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.out.find("1/2 NR ? ST 62701 @ NTSIL ... not confirmed, the BBS went out of step\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("2/2"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("nothing more is sent"), std::string::npos) << run.err;
    EXPECT_EQ(folder.read("traffic.out"), both);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "sent.out") &&
                 folder.read("sent.out").find(first) != std::string::npos);
}

struct PasswordFile {
    const char* name;
    std::string bytes;
    std::optional<std::string> password; // nullopt: refused
};

void PrintTo(const PasswordFile& c, std::ostream* os) { *os << c.name; }

class PasswordFileRead : public ::testing::TestWithParam<PasswordFile> {};

// A second line would go to the BBS as a line of its own, and its answer be taken for the answer to ours.
TEST_P(PasswordFileRead, TakesTheFirstLineAndRefusesASecond) {
    TempFolder folder;
    folder.write("password", GetParam().bytes);
    ASSERT_EQ(::chmod((folder.path() / "password").c_str(), 0600), 0);
    const std::string path = (folder.path() / "password").string();
    if (GetParam().password) {
        EXPECT_EQ(read_password_file(path), *GetParam().password);
    } else {
        try {
            read_password_file(path);
            ADD_FAILURE() << "taken";
        } catch (const UsageError& e) {
            EXPECT_EQ(e.what, "the password file " + path + " holds more than one line; it must hold the password alone");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sender, PasswordFileRead,
                         ::testing::Values(PasswordFile{"no_line_end", "secret", "secret"},
                                           PasswordFile{"line_end", "secret\n", "secret"},
                                           PasswordFile{"cr_lf", "secret\r\n", "secret"},
                                           PasswordFile{"blank_line_after", "secret\n\n", "secret"},
                                           PasswordFile{"blank_lines_after_cr_lf", "secret\r\n\r\n", "secret"},
                                           PasswordFile{"blanks_inside", "pass word\n", "pass word"},
                                           PasswordFile{"two_lines", "secret\nother\n", std::nullopt},
                                           PasswordFile{"second_line_after_a_blank", "secret\n\nother", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::send
