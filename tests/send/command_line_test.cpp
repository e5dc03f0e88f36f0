// SPDX-License-Identifier: GPL-3.0-or-later
// The real velmora-send binary, run in a temporary folder with no terminal and
// standard input from /dev/null: usage errors, the password file's modes, the
// dry run's whole output, a second sender, and what happens when no BBS answers;
// and in a pseudo-terminal, the password asked without echo. Sending to a BBS is
// tested against a real F6FBB in the end-to-end tests.
#include "system/folder_lock.hpp"
#include "support/closed_port.hpp"
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"
#include "in_terminal.hpp"
#include "loopback_bbs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::send {

using system::FolderLock;
using system::FolderRole;

namespace {

using testing::fixture;
using testing::LoopbackListener;
using testing::read_until;
using testing::start_in_terminal;
using testing::TempFolder;

using Outcome = testing::ProgramRun;

/// Runs the program in `folder` with `arguments`; no terminal, no standard input;
/// standard output to `out_to` (such as /dev/full) when given.
Outcome run(const TempFolder& folder, const std::vector<std::string>& arguments, const std::string& out_to = "") {
    // The program's working folder is the test's own, so arguments such as password and files such
    // as traffic.out are named without a path.
    return testing::run_program(VELMORA_SEND_BINARY, folder.path(), arguments, {.output = out_to});
}

using testing::closed_port;

// One row of the table below: the run must end with status 64, with `says` somewhere in its
// standard error.
struct UsageCase {
    // It becomes the last part of the test's name, and GoogleTest wants names that are unique in
    // the suite and made of letters, digits and underscores.
    const char* what;
    std::vector<std::string> arguments;
    const char* says; // part of the message on standard error
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UsageCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const UsageCase& row, std::ostream* out) { *out << row.what; }

// No state is shared between rows: the test body makes a fresh folder for its row.
class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, End64WithTheReasonAndTouchNoFile) {
    TempFolder folder;
    // There is good traffic to send, so a run that went on despite the bad arguments would have
    // something to work on, and a change to the file would show.
    folder.write("traffic.out", fixture("blocks/good.out"));
    const Outcome result = run(folder, GetParam().arguments);
    EXPECT_EQ(result.status, 64) << result.err;
    EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Try 'velmora-send --help'."), std::string::npos);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(folder.read("traffic.out"), fixture("blocks/good.out"));
    EXPECT_FALSE(folder.exists("sent.out"));
}

