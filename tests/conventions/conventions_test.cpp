// SPDX-License-Identifier: GPL-3.0-or-later
// The conventions every program of the package keeps alike, each a table over
// the real binaries: --help fits an 80-column terminal, --version in the GNU form, an
// answer that cannot be written is an error that says why, one shape for a
// usage error, and "--opt=value" and "--" read the same way.
#include "support/program_run.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

// `name` is what the program calls itself in its messages, `binary` the path of the built
// executable that the tests run.
struct Program {
    std::string name;
    std::string binary;
};

const Program composer{"velmora", VELMORA_BINARY};
const Program sender{"velmora-send", VELMORA_SEND_BINARY};
const Program taker{"velmora-take", VELMORA_TAKE_BINARY};

/// A test name for the program: "VelmoraSend".
std::string camel(const std::string& name) {
    // "velmora-send" gives "V", "elmora", then the dash is dropped and raises the next letter:
    // "VelmoraSend". The dash has to go because GoogleTest refuses it in a test name.
    std::string out;
    bool upper = true;
    for (char c : name) {
        if (c == '-') {
            upper = true;
            continue;
        }
        // The cast to unsigned char is needed, as toupper is undefined for a negative char.
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

// Splits at newlines and drops them. "a\nb\n" gives two lines, with no empty one at the end, and
// an empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class EachProgram : public ::testing::TestWithParam<Program> {};

TEST_P(EachProgram, HelpFitsAnEightyColumnTerminal) {
    TempFolder folder;
    const ProgramRun run = run_program(GetParam().binary, folder.path(), {"--help"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with("Usage: " + GetParam().name)) << run.out;
    // Checked by itself because lines_of gives the same lines with or without the final newline.
    EXPECT_TRUE(run.out.ends_with("\n"));
    // Under 80: a character in the last column makes some terminals wrap the line.
    for (const std::string& line : lines_of(run.out)) EXPECT_LT(line.size(), 80u) << line;
    // Asking for help must leave no file behind in the working folder.
    EXPECT_TRUE(entries(folder).empty());
}

TEST_P(EachProgram, VersionIsInTheGnuForm) {
    TempFolder folder;
    const ProgramRun run = run_program(GetParam().binary, folder.path(), {"--version"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = lines_of(run.out);
    // An assertion that stops the test, since the lines below index the first three. Further lines
    // are allowed.
    ASSERT_GE(lines.size(), 3u) << run.out;
    // The name and the version first, the package named when the program is only part of it.
    const std::string first = GetParam().name == "velmora" ? "velmora " VELMORA_VERSION
                                                           : GetParam().name + " (velmora) " VELMORA_VERSION;
    // For velmora-send the line is "velmora-send (velmora) " and the version. VELMORA_VERSION must
    // be a string literal, for it is joined to the text before it at compile time.
    EXPECT_EQ(lines[0], first);
    // Only the start is compared, year included, so a new year in the programs' text needs the
    // same change here.
    EXPECT_TRUE(lines[1].starts_with("Copyright (C) 2026 ")) << lines[1];
    EXPECT_EQ(lines[2], "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.");
    EXPECT_TRUE(entries(folder).empty());
}

INSTANTIATE_TEST_SUITE_P(All, EachProgram, ::testing::Values(composer, sender, taker),
                         [](const auto& info) { return camel(info.param.name); });

struct LostAnswerCase {
    Program program;
    std::string option;
    bool closed_pipe; // otherwise a full disk
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the case in a failure;
// without it the struct would be printed as raw bytes.
void PrintTo(const LostAnswerCase& c, std::ostream* out) {
    *out << c.program.name << " " << c.option << (c.closed_pipe ? " to a closed pipe" : " to /dev/full");
}

class LostAnswer : public ::testing::TestWithParam<LostAnswerCase> {};

// A write to /dev/full fails for want of space, and one to a closed pipe with a broken pipe. In
// the second case the program must also survive SIGPIPE: killed by it, it could give neither the
// status nor the message.
TEST_P(LostAnswer, IsExitStatus74AndSaysWhy) {
    const LostAnswerCase& c = GetParam();
    TempFolder folder;
    RunSetting setting;
    if (c.closed_pipe) setting.closed_pipe = true;
    else setting.output = "/dev/full";
    const ProgramRun run = run_program(c.program.binary, folder.path(), {c.option}, setting);
    EXPECT_EQ(run.status, 74);
    // For example "velmora-send: cannot write the version: Broken pipe". The last part is the
    // system's own error text.
    EXPECT_EQ(run.err, c.program.name + ": cannot write the " + (c.option == "--help" ? "help text" : "version") +
                           ": " + (c.closed_pipe ? "Broken pipe" : "No space left on device") + "\n");
    EXPECT_TRUE(entries(folder).empty());
}

// Three programs, two options and two kinds of lost output make 12 cases.
std::vector<LostAnswerCase> lost_answer_cases() {
    std::vector<LostAnswerCase> cases;
    for (const Program& program : {composer, sender, taker})
        for (const char* option : {"--help", "--version"})
            for (bool closed_pipe : {false, true}) cases.push_back({program, option, closed_pipe});
    return cases;
}

// Uses all three fields of the case, which keeps the names unique, as in
// "VelmoraSendVersionToAClosedPipe".
INSTANTIATE_TEST_SUITE_P(All, LostAnswer, ::testing::ValuesIn(lost_answer_cases()), [](const auto& info) {
    std::string name = camel(info.param.program.name);
    name += info.param.option == "--help" ? "Help" : "Version";
    return name + (info.param.closed_pipe ? "ToAClosedPipe" : "ToAFullDisk");
});

struct UsageCase {
    std::string what;
    Program program;
    std::vector<std::string> arguments;
    std::string reason; // the first line after "PROGRAM: "
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.what; }

class UsageErrorShape : public ::testing::TestWithParam<UsageCase> {};

// The whole of standard error is compared, so an extra line fails the test as surely as a wrong
// word.
TEST_P(UsageErrorShape, IsTheReasonThenTheHint) {
    const UsageCase& c = GetParam();
    TempFolder folder;
    folder.write("num.dat", " 12 \r\n");
    const ProgramRun run = run_program(c.program.binary, folder.path(), c.arguments);
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.err, c.program.name + ": " + c.reason + "\nTry '" + c.program.name + " --help'.\n");
    EXPECT_EQ(run.out, "");
    // The file laid down before the run is still the only entry: a usage error creates and removes
    // nothing. Its contents are not compared.
    EXPECT_EQ(entries(folder), std::vector<std::string>{"num.dat"});
}

std::vector<UsageCase> usage_cases() {
    std::vector<UsageCase> cases;
    // What every program must say alike, word for word; an operand each words its own way.
    const std::vector<std::pair<std::vector<std::string>, std::string>> alike{
        {{"--bogus"}, "unknown option --bogus"},
        {{"--bogus=1"}, "unknown option --bogus"},
        {{"-h"}, "unknown option -h"},
        {{"--help=yes"}, "--help takes no value"},
        {{"--version="}, "--version takes no value"},
        {{"--help", "--version"}, "give --help or --version, not both"},
        {{"--version", "--bogus"}, "unknown option --bogus"},
    };
    // Seven rows for three programs make 21 cases. The rows also fix details: "--bogus=1" is
    // reported without its value, and an unknown option wins over a --version given before it.
    for (const auto& [arguments, reason] : alike) {
        for (const Program& program : {composer, sender, taker}) {
            std::string what = program.name;
            for (const std::string& argument : arguments) what += " " + argument;
            cases.push_back({what, program, arguments, reason});
        }
    }
    cases.push_back({"velmora operand", composer, {"station"}, "unexpected argument \"station\""});
    // A lone "-" is an operand, not an option, so it gets the operand's message.
    cases.push_back({"velmora lone dash", composer, {"-"}, "unexpected argument \"-\""});
    // After "--" even "--help" is an operand, so it ends in a usage error and prints no help.
    cases.push_back({"velmora option after --", composer, {"--", "--help"}, "unexpected argument \"--help\""});
    cases.push_back({"velmora-send option after --", sender, {"--dry-run", "--", "--help"},
                     "--dry-run reaches no BBS: \"--help\" is left over"});
    // --log is the last word, so there is no value at all; the next case has an "=" with an empty
    // value, which is judged as a value and quoted as "".
    cases.push_back({"velmora-send missing value", sender, {"--dry-run", "--log"}, "--log needs a value"});
    cases.push_back({"velmora-send empty value after =", sender, {"--dry-run", "--timeout="},
                     "--timeout takes a number of seconds from 1 to 86400, not \"\""});
    return cases;
}

// "velmora --bogus=1" becomes "VelmoraBogusEquals1": letters and digits stay, and anything else is
// dropped and raises the next letter.
std::string test_name(std::string what) {
    std::string name;
    bool upper = true;
    for (char c : what) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        } else {
            // Spelled out so that a case with "=" differs in name from the same words without it.
            if (c == '=') name += "Equals";
            upper = true;
        }
    }
    return name;
}

// The index keeps names unique even where dropping the punctuation makes two of them equal, which
// GoogleTest would not accept.
INSTANTIATE_TEST_SUITE_P(All, UsageErrorShape, ::testing::ValuesIn(usage_cases()),
                         [](const auto& info) { return test_name(info.param.what) + std::to_string(info.index); });

struct ReadingCase {
    std::string what;
    Program program;
    std::vector<std::string> arguments;
    std::string shows; // part of standard output
};

void PrintTo(const ReadingCase& c, std::ostream* out) { *out << c.what; }

class ArgumentsRead : public ::testing::TestWithParam<ReadingCase> {};

// "--" ends the options and "--opt=value" is "--opt value", in either program.
TEST_P(ArgumentsRead, AsTheConventionsSay) {
    const ReadingCase& c = GetParam();
    TempFolder folder;
    folder.write("num.dat", " 12 \r\n");
    // The line of input answers velmora, which waits for a key at its opening screen. The other
    // run settings keep their defaults.
    const ProgramRun run = run_program(c.program.binary, folder.path(), c.arguments, {.input = "x\n"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Looks for the text anywhere in the output, so the rest of it may change freely.
    EXPECT_NE(run.out.find(c.shows), std::string::npos) << run.out;
}

// In the last case "--name=" is complete with its empty value, so "--call" after it is read as an
// option and K1ABC is used. Were it taken as the name, the expected line would not appear.
INSTANTIATE_TEST_SUITE_P(
    Both, ArgumentsRead,
    ::testing::Values(
        ReadingCase{"VelmoraRunsAfterADoubleDash", composer, {"--"}, "...press any key to enter the program"},
        ReadingCase{"VelmoraSendRunsAfterADoubleDash", sender, {"--dry-run", "--"}, "nothing to send"},
        ReadingCase{"VelmoraSendTakesAValueAfterEquals", sender, {"--call=N0CALL", "--dry-run"},
                    "A run would use call N0CALL, from the command line.\n"},
        ReadingCase{"VelmoraSendTakesAValueAfterAnEmptyEquals", sender, {"--dry-run", "--name=", "--call", "K1ABC"},
                    "A run would use call K1ABC, from the command line.\n"}),
    [](const auto& info) { return info.param.what; });

} // namespace
} // namespace velmora::testing
