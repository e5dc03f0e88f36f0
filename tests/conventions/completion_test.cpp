// SPDX-License-Identifier: GPL-3.0-or-later
// The bash completion of every program, loaded into a real bash as
// bash-completion would load it: the options it offers are the ones the real
// --help lists, and an option's value gets files, nothing, or no more options.
#include "support/program_run.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

// Sources the completion file ($1) and completes the words after it, the last one
// being the word under the cursor; prints the offers, one a line.
const std::string complete_script = R"(source "$1" || exit 3
shift
registered=$(complete -p "$1") || exit 4
function=${registered#*-F }
function=${function%% *}
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
"$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";

struct Offers {
    int status = -1;
    std::set<std::string> words;
    std::string err;
};

Offers complete(const TempFolder& folder, const std::vector<std::string>& words) {
    TempFolder script; // apart, so that it is no file on offer
    script.write("complete", complete_script);
    std::vector<std::string> arguments{"--norc", "--noprofile", (script.path() / "complete").string(),
                                       std::string(VELMORA_COMPLETIONS "/") + words.front()};
    arguments.insert(arguments.end(), words.begin(), words.end());
    const ProgramRun run = run_program("/bin/bash", folder.path(), arguments);
    Offers offers{run.status, {}, run.err};
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) offers.words.insert(line);
    return offers;
}

class Completion : public ::testing::TestWithParam<std::string> {};

TEST_P(Completion, OffersTheOptionsHelpLists) {
    TempFolder folder;
    const std::string binary = GetParam() == "velmora"        ? VELMORA_BINARY
                               : GetParam() == "velmora-take" ? VELMORA_TAKE_BINARY
                                                              : VELMORA_SEND_BINARY;
    const ProgramRun help = run_program(binary, folder.path(), {"--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    // Every "--name" the text mentions, where a word begins.
    std::set<std::string> listed;
    const std::string& text = help.out;
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        if (at > 0 && text[at - 1] != ' ' && text[at - 1] != '\n' && text[at - 1] != '(' && text[at - 1] != '[')
            continue;
        std::size_t end = at + 2;
        while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || text[end] == '-')) ++end;
        if (end > at + 2) listed.insert(text.substr(at, end - at));
    }
    ASSERT_FALSE(listed.empty()) << help.out;
    const Offers offers = complete(folder, {GetParam(), "--"});
    EXPECT_EQ(offers.status, 0) << offers.err;
    EXPECT_EQ(offers.err, "");
    EXPECT_EQ(offers.words, listed);
}

INSTANTIATE_TEST_SUITE_P(All, Completion, ::testing::Values("velmora", "velmora-send", "velmora-take"),
                         [](const auto& info) {
                             return info.param == "velmora" ? "Velmora" : info.param == "velmora-take" ? "VelmoraTake" : "VelmoraSend";
                         });

struct ValueCase {
    std::string name;
    std::vector<std::string> words; // the program, then the words typed; the last is under the cursor
    std::set<std::string> offers;
};

void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }

class CompletionOfValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(CompletionOfValues, FitsTheOption) {
    TempFolder folder;
    folder.write("pw.txt", "");
    folder.write("session.log", "");
    const Offers offers = complete(folder, GetParam().words);
    EXPECT_EQ(offers.status, 0) << offers.err;
    EXPECT_EQ(offers.words, GetParam().offers);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompletionOfValues,
    ::testing::Values(
        ValueCase{"AFileForThePasswordFile", {"velmora-send", "--password-file", "p"}, {"pw.txt"}},
        // bash splits "--log=s" at "=" by default (COMP_WORDBREAKS); without that it is one word.
        ValueCase{"AFileAfterEquals", {"velmora-send", "--log", "=", "s"}, {"session.log"}},
        ValueCase{"AFileRightAfterEquals", {"velmora-send", "--log", "="}, {"pw.txt", "session.log"}},
        ValueCase{"AFileInOneWord", {"velmora-send", "--log=s"}, {"--log=session.log"}},
        ValueCase{"NothingForACallSign", {"velmora-send", "--call", ""}, {}},
        ValueCase{"NothingForSeconds", {"velmora-send", "--timeout", "1"}, {}},
        ValueCase{"OptionsByTheirStart", {"velmora-send", "--dry-run", "--c"}, {"--call", "--connect"}},
        ValueCase{"NoOptionAfterTheDoubleDash", {"velmora-send", "--", "--"}, {}},
        ValueCase{"VelmoraTakesOneOptionOnly", {"velmora", "--help", "--"}, {}}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace velmora::testing