// Several rows stand just past a limit: ports 0 and 65536 against 1 to 65535, packet length 257
// against 256, eight digipeaters A1 to A8 against seven, SSID 16 where AX.25 ends at 15, and the
// seven characters of N0CALLX where it has room for six. Both ways of giving a value, "--timeout
// 0" and "--timeout=2m", are covered.
INSTANTIATE_TEST_SUITE_P(
    Table, UsageErrors,
    ::testing::Values(
        UsageCase{"no_bbs", {"--call", "N0CALL"}, "no BBS given"},
        UsageCase{"no_call", {"127.0.0.1"}, "--call CALL is needed"},
        UsageCase{"call_with_blank", {"--call", "N0 CALL", "127.0.0.1"}, "is no call sign"},
        UsageCase{"unknown_option", {"--call", "N0CALL", "--speed", "9600", "127.0.0.1"}, "unknown option --speed"},
        UsageCase{"option_without_value", {"127.0.0.1", "--call"}, "--call needs a value"},
        UsageCase{"flag_with_value", {"--dry-run=yes"}, "--dry-run takes no value"},
        UsageCase{"password_on_command_line", {"--call", "N0CALL", "--password", "secret", "127.0.0.1"},
                  "never taken from the command line"},
        UsageCase{"port_zero", {"--call", "N0CALL", "127.0.0.1:0"}, "port must be a number from 1 to 65535"},
        UsageCase{"port_too_big", {"--call", "N0CALL", "127.0.0.1:65536"}, "port must be a number"},
        UsageCase{"port_not_a_number", {"--call", "N0CALL", "bbs.example:telnet"}, "port must be a number"},
        UsageCase{"empty_port", {"--call", "N0CALL", "127.0.0.1:"}, "port must be a number"},
        UsageCase{"two_bbses", {"--call", "N0CALL", "127.0.0.1", "127.0.0.2"}, "one BBS address only"},
        UsageCase{"host_and_connect", {"--call", "N0CALL", "--connect", "nc 127.0.0.1 23", "127.0.0.1"},
                  "either HOST[:PORT] or --connect"},
        UsageCase{"empty_connect", {"--call", "N0CALL", "--connect", "  "}, "--connect needs a command"},
        UsageCase{"timeout_zero", {"--call", "N0CALL", "--timeout", "0", "127.0.0.1"}, "--timeout takes a number"},
        UsageCase{"timeout_words", {"--call", "N0CALL", "--timeout=2m", "127.0.0.1"}, "--timeout takes a number"},
        UsageCase{"short_help", {"-h"}, "unknown option -h"},
        UsageCase{"short_version", {"-V"}, "unknown option -V"},
        UsageCase{"short_option_before_the_host", {"--call", "N0CALL", "-p", "23", "127.0.0.1"},
                  "unknown option -p"},
        UsageCase{"dry_run_with_a_host", {"--dry-run", "127.0.0.1"}, "--dry-run reaches no BBS"},
        UsageCase{"dry_run_with_a_command", {"--dry-run", "--connect", "nc 127.0.0.1 23"},
                  "--dry-run reaches no BBS"},
        UsageCase{"agw_without_call_of_bbs", {"--call", "N0CALL", "agw:127.0.0.1:8000"}, "no BBS call in agw:"},
        UsageCase{"agw_bbs_call_bad_ssid", {"--call", "N0CALL", "agw:/N0BBS-16"}, "is no call for the radio"},
        UsageCase{"agw_bad_port", {"--call", "N0CALL", "agw::80000/N0BBS"}, "port must be a number"},
        UsageCase{"agw_our_call_too_long", {"--call", "N0CALLX", "agw:/N0BBS"}, "is no call for the radio"},
        UsageCase{"via_bad_call", {"--call", "N0CALL", "--via", "N0DIG,WIDE 2", "agw:/N0BBS"},
                  "in --via is no digipeater call"},
        UsageCase{"via_too_many", {"--call", "N0CALL", "--via=A1,A2,A3,A4,A5,A6,A7,A8", "agw:/N0BBS"},
                  "--via takes 7 digipeaters at most"},
        UsageCase{"via_over_telnet", {"--call", "N0CALL", "--via", "N0DIG", "127.0.0.1"},
                  "--via is for a BBS over the radio"},
        UsageCase{"radio_port_over_connect", {"--call", "N0CALL", "--radio-port", "2", "--connect", "cat"},
                  "--radio-port is for a BBS over the radio"},
        UsageCase{"radio_port_zero", {"--call", "N0CALL", "--radio-port", "0", "agw:/N0BBS"},
                  "--radio-port takes a number from 1 to 255"},
        UsageCase{"paclen_too_big", {"--call", "N0CALL", "--paclen=257", "agw:/N0BBS"},
                  "--paclen takes a number from 1 to 256"},
        UsageCase{"missing_password_file", {"--call", "N0CALL", "--password-file", "none", "127.0.0.1"},
                  "cannot read the password file none"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(CommandLine, HelpAndVersion) {
    TempFolder folder;
    Outcome help = run(folder, {"--help"});
    EXPECT_EQ(help.status, 0);
    // A run needs the call sign, so the usage lines show it.
    EXPECT_TRUE(help.out.starts_with("Usage: velmora-send --call CALL [options] HOST[:PORT]\n"
                                     "       velmora-send --call CALL [options] --connect 'COMMAND ...'\n"
                                     "       velmora-send --call CALL [options] agw:[HOST][:PORT]/BBSCALL\n"
                                     "       velmora-send --dry-run\n"))
        << help.out;
    EXPECT_NE(help.out.find("--password-file FILE"), std::string::npos);
    Outcome version = run(folder, {"--version"});
    EXPECT_EQ(version.status, 0);
    // VELMORA_VERSION must be a string literal, since it is joined to its neighbours at compile
    // time.
    EXPECT_TRUE(version.out.starts_with("velmora-send (velmora) " VELMORA_VERSION "\nCopyright (C) ")) << version.out;
    // Written to a full disk, neither text is there to read: not a success.
    for (const char* option : {"--help", "--version"}) {
        // Writing to /dev/full fails with "no space left on device". Buffered text may meet that
        // error only when it is flushed, so the program has to flush and check before it settles
        // its exit status.
        Outcome full = run(folder, {option}, "/dev/full");
        EXPECT_EQ(full.status, 74) << option << ": " << full.err;
    }
    // Checked after all four runs, so a lock, log or traffic file left by one of them would show
    // here.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// One set of permission bits and whether a password file with them is accepted.
struct PasswordFileCase {
    const char* what;
    mode_t mode;
    bool taken;
};

void PrintTo(const PasswordFileCase& row, std::ostream* out) { *out << row.what; }

class PasswordFileModes : public ::testing::TestWithParam<PasswordFileCase> {};

// A refusal is status 64, like a usage error, and the message names the chmod command that mends
// it. The row with 0620 is refused with the same message, although its group may write and not
// read.
TEST_P(PasswordFileModes, OnlyAFileNoOneButItsOwnerCanReadIsTaken) {
    TempFolder folder;
    folder.write("traffic.out", fixture("blocks/good.out"));
    folder.write("password", "s3cret\n");
    // The mode is set by chmod because the mode a file is created with is narrowed by the umask;
    // this way the row's bits are exactly those on the file.
    ASSERT_EQ(::chmod((folder.path() / "password").c_str(), GetParam().mode), 0);
    // The file's mode is checked in a dry run too, though no BBS is there to want the password.
    // That lets the test do without one.
    const Outcome result = run(folder, {"--dry-run", "--password-file", "password"});
    if (GetParam().taken) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_EQ(result.status, 64);
        EXPECT_NE(result.err.find("may be read by others than its owner"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("chmod 600 password"), std::string::npos) << result.err;
    }
    // Neither stream may show the password, whether the file was taken or refused.
    EXPECT_EQ(result.out.find("s3cret"), std::string::npos);
    EXPECT_EQ(result.err.find("s3cret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, PasswordFileModes,
                         ::testing::Values(PasswordFileCase{"owner_read_write", 0600, true},
                                           PasswordFileCase{"owner_read", 0400, true},
                                           PasswordFileCase{"group_read", 0640, false},
                                           PasswordFileCase{"others_read", 0604, false},
                                           PasswordFileCase{"group_write_only", 0620, false},
                                           PasswordFileCase{"everyone", 0644, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// The folder starts with a sent.out as well, so the run is held to leaving both files byte for
// byte as they were.
TEST(CommandLine, ADryRunPrintsTheCheckAndTheListAndChangesNothing) {
    TempFolder folder;
    const std::string traffic = fixture("send/dry_run/traffic.out"), sent = fixture("send/dry_run/sent.out");
    folder.write("traffic.out", traffic);
    folder.write("sent.out", sent);
    const Outcome result = run(folder, {"--dry-run"});
    EXPECT_EQ(result.status, 1) << "kept stretches make the status 1";
    EXPECT_EQ(result.out, fixture("send/dry_run/expected.txt"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(folder.read("traffic.out"), traffic);
    EXPECT_EQ(folder.read("sent.out"), sent);
}

// What is never sent is shown by its line, as the operator would mend it: cut to a
// screen's width, and with no byte that a terminal would act on.
TEST(CommandLine, ADryRunShowsTheLineThatIsNotSentBoundedAndVisible) {
    TempFolder folder;
    std::string traffic = fixture("blocks/good.out");
    traffic.replace(0, traffic.find("\r\n"), "ST 62701-1234 @ NTSIL");
    // ESC [2J clears the screen on an ANSI terminal, and the 100 letters make the line too long to
    // be shown whole.
    const std::string junk = "\x1b[2J" + std::string(100, 'A') + "\r\n";
    folder.write("traffic.out", traffic + junk);
    const Outcome result = run(folder, {"--dry-run"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("  not sent, lines 1-14: line 1: \"ST 62701-1234 @ NTSIL\" is no send line"),
              std::string::npos)
        << result.out;
    // The escape byte is shown as the two characters ^[, so ^[[2J takes 5 places. With 56 of the
    // 100 letters and the three dots, 64 characters stand between the quotes.
    EXPECT_NE(result.out.find(": \"^[[2J" + std::string(56, 'A') + "...\" is outside any block\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
    // The blocks after the broken one are still listed, and the count starts at 1 with the first
    // that can be sent, here NR 13.
    EXPECT_NE(result.out.find("  1/"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(" NR 13 ST 63101 @ NTSMO  \"ST LOUIS MO 314-555-0199\""), std::string::npos)
        << result.out;
}

TEST(CommandLine, NothingToSendOpensNoLink) {
    TempFolder folder;
    // With a closed port as the BBS, an attempt to connect would end in status 2, so status 0
    // shows that none was made.
    Outcome none = run(folder, {"--call", "N0CALL", "127.0.0.1:" + std::to_string(closed_port())});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "There is no traffic.out in this folder: nothing to send.\n");
    // Only broken blocks: reported and kept, and no BBS is called (it would fail with 2).
    folder.write("traffic.out", fixture("blocks/titles.out").substr(0, 500));
    Outcome broken = run(folder, {"--call", "N0CALL", "127.0.0.1:" + std::to_string(closed_port())});
    EXPECT_EQ(broken.status, 1) << broken.err;
    EXPECT_NE(broken.out.find("Nothing to send.\n"), std::string::npos) << broken.out;
    EXPECT_EQ(folder.read("traffic.out"), fixture("blocks/titles.out").substr(0, 500));
}

TEST(CommandLine, ABbsThatDoesNotAnswerKeepsEverything) {
    TempFolder folder;
    folder.write("traffic.out", fixture("blocks/good.out"));
    const std::string bbs = "127.0.0.1:" + std::to_string(closed_port());
    const Outcome result = run(folder, {"--call", "N0CALL", "--timeout", "5", bbs});
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find("no link to the BBS 127.0.0.1:"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("Kept in traffic.out: 3 messages not confirmed.\n"), std::string::npos) << result.out;
    EXPECT_EQ(folder.read("traffic.out"), fixture("blocks/good.out"));
    EXPECT_FALSE(folder.exists("sent.out"));
}

TEST(CommandLine, ASecondSenderInTheFolderIsRefused) {
    TempFolder folder;
    folder.write("traffic.out", fixture("blocks/good.out"));
    // The test process itself plays the first sender. The lock stays in this variable to the end
    // of the test, so both runs below meet it.
    std::optional<FolderLock> first = FolderLock::try_take(folder.path(), FolderRole::sender);
    ASSERT_TRUE(first);
    // The port is closed, so a run that tried the link before looking at the lock would give 2
    // instead of 75.
    const Outcome result = run(folder, {"--call", "N0CALL", "127.0.0.1:" + std::to_string(closed_port())});
    EXPECT_EQ(result.status, 75);
    EXPECT_EQ(result.err, "velmora-send: another velmora-send is working in this folder; "
                          "try again when it has finished\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(folder.read("traffic.out"), fixture("blocks/good.out"));
    // A dry run only reads, so it runs beside a sender.
    EXPECT_EQ(run(folder, {"--dry-run"}).status, 0);
}

// The throwaway F6FBB lets loopback callers in without a password, so a BBS that asks
// for one is played here: a listening socket that asks for the call sign and the
// password, records the answers, and refuses the message.
class PasswordBbs {
public:
    // The async policy matters: a deferred task would start only at get(), and the program under
    // test would find nobody answering. It is started in the body, when listener_ is already
    // built.
    PasswordBbs() { heard_ = std::async(std::launch::async, [this] { return play(); }); }
    ~PasswordBbs() {
        // Members are destroyed in reverse order: heard_ goes first, and its destructor waits for
        // play() to end. Without this call a test that failed before connecting would hang there.
        // The same order keeps listener_ alive for as long as play() uses it, so the two must not
        // be swapped.
        listener_.shut_down(); // ends an accept that no caller came to
    }

    const std::string& address() const { return listener_.address(); }
    /// The lines the caller sent, once it has gone.
    std::vector<std::string> heard() { return heard_.get(); }

private:
    // A fixed script on its own thread. It does not look at the answers, so whatever password
    // comes is let in. What it heard reaches the test only through the future, so no lock is
    // needed.
    std::vector<std::string> play() const {
        std::vector<std::string> heard;
        // Negative once the destructor has shut the listener down: nobody called, and the list is
        // empty.
        int caller = listener_.accept();
        if (caller < 0) return heard;
        // Without MSG_NOSIGNAL, writing to a caller that has gone would raise SIGPIPE and kill the
        // test program. The result is dropped because the script simply goes on to its end.
        auto say = [&](std::string_view text) { (void)!::send(caller, text.data(), text.size(), MSG_NOSIGNAL); };
        // A line ends with a carriage return, which is cut off here. When the caller has gone
        // nothing is read and nothing recorded, so the list holds just the lines that came.
        auto hear = [&] {
            std::string line = read_until(caller, "\r");
            if (!line.empty()) heard.push_back(line.substr(0, line.find('\r')));
        };
        say("N0BBS BBS. TELNET Access\r\rCallsign : ");
        hear();
        say("\rPassword : ");
        hear();
        say("\r(1) N0BBS BBS (H for help) >");
        hear();
        // The prompt follows the error, so the caller can carry on in the session; what it sends
        // next is the "B" that the tests expect.
        say("\r*** Error : no route to 62701\r(1) N0BBS BBS (H for help) >");
        hear();
        ::close(caller);
        return heard;
    }

    LoopbackListener listener_;
    std::future<std::vector<std::string>> heard_;
};

/// The first block of good.out, whose BID is pinned in the outbox tests.
std::string one_block() {
    const std::string good = fixture("blocks/good.out");
    // The 5 takes in "/EX" and its "\r\n": found at 100, it gives the first 105 bytes. The fixture
    // must contain "/EX", for npos + 5 wraps round to 4.
    return good.substr(0, good.find("/EX") + 5);
}

TEST(CommandLine, APasswordIsAskedOnTheTerminalWithoutEchoOnlyWhenTheBbsAsks) {
    TempFolder folder;
    folder.write("traffic.out", one_block());
    PasswordBbs bbs;
    // `child` is the process to wait for, `terminal` the test's end of the pseudo-terminal:
    // reading it gives the screen, writing to it is typing.
    const auto [child, terminal] = start_in_terminal(
        folder.path(), {VELMORA_SEND_BINARY, "--call", "N0CALL", "--log", "session.log", bbs.address()});
    ASSERT_GE(child, 0);
    const std::string prompt = "Password for N0CALL at " + bbs.address() + ": ";
    // Typing waits for the whole prompt; sent earlier, the password could meet a terminal that
    // still echoes.
    std::string screen = read_until(terminal, prompt);
    ASSERT_NE(screen.find(prompt), std::string::npos) << screen;
    // Six letters and the carriage return of the Enter key make the 7 bytes.
    ASSERT_EQ(::write(terminal, "s3cret\r", 7), 7);
    // The screen is read before the wait below, because a child blocked on a full terminal buffer
    // would never exit.
    const std::string after = read_until(terminal, "");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(terminal);

    // heard() waits until the script has ended and can be called once for each PasswordBbs, as
    // get() empties the future.
    EXPECT_EQ(bbs.heard(), (std::vector<std::string>{"N0CALL", "s3cret", "ST 62701 @ NTSIL $UUPUODSZWGLA", "B"}));
    EXPECT_EQ(after.find("s3cret"), std::string::npos) << "the password was echoed: " << after;
    EXPECT_NE(after.find("1/1 NR 12 ST 62701 @ NTSIL ... refused: *** Error : no route to 62701"), std::string::npos)
        << after;
    // A refused message ends in status 1, not the 2 of a failed link or login.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << after;
    const std::string log = folder.read("session.log");
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    // Eight stars stand for a password of six letters, so the log does not give away its length
    // either.
    EXPECT_NE(log.find("> ********\n"), std::string::npos) << log;
    // The refused message stays in traffic.out unchanged.
    EXPECT_EQ(folder.read("traffic.out"), one_block());
}

TEST(CommandLine, APasswordFileGivesItsTextWithoutTheFinalLineEnd) {
    TempFolder folder;
    folder.write("traffic.out", one_block());
    // Both bytes of the line end must go, while the blank inside stays: 11 bytes in the file, 9
    // sent.
    folder.write("password", "pass word\r\n");
    // With read rights for others the file would be refused with status 64 and the BBS never
    // called.
    ASSERT_EQ(::chmod((folder.path() / "password").c_str(), 0600), 0);
    PasswordBbs bbs;
    const Outcome result = run(folder, {"--call", "N0CALL", "--password-file", "password", bbs.address()});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(bbs.heard(), (std::vector<std::string>{"N0CALL", "pass word", "ST 62701 @ NTSIL $UUPUODSZWGLA", "B"}));
}

TEST(CommandLine, APasswordAskedWithNoTerminalToAskOnIsALoginFailure) {
    TempFolder folder;
    folder.write("traffic.out", one_block());
    PasswordBbs bbs;
    const Outcome result = run(folder, {"--call", "N0CALL", bbs.address()});
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find("there is no terminal to ask it on (use --password-file FILE)"), std::string::npos)
        << result.err;
    // The caller leaves at the password prompt without sending even an empty line, which would
    // have been recorded as an empty string.
    EXPECT_EQ(bbs.heard(), (std::vector<std::string>{"N0CALL"}));
    EXPECT_EQ(folder.read("traffic.out"), one_block());
}

} // namespace
} // namespace velmora::send
