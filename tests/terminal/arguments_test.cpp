// SPDX-License-Identifier: GPL-3.0-or-later
// What the real binary does with its arguments, and the line it leaves on standard
// error after a run that found no num.dat: exit codes, which stream each text goes
// to, and that --help, --version and a wrong argument touch no file and no terminal.
#include "terminal/operator_script.hpp"
#include "terminal/pty_session.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::terminal {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;

const std::string counter_hint =
    "velmora: no num.dat in this folder; make it with: printf ' 1 \\r\\n' > num.dat\n";

std::map<std::string, std::string> snapshot(const TempFolder& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        files[entry.path().filename().string()] = folder.read(entry.path().filename().string());
    return files;
}

enum class Says { usage, version, nothing };

struct ArgumentsCase {
    std::string name;
    std::vector<std::string> arguments;
    int exit_code;
    Says out; // what standard output holds
    bool error_line; // the reason on standard error, then the line that points to --help
};

void PrintTo(const ArgumentsCase& c, std::ostream* out) { *out << c.name; }

class Arguments : public ::testing::TestWithParam<ArgumentsCase> {};

::testing::AssertionResult holds(const std::string& out, Says says) {
    switch (says) {
    case Says::nothing:
        if (out.empty()) return ::testing::AssertionSuccess();
        break;
    case Says::version:
        if (out.starts_with("velmora " VELMORA_VERSION "\nCopyright (C) ")) return ::testing::AssertionSuccess();
        break;
    case Says::usage:
        // What it does, the folder and its file, how to make num.dat, where to read more.
        if (out.starts_with("Usage: velmora\n") && out.find("traffic.out") != std::string::npos &&
            out.find("printf ' 1 \\r\\n' > num.dat") != std::string::npos &&
            out.find("velmora(1)") != std::string::npos && out.ends_with("\n"))
            return ::testing::AssertionSuccess();
        break;
    }
    return ::testing::AssertionFailure() << "standard output:\n" << out;
}

