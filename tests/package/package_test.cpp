// SPDX-License-Identifier: GPL-3.0-or-later
// The Debian package as an operator gets it: built with cpack from this build tree,
// checked by lintian, unpacked with dpkg -x into a temporary root, and the installed
// program run there with redirected input through one whole message, the one its
// manual's EXAMPLES show.
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using velmora::testing::fixture;
using velmora::testing::ProgramRun;
using velmora::testing::StartedProgram;
using velmora::testing::TempFolder;

namespace {

// No tool or program here may run longer than this: the alarm survives exec and ends a
// tool; a program of the package is killed at the end of its wait.
constexpr unsigned run_limit_seconds = 120;

struct Outcome {
    int exit_code = -1;  // 128 + signal when the process was killed
    std::string output;  // standard output and standard error together
};

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Runs `argv` in `folder` with standard input from `input` (or /dev/null) and its
/// output kept in `log`.
Outcome run(const std::vector<std::string>& argv, const fs::path& folder, const fs::path& log,
            const fs::path& input = "/dev/null") {
    const pid_t child = fork();
    if (child == 0) {
        const int in = ::open(input.c_str(), O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || chdir(folder.c_str()) != 0) _exit(126);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        alarm(run_limit_seconds);
        execvp(args[0], args.data());
        _exit(127);
    }
    Outcome outcome;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return outcome;
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.output = read_bytes(log);
    return outcome;
}

/// An installed program of the package, run in `folder` as every test runs one (an environment of its own,
/// no terminal) with `input` on its standard input.
Outcome run_installed(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& folder,
                      const std::string& input = "") {
    const ProgramRun run = StartedProgram(program, folder, arguments, {.input = input, .one_pipe = true})
                               .wait(std::chrono::seconds(run_limit_seconds));
    return {run.status, run.err + run.out}; // err: only the note of a run killed at the deadline
}

std::string first_line(const Outcome& outcome) {
    return outcome.output.substr(0, outcome.output.find('\n'));
}

/// The program's default message date for today, e.g. FEB 07.
std::string date_today() {
    static constexpr std::array<const char*, 12> months = {
        "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[3];
    std::snprintf(day, sizeof day, "%02d", local.tm_mday);
    return std::string(months[static_cast<std::size_t>(local.tm_mon)]) + " " + day;
}

std::string replaced(std::string text, const std::string& mark, const std::string& value) {
    if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
    return text;
}

/// The text of each .EX ... .EE display in the EXAMPLES section of a man page, with the
/// escapes it uses (\- and \(aq) turned back into the characters shown.
std::vector<std::string> examples_of(const std::string& page) {
    std::vector<std::string> examples;
    const auto start = page.find("\n.SH EXAMPLES\n");
    if (start == std::string::npos) return examples;
    const std::string section = page.substr(start, page.find("\n.SH ", start + 1) - start);
    for (auto at = section.find("\n.EX\n"); at != std::string::npos; at = section.find("\n.EX\n", at)) {
        at += 5;
        const auto end = section.find("\n.EE\n", at);
        std::string text = section.substr(at, end - at + 1);
        for (const auto& [escape, shown] : {std::pair{"\\-", "-"}, std::pair{"\\(aq", "'"}}) {
            for (auto e = text.find(escape); e != std::string::npos; e = text.find(escape, e + 1))
                text.replace(e, std::string(escape).size(), shown);
        }
        examples.push_back(text);
    }
    return examples;
}

/// The dialogue of a redirected run from the first question to the last answer, each
/// line without its trailing blanks.
std::string dialogue_of(const std::string& output) {
    std::istringstream lines(output);
    std::string dialogue;
    bool in_dialogue = false;
    for (std::string line; std::getline(lines, line);) {
        in_dialogue = in_dialogue || line.starts_with(" What is your call");
        if (!in_dialogue) continue;
        line.erase(line.find_last_not_of(' ') + 1);
        dialogue += line + "\n";
        if (line.starts_with("Would you like to send another message")) break;
    }
    return dialogue;
}

std::string without_carriage_returns(std::string text) {
    std::erase(text, '\r');
    return text;
}

class DebianPackage : public ::testing::Test {
protected:
    void SetUp() override {
        const Outcome arch = run({"dpkg", "--print-architecture"}, scratch.path(), log());
        ASSERT_EQ(arch.exit_code, 0) << arch.output;
        architecture = first_line(arch);

        const fs::path out = scratch.path() / "out";
        fs::create_directory(out);
        const Outcome cpack = run({VELMORA_CPACK, "--config", VELMORA_CPACK_CONFIG, "-G", "DEB", "-B",
                                   out.string()},
                                  scratch.path(), log());
        ASSERT_EQ(cpack.exit_code, 0) << cpack.output;

        std::vector<fs::path> debs;
        for (const auto& entry : fs::directory_iterator(out)) {
            if (entry.path().extension() == ".deb") debs.push_back(entry.path());
        }
        ASSERT_EQ(debs.size(), 1u) << cpack.output;
        deb = debs.front();
    }

    fs::path log() const { return scratch.path() / "log"; }

    /// The package unpacked as dpkg would install it, under a temporary root.
    fs::path unpacked() {
        const fs::path root = scratch.path() / "root";
        const Outcome unpacking = run({"dpkg", "-x", deb.string(), root.string()}, scratch.path(), log());
        EXPECT_EQ(unpacking.exit_code, 0) << unpacking.output;
        return root;
    }

    /// The bytes of a gzip'd file, uncompressed.
    std::string gunzipped(const fs::path& path) {
        const fs::path plain = scratch.path() / "gunzipped";
        const Outcome unzipping = run({"gzip", "-dc", path.string()}, scratch.path(), plain);
        EXPECT_EQ(unzipping.exit_code, 0) << path << ": " << unzipping.output;
        return unzipping.output;
    }

    std::string field(const std::string& name) const {
        const Outcome shown = run({"dpkg-deb", "--field", deb.string(), name}, scratch.path(), log());
        EXPECT_EQ(shown.exit_code, 0) << shown.output;
        return shown.output;
    }

    TempFolder scratch;
    std::string architecture;
    fs::path deb;
};

TEST_F(DebianPackage, IsNamedAndDescribedForDpkg) {
    EXPECT_EQ(deb.filename().string(), std::string("velmora_") + VELMORA_VERSION + "_" + architecture + ".deb");
    EXPECT_EQ(field("Package"), "velmora\n");
    EXPECT_EQ(field("Version"), std::string(VELMORA_VERSION) + "\n");
    EXPECT_EQ(field("Architecture"), architecture + "\n");
    EXPECT_EQ(field("Section"), "hamradio\n");
    EXPECT_THAT(field("Maintainer"), ::testing::MatchesRegex(".+ <.+@.+>\n"));
    // The summary is the first line; CPack's generic text would mean the description was lost.
    const std::string description = field("Description");
    EXPECT_NE(description.find("radiogram"), std::string::npos) << description;
    EXPECT_EQ(description.find("CPack"), std::string::npos) << description;
    // The package holds two programs, and says so; its paragraphs are parted as dpkg wants.
    EXPECT_NE(description.find("velmora-send"), std::string::npos) << description;
    EXPECT_NE(description.find("\n .\n"), std::string::npos) << description;
}

TEST_F(DebianPackage, DependsOnTheLibrariesTheProgramLinks) {
    const std::string depends = field("Depends");
    EXPECT_THAT(depends, ::testing::ContainsRegex("(^|, )libncursesw[0-9]+( |,|$)")) << depends;
    EXPECT_THAT(depends, ::testing::ContainsRegex("(^|, )libc6 \\(>= ")) << depends;
    EXPECT_THAT(depends, ::testing::ContainsRegex("(^|, )libstdc\\+\\+6 ")) << depends;
}

// Lintian runs as root in CI: --allow-root keeps its warning about that off the report.
// Every tag fails, the info and pedantic ones included, and the package carries no
// override to hide one: an overridden tag would be shown (O:), and an override that
// no longer matches anything is a tag of its own.
TEST_F(DebianPackage, LintianFindsNothingEvenPedantic) {
    const Outcome lint = run({VELMORA_LINTIAN, "--allow-root", "--no-cfg", "--ignore-lintian-env",
                              "--display-info", "--pedantic", "--show-overrides", "--tag-display-limit", "0",
                              "--fail-on", "error,warning,info,pedantic", deb.string()},
                             scratch.path(), log());
    EXPECT_EQ(lint.exit_code, 0) << lint.output;
    std::istringstream lines(lint.output);
    for (std::string line; std::getline(lines, line);) {
        const bool tag = line.size() > 3 && line[1] == ':' && line[2] == ' ';
        EXPECT_FALSE(tag) << line;
    }
}

// Each program comes with its manual page, gzip'd from docs/, and each page with its
// program; the copyright file and the changelog are the ones in cmake/debian/.
TEST_F(DebianPackage, HoldsAManualPageForEachProgramAndTheDebianDocuments) {
    const fs::path root = unpacked();
    const fs::path bin = root / "usr/bin";
    const fs::path man1 = root / "usr/share/man/man1";
    std::set<std::string> programs;
    for (const auto& entry : fs::directory_iterator(bin)) {
        programs.insert(entry.path().filename().string());
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        EXPECT_NE(entry.status().permissions() & fs::perms::others_exec, fs::perms::none) << entry.path();
    }
    EXPECT_TRUE(programs.count("velmora"));
    std::set<std::string> pages;
    for (const auto& entry : fs::directory_iterator(man1)) pages.insert(entry.path().filename().string());
    for (const auto& program : programs) {
        const std::string page = program + ".1.gz";
        if (!pages.count(page)) {
            ADD_FAILURE() << "usr/bin/" << program << " has no usr/share/man/man1/" << page;
            continue;
        }
        const fs::path source = fs::path(VELMORA_SOURCE_DIR) / "docs" / (program + ".1");
        EXPECT_TRUE(gunzipped(man1 / page) == read_bytes(source)) << page << " is not gzip'd " << source;
    }
    for (const auto& page : pages) {
        EXPECT_TRUE(programs.count(page.substr(0, page.find(".1.gz")))) << page << " belongs to no program";
    }

    // Each program's bash completion, where bash-completion looks for it by the program's name.
    for (const auto& program : programs) {
        const fs::path completion = root / "usr/share/bash-completion/completions" / program;
        EXPECT_EQ(read_bytes(completion), read_bytes(fs::path(VELMORA_SOURCE_DIR) / "completions" / program))
            << completion;
    }

    const fs::path doc = root / "usr/share/doc/velmora";
    const fs::path debian = fs::path(VELMORA_SOURCE_DIR) / "cmake/debian";
    EXPECT_EQ(read_bytes(doc / "copyright"), read_bytes(debian / "copyright"));
    const std::string changelog = gunzipped(doc / "changelog.gz");
    EXPECT_EQ(changelog, read_bytes(debian / "changelog"));
    EXPECT_NE(changelog.find("velmora-send"), std::string::npos) << changelog;
}

TEST_F(DebianPackage, InstalledProgramComposesOneWholeMessage) {
    const fs::path root = unpacked();
    const fs::path program = root / "usr/bin/velmora";
    ASSERT_TRUE(fs::is_regular_file(program));

    const fs::path station = scratch.path() / "station";
    fs::create_directory(station);
    scratch.write("station/num.dat", " 12 \r\n");

    const std::string date_before = date_today();
    const Outcome session = run_installed(program, {}, station, fixture("package/one_message.keys"));
    const std::string date_after = date_today();

    ASSERT_EQ(session.exit_code, 0) << session.output;
    EXPECT_NE(session.output.find("Thank you for using Velmora"), std::string::npos) << session.output;
    EXPECT_EQ(session.output.find('\x1b'), std::string::npos) << "escape sequences on a redirected output";

    const std::string traffic = scratch.read("station/traffic.out");
    const std::string expected = fixture("package/one_message.out");
    const std::string date = traffic == replaced(expected, "@DATE@", date_after) ? date_after : date_before;
    EXPECT_EQ(traffic, replaced(expected, "@DATE@", date));
    EXPECT_EQ(scratch.read("station/num.dat"), " 13 \r\n");
    EXPECT_EQ(scratch.read("station/LAST.MSG"), "HAPPY BIRTHDAY FROM ALL OF US\r\nLOVE AND 73\r\n");

    // The files are replaced through temporary files: none may be left behind. The lock
    // file stays.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(station)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"LAST.MSG", "num.dat", "traffic.out", "velmora.lock"}));

    // The manual's EXAMPLES show this very session, on 23 December, and its block.
    const auto examples = examples_of(gunzipped(root / "usr/share/man/man1/velmora.1.gz"));
    ASSERT_EQ(examples.size(), 2u);
    EXPECT_EQ(replaced(examples[0], "DEC 23", date), dialogue_of(session.output));
    EXPECT_EQ(replaced(examples[1], "DEC 23", date), without_carriage_returns(traffic));
    // And the sample traffic.out in the package's documents is this block, byte for byte.
    EXPECT_EQ(replaced(read_bytes(root / "usr/share/doc/velmora/examples/traffic.out"), "DEC 23", date), traffic);
}

// share/doc holds the README's quick start, word for word, and a num.dat to start from
// in the form the quick start makes it.
TEST_F(DebianPackage, DocumentsHoldTheQuickStartAndASampleCounter) {
    const fs::path doc = unpacked() / "usr/share/doc/velmora";
    const std::string quick_start = read_bytes(doc / "quick-start.txt");
    const std::string heading = "Velmora: quick start\n";
    ASSERT_TRUE(quick_start.starts_with(heading)) << quick_start;
    const std::string readme = read_bytes(fs::path(VELMORA_SOURCE_DIR) / "README.md");
    const std::string body = quick_start.substr(heading.size());
    EXPECT_NE(readme.find("\n## Quick start\n" + body + "\n## "), std::string::npos) << quick_start;
    EXPECT_NE(body.find("printf ' 1 \\r\\n' >num.dat"), std::string::npos) << body;
    EXPECT_EQ(read_bytes(doc / "examples/num.dat"), " 1 \r\n");
}

// Installing to a prefix gives what the programs use and nothing only a .deb needs, and
// the install manifest names every file written, so that it can take them away again.
// Every file is in the one component there is; naming it gives this install a manifest
// of its own (install_manifest_Unspecified.txt), apart from the one that cpack, run by
// the other tests at the same time, writes in the build tree.
TEST_F(DebianPackage, InstallsToAPrefixWhatTheProgramsUseAndListsIt) {
    const fs::path prefix = scratch.path() / "prefix";
    const Outcome install = run({VELMORA_CMAKE, "--install", VELMORA_BINARY_DIR, "--prefix", prefix.string(),
                                 "--component", "Unspecified"},
                                scratch.path(), log());
    ASSERT_EQ(install.exit_code, 0) << install.output;
    std::set<std::string> installed;
    for (const auto& entry : fs::recursive_directory_iterator(prefix))
        if (!entry.is_directory()) installed.insert(fs::relative(entry.path(), prefix).string());
    EXPECT_EQ(installed, (std::set<std::string>{
                             "bin/velmora", "bin/velmora-send", "bin/velmora-take",
                             "share/bash-completion/completions/velmora",
                             "share/bash-completion/completions/velmora-send",
                             "share/bash-completion/completions/velmora-take",
                             "share/doc/velmora/changelog.gz", "share/doc/velmora/copyright",
                             "share/doc/velmora/examples/num.dat", "share/doc/velmora/examples/traffic.out",
                             "share/doc/velmora/quick-start.txt", "share/man/man1/velmora-send.1.gz",
                             "share/man/man1/velmora-take.1.gz", "share/man/man1/velmora.1.gz"}));
    std::set<std::string> listed;
    std::istringstream manifest(read_bytes(fs::path(VELMORA_BINARY_DIR) / "install_manifest_Unspecified.txt"));
    for (std::string line; std::getline(manifest, line);) listed.insert(fs::relative(line, prefix).string());
    EXPECT_EQ(listed, installed);
}

TEST_F(DebianPackage, InstalledSenderChecksATrafficFile) {
    const fs::path root = unpacked();
    const fs::path program = root / "usr/bin/velmora-send";
    ASSERT_TRUE(fs::is_regular_file(program));

    // The sample the package ships is what the sender is tried on.
    const fs::path station = scratch.path() / "station";
    fs::create_directory(station);
    fs::copy_file(root / "usr/share/doc/velmora/examples/traffic.out", station / "traffic.out");
    const Outcome checked = run_installed(program, {"--dry-run"}, station);
    EXPECT_EQ(checked.exit_code, 0) << checked.output;
    EXPECT_TRUE(checked.output.starts_with("traffic.out: 1 message to send.\n")) << checked.output;
}

} // namespace