TEST_P(Arguments, AnswerOnTheRightStreamAndTouchNothing) {
    const ArgumentsCase& c = GetParam();
    TempFolder folder;
    folder.write("num.dat", " 12 \r\n");
    TempFolder apart; // standard error goes to a file outside the station's folder
    StreamRun run = run_redirected(VELMORA_BINARY, folder.path(), "x\n", patience,
                                   {.arguments = c.arguments, .error_file = apart.path() / "error"});
    ASSERT_TRUE(run.status && run.status->exited) << run.output;
    EXPECT_EQ(run.status->code, c.exit_code);
    EXPECT_TRUE(holds(run.output, c.out));
    const std::string error = apart.read("error");
    if (c.error_line) {
        // The reason, then the same hint velmora-send gives.
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 2) << error;
        EXPECT_TRUE(error.starts_with("velmora: ") && error.ends_with("\nTry 'velmora --help'.\n")) << error;
    } else {
        EXPECT_EQ(error, "");
    }
    EXPECT_EQ(snapshot(folder), (std::map<std::string, std::string>{{"num.dat", " 12 \r\n"}}));

    // On a terminal: the same text, and not one escape sequence or mode change.
    PtySession session(VELMORA_BINARY, folder.path(), {.arguments = c.arguments});
    auto status = session.wait_exit();
    ASSERT_TRUE(status && status->exited) << session.dump();
    EXPECT_EQ(status->code, c.exit_code);
    EXPECT_EQ(session.output().find('\x1b'), std::string::npos) << session.output();
    std::string shown = session.output();
    shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
    if (c.out != Says::nothing) {
        EXPECT_TRUE(holds(shown, c.out));
    }
    EXPECT_EQ(snapshot(folder), (std::map<std::string, std::string>{{"num.dat", " 12 \r\n"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Velmora, Arguments,
    ::testing::Values(ArgumentsCase{"Help", {"--help"}, 0, Says::usage, false},
                      ArgumentsCase{"Version", {"--version"}, 0, Says::version, false},
                      ArgumentsCase{"ShortH", {"-h"}, 64, Says::nothing, true},
                      ArgumentsCase{"ShortV", {"-V"}, 64, Says::nothing, true},
                      ArgumentsCase{"UnknownOption", {"--helpme"}, 64, Says::nothing, true},
                      ArgumentsCase{"FolderName", {"station"}, 64, Says::nothing, true},
                      ArgumentsCase{"EmptyArgument", {""}, 64, Says::nothing, true},
                      ArgumentsCase{"HelpAndMore", {"--help", "extra"}, 64, Says::nothing, true},
                      ArgumentsCase{"VersionAndHelp", {"--version", "--help"}, 64, Says::nothing, true}),
    [](const auto& info) { return info.param.name; });

class OutputFails : public ::testing::TestWithParam<std::string> {};

TEST_P(OutputFails, OnAFullDiskIsAnError) {
    TempFolder folder;
    StreamRun run = run_redirected(VELMORA_BINARY, folder.path(), "", patience,
                                   {.arguments = {GetParam()}, .output_file = "/dev/full"});
    ASSERT_TRUE(run.status && run.status->exited) << run.output;
    EXPECT_NE(run.status->code, 0);
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

INSTANTIATE_TEST_SUITE_P(Velmora, OutputFails, ::testing::Values("--help", "--version"),
                         [](const auto& info) { return info.param == "--help" ? "Help" : "Version"; });

struct HintCase {
    std::string name;
    std::optional<std::string> counter; // num.dat, if there is one
    std::string error;                  // standard error afterwards
};

void PrintTo(const HintCase& c, std::ostream* out) { *out << c.name; }

class CounterHint : public ::testing::TestWithParam<HintCase> {};

// Only a folder without num.dat gets the line: an empty num.dat is damage, not a first run.
TEST_P(CounterHint, FollowsTheErrorScreenOnStandardError) {
    const HintCase& c = GetParam();
    TempFolder folder;
    if (c.counter) folder.write("num.dat", *c.counter);
    TempFolder apart;
    StreamRun run = run_redirected(VELMORA_BINARY, folder.path(), typed(start_script()), patience,
                                   {.error_file = apart.path() / "error"});
    ASSERT_TRUE(run.status && run.status->exited) << run.output;
    EXPECT_EQ(run.status->code, 1);
    EXPECT_EQ(apart.read("error"), c.error);
    EXPECT_EQ(run.output.find("printf"), std::string::npos) << "the hint is on standard output:\n" << run.output;
}

INSTANTIATE_TEST_SUITE_P(Velmora, CounterHint,
                         ::testing::Values(HintCase{"NoCounterFile", std::nullopt, counter_hint},
                                           HintCase{"EmptyCounterFile", "", ""},
                                           HintCase{"CounterOutOfRange", " 40000 \r\n", ""}),
                         [](const auto& info) { return info.param.name; });

// On a terminal the line comes once the error screen is closed, below what stays of it.
TEST(CounterHint, ComesBelowTheErrorScreenOnATerminal) {
    TempFolder folder;
    PtySession session(VELMORA_BINARY, folder.path());
    ASSERT_TRUE(play(session, {{"...press any key to enter the program", "x", false},
                               {"Hit any key to return to system", "", false}}));
    EXPECT_EQ(session.output().find("printf"), std::string::npos) << "the hint came before the screen closed";
    session.send("x");
    auto status = session.wait_exit();
    ASSERT_TRUE(status && status->exited) << session.dump();
    EXPECT_EQ(status->code, 1);
    std::optional<int> error_row, hint_row;
    for (int row = 1; row <= 25; ++row) {
        if (session.row(row).starts_with("File not found in opening num.dat")) error_row = row;
        if (session.row(row) + "\n" == counter_hint) hint_row = row;
    }
    ASSERT_TRUE(error_row && hint_row) << session.dump();
    EXPECT_GT(*hint_row, *error_row) << session.dump();
    EXPECT_FALSE(session.terminal_state().alternate_screen);
}

} // namespace
} // namespace velmora::terminal
