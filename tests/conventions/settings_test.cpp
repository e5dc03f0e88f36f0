// SPDX-License-Identifier: GPL-3.0-or-later
// The station's settings on the real velmora-send: which of the system's settings
// files, the user's, the environment and the command line wins, what a dry run
// and the log say about them, and the settings files and values that are refused.
// The system's folders are temporary ones named in XDG_CONFIG_DIRS, never /etc/xdg.
#include "send/settings.hpp"
#include "support/closed_port.hpp"
#include "support/program_run.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

/// A station: its home (HOME), the folder it sends from, a private password file in the home, and two
/// folders that stand for the system's ($XDG_CONFIG_DIRS, in this order unless a test names its own).
struct Station {
    // Makes the folders and the password file but no settings file, so a test starts without
    // settings until it calls keep or keep_for_all. Those two and the links and FIFOs of later
    // tests rely on the velmora folders made here.
    Station() {
        fs::create_directories(home.path() / ".config/velmora");
        // The file that ~/pw in the tests' settings leads to. It has to be private, because a
        // password file that others may read is refused, as the row APasswordFileOthersMayRead
        // expects.
        home.write("pw", "s3cret\n");
        ::chmod((home.path() / "pw").c_str(), 0600);
        for (const TempFolder* system : {&system1, &system2}) fs::create_directories(system->path() / "velmora");
    }

    // Where the program looks when XDG_CONFIG_HOME is unset or relative; a test that sets a full
    // path there moves the search away from this file.
    fs::path conf() const { return home.path() / ".config/velmora/station.conf"; }
    /// The settings file, private to its owner whatever the umask.
    void keep(const std::string& settings) const {
        home.write(".config/velmora/station.conf", settings);
        ::chmod(conf().c_str(), 0600);
    }

    /// The settings file of the system's first or second folder.
    fs::path system_conf(int which) const { return (which == 1 ? system1 : system2).path() / "velmora/station.conf"; }
    /// A system's settings file as an administrator leaves it: readable by all, writable by its owner.
    void keep_for_all(int which, const std::string& settings) const {
        (which == 1 ? system1 : system2).write("velmora/station.conf", settings);
        ::chmod(system_conf(which).c_str(), 0644);
    }

    /// `text` with @HOME@, @CONF@, @SYS1@ and @SYS2@ (the system's files), @XDG1@ and @XDG2@ (their
    /// folders) replaced by this station's.
    std::string placed(std::string text) const {
        const std::pair<std::string, std::string> marks[] = {
            {"@CONF@", conf().string()},           {"@HOME@", home.path().string()},
            {"@SYS1@", system_conf(1).string()},   {"@SYS2@", system_conf(2).string()},
            {"@XDG1@", system1.path().string()},   {"@XDG2@", system2.path().string()}};
        // The search goes on from where the value was put in, not behind it, so the loop ends only
        // because no path contains its own mark.
        for (const auto& [mark, value] : marks)
            for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
                text.replace(at, mark.size(), value);
        return text;
    }

    // Runs velmora-send in this station's folder and waits for it. Marks are replaced in the
    // arguments and in the variables' values, so a test can pass @HOME@/pw to either. The
    // environment is taken by value because the defaults are added to it here.
    ProgramRun run(const std::vector<std::string>& arguments, std::map<std::string, std::string> environment = {}) const {
        // emplace leaves a name that is already there alone, so a test's own HOME or
        // XDG_CONFIG_DIRS wins over these defaults. They must go in before the loop below, which
        // turns the marks in the default folders into paths.
        environment.emplace("HOME", home.path().string());
        environment.emplace("XDG_CONFIG_DIRS", "@XDG1@:@XDG2@");
        for (auto& [name, value] : environment) value = placed(value);
        std::vector<std::string> placed_arguments;
        for (const std::string& argument : arguments) placed_arguments.push_back(placed(argument));
        // Only the environment is set: standard input stays empty, and standard output is kept for
        // the test to compare.
        return run_program(VELMORA_SEND_BINARY, folder.path(), placed_arguments, {.environment = environment});
    }

    TempFolder home;
    // The working folder of each run, so traffic.out, session.log and a relative settings folder
    // are all found in here.
    TempFolder folder;
    TempFolder system1;
    TempFolder system2;
};

// One row of the table: the settings laid out in each place and the lines the dry run must print.
// Rows are filled by position, and the last three members have defaults so that most rows can
// leave them out; a new member therefore belongs at the end.
struct PrecedenceCase {
    std::string name;
    // nullopt leaves the file out altogether, which is not the same as an empty file.
    std::optional<std::string> settings; // the user's settings file, if there is one
    std::map<std::string, std::string> environment;
    std::vector<std::string> arguments; // beside --dry-run
    // One line for each setting in use, in the program's own order (call, bbs, password-file, via,
    // radio-port, paclen, name), whatever the order in the files. It may hold the marks that
    // Station::placed replaces.
    std::string said;                   // what the dry run says of the settings, before its check
    std::optional<std::string> system1 = {}; // the settings file in XDG_CONFIG_DIRS's first folder
    std::optional<std::string> system2 = {}; // ... and in its second
    std::optional<std::string> relative = {}; // xdg/velmora/station.conf in the folder it runs in
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in its messages
// instead of the struct's raw bytes.
void PrintTo(const PrecedenceCase& c, std::ostream* out) { *out << c.name; }

// Carries only the row; the station is made in the test's body, so no row sees the files of
// another.
class Precedence : public ::testing::TestWithParam<PrecedenceCase> {};

// Lays out the files the row asks for, does a dry run and compares the whole of both streams. A
// wrong winner, a wrong source and a setting reported though it should not be each make it fail.
TEST_P(Precedence, TheCommandLineWinsThenTheEnvironmentThenTheUsersFileThenTheSystems) {
    const PrecedenceCase& c = GetParam();
    Station station;
    if (c.settings) station.keep(*c.settings);
    if (c.system1) station.keep_for_all(1, *c.system1);
    if (c.system2) station.keep_for_all(2, *c.system2);
    // This file can be reached only by taking a relative XDG_CONFIG_DIRS entry from the working
    // folder. The rows that plant it set call = K1ABC in it and expect no such line, so a program
    // that followed "xdg" would be caught.
    if (c.relative) {
        fs::create_directories(station.folder.path() / "xdg/velmora");
        station.folder.write("xdg/velmora/station.conf", *c.relative);
        ::chmod((station.folder.path() / "xdg/velmora/station.conf").c_str(), 0600);
    }
    std::vector<std::string> arguments{"--dry-run"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProgramRun run = station.run(arguments, c.environment);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Nothing puts a traffic.out into the station's folder here, so the dry run ends with this
    // sentence in each row, after whatever it said of the settings.
    EXPECT_EQ(run.out, station.placed(c.said) + "There is no traffic.out in this folder: nothing to send.\n");
}

const std::string whole_file = "call = N0CALL\nbbs = bbs.local:6300\npassword-file = ~/pw\n";

// Every setting but the password file.
const std::string radio_station = "call = W1AW\nbbs = agw:/N0BBS-1\nvia = N0DIG\nradio-port = 2\npaclen = 64\nname = Ann\n";

INSTANTIATE_TEST_SUITE_P(
    Table, Precedence,
    ::testing::Values(
        PrecedenceCase{"NoFileIsNoSetting", std::nullopt, {}, {}, ""},
        PrecedenceCase{"TheFileAlone", whole_file, {}, {},
                       "A run would use call N0CALL, from @CONF@ line 1.\n"
                       "A run would use bbs bbs.local:6300, from @CONF@ line 2.\n"
                       "A run would use password-file @HOME@/pw, from @CONF@ line 3.\n"},
        PrecedenceCase{"TheEnvironmentOverTheFile", whole_file,
                       {{"VELMORA_CALL", "K1ABC"}, {"VELMORA_BBS", "[::1]:2323"},
                        {"VELMORA_PASSWORD_FILE", "@HOME@/pw"}},
                       {},
                       "A run would use call K1ABC, from VELMORA_CALL.\n"
                       "A run would use bbs [::1]:2323, from VELMORA_BBS.\n"
                       "A run would use password-file @HOME@/pw, from VELMORA_PASSWORD_FILE.\n"},
        PrecedenceCase{"TheCommandLineOverBoth", whole_file, {{"VELMORA_CALL", "K1ABC"}},
                       {"--call", "W1AW", "--password-file=@HOME@/pw"},
                       "A run would use call W1AW, from the command line.\n"
                       "A run would use bbs bbs.local:6300, from @CONF@ line 2.\n"
                       "A run would use password-file @HOME@/pw, from the command line.\n"},
        PrecedenceCase{"AnEmptyVariableIsUnset", "call = N0CALL\n", {{"VELMORA_CALL", ""}}, {},
                       "A run would use call N0CALL, from @CONF@ line 1.\n"},
        PrecedenceCase{"TheEnvironmentWithoutAFile", std::nullopt, {{"VELMORA_CALL", "K1ABC"}}, {},
                       "A run would use call K1ABC, from VELMORA_CALL.\n"},
        PrecedenceCase{"CommentsBlanksAndCrLfLineEnds", "# the station\r\n\r\n  call=N0CALL  \r\n\tbbs =\tbbs\r\n",
                       {}, {},
                       "A run would use call N0CALL, from @CONF@ line 3.\n"
                       "A run would use bbs bbs, from @CONF@ line 4.\n"},
        PrecedenceCase{"XdgConfigHomeOverHome", "call = N0CALL\n", {{"XDG_CONFIG_HOME", "@HOME@/elsewhere"}}, {},
                       ""},
        PrecedenceCase{"ARelativeXdgConfigHomeIsIgnored", "call = N0CALL\n", {{"XDG_CONFIG_HOME", "elsewhere"}}, {},
                       "A run would use call N0CALL, from @CONF@ line 1.\n"},
        PrecedenceCase{"ASystemFileAlone", std::nullopt, {}, {},
                       "A run would use call N0CALL, from @SYS1@ line 1.\n"
                       "A run would use bbs bbs.local:6300, from @SYS1@ line 2.\n",
                       "call = N0CALL\nbbs = bbs.local:6300\n"},
        PrecedenceCase{"TheUsersFileOverTheSystemsSettingBySetting", "call = K1ABC\n", {}, {},
                       "A run would use call K1ABC, from @CONF@ line 1.\n"
                       "A run would use bbs bbs.local:6300, from @SYS1@ line 2.\n"
                       "A run would use name Ann, from @SYS1@ line 3.\n",
                       "call = N0CALL\nbbs = bbs.local:6300\nname = Ann\n"},
        PrecedenceCase{"TheFirstSystemFolderListedWins", std::nullopt, {}, {},
                       "A run would use call N0CALL, from @SYS1@ line 1.\n"
                       "A run would use bbs bbs.local, from @SYS2@ line 2.\n",
                       "call = N0CALL\n", "call = K1ABC\nbbs = bbs.local\n"},
        PrecedenceCase{"TheFirstSystemFolderListedWinsInEitherOrder", std::nullopt,
                       {{"XDG_CONFIG_DIRS", "@XDG2@:@XDG1@"}}, {},
                       "A run would use call K1ABC, from @SYS2@ line 1.\n"
                       "A run would use bbs bbs.local, from @SYS2@ line 2.\n",
                       "call = N0CALL\n", "call = K1ABC\nbbs = bbs.local\n"},
        // The command line, the environment, the user's file, the first system folder and the second, each
        // winning one setting; the largest numbers the options take are taken.
        PrecedenceCase{"EverySettingFromItsOwnPlace", "via = N0DIG-2,N0DIG-3\nradio-port = 4\npaclen = 120\n",
                       {{"VELMORA_RADIO_PORT", "255"}, {"VELMORA_PACLEN", "200"}}, {"--paclen", "256"},
                       "A run would use call W1AW, from @SYS2@ line 1.\n"
                       "A run would use bbs agw:127.0.0.1:8001/N0BBS-2, from @SYS1@ line 1.\n"
                       "A run would use via N0DIG-2,N0DIG-3, from @CONF@ line 1.\n"
                       "A run would use radio-port 255, from VELMORA_RADIO_PORT.\n"
                       "A run would use paclen 256, from the command line.\n"
                       "A run would use name Bob, from @SYS1@ line 5.\n",
                       "bbs = agw:127.0.0.1:8001/N0BBS-2\nvia = N0DIG-1\nradio-port = 3\npaclen = 100\nname = Bob\n",
                       radio_station},
        PrecedenceCase{"EveryNewSettingFromTheEnvironment", std::nullopt,
                       {{"VELMORA_BBS", "agw:/N0BBS"}, {"VELMORA_VIA", "N0DIG"}, {"VELMORA_RADIO_PORT", "1"},
                        {"VELMORA_PACLEN", "1"}, {"VELMORA_NAME", "J. Smith-Jones"}},
                       {},
                       "A run would use bbs agw:/N0BBS, from VELMORA_BBS.\n"
                       "A run would use via N0DIG, from VELMORA_VIA.\n"
                       "A run would use radio-port 1, from VELMORA_RADIO_PORT.\n"
                       "A run would use paclen 1, from VELMORA_PACLEN.\n"
                       "A run would use name J. Smith-Jones, from VELMORA_NAME.\n"},
        // Kept for the radio, checked, and left unused when this run's BBS is over the network.
        PrecedenceCase{"TheRadioPathOnlyForABbsOverTheRadio", "bbs = agw:/N0BBS-1\nvia = N0DIG\npaclen = 64\n",
                       {{"VELMORA_BBS", "bbs.local:6300"}}, {},
                       "A run would use bbs bbs.local:6300, from VELMORA_BBS.\n"},
        PrecedenceCase{"AnEmptyNameOnTheCommandLineIsTheDefault", "name = Ann\n", {}, {"--name="}, ""},
        PrecedenceCase{"APasswordFileInTheSystemsFileIsInTheUsersHome", std::nullopt, {}, {},
                       "A run would use password-file @HOME@/pw, from @SYS1@ line 1.\n", "password-file = ~/pw\n"},
        // Relative to what? XDG says to ignore them; an empty one is no folder either.
        PrecedenceCase{"RelativeXdgConfigDirsAreIgnored", std::nullopt, {{"XDG_CONFIG_DIRS", "xdg::./xdg:@XDG2@"}},
                       {}, "A run would use call N0CALL, from @SYS2@ line 1.\n", "call = W1AW\n", "call = N0CALL\n",
                       "call = K1ABC\n"},
        PrecedenceCase{"OnlyRelativeXdgConfigDirsIsNoSystemFolder", std::nullopt, {{"XDG_CONFIG_DIRS", "xdg"}}, {},
                       "", std::nullopt, std::nullopt, "call = K1ABC\n"}),
    [](const auto& info) { return info.param.name; });

// Where the system's files are looked for, /etc/xdg included, without reading any.
TEST(Settings, TheSystemsFilesAreInXdgConfigDirsInOrder) {
    // Stands in for the process's environment: a lookup that knows XDG_CONFIG_DIRS alone and
    // answers nullopt for other names. The value is captured by copy because the returned function
    // outlives this call.
    auto with = [](std::optional<std::string> dirs) -> send::Environment {
        return [dirs](const std::string& name) { return name == "XDG_CONFIG_DIRS" ? dirs : std::nullopt; };
    };
    using Files = std::vector<fs::path>;
    // With the variable unset, the list falls back to the XDG standard's default folder.
    EXPECT_EQ(send::system_settings_files(with(std::nullopt)), Files{"/etc/xdg/velmora/station.conf"});
    // The value splits into four entries: /opt/xdg is kept, etc/xdg is relative and dropped,
    // /etc/xdg/ is kept with its trailing slash making no difference, and the empty one after the
    // last colon is dropped. Two files remain, in the order listed.
    EXPECT_EQ(send::system_settings_files(with("/opt/xdg:etc/xdg:/etc/xdg/:")),
              (Files{"/opt/xdg/velmora/station.conf", "/etc/xdg/velmora/station.conf"}));
    // A variable that is set but names no full path gives an empty list, not the default /etc/xdg.
    EXPECT_EQ(send::system_settings_files(with("etc")), Files{});
}

// Both places hold a file, each with a different call, so the one reported tells which file was
// read.
TEST(Settings, XdgConfigHomeIsWhereTheFileIs) {
    Station station;
    station.keep("call = N0CALL\n");
    fs::create_directories(station.home.path() / "xdg/velmora");
    station.home.write("xdg/velmora/station.conf", "call = K1ABC\n");
    const ProgramRun run = station.run({"--dry-run"}, {{"XDG_CONFIG_HOME", "@HOME@/xdg"}});
    EXPECT_EQ(run.status, 0) << run.err;
    // Only the start is compared, since the sentence about the absent traffic.out follows. K1ABC
    // with this path shows that the file in .config, with N0CALL, was passed over.
    EXPECT_TRUE(run.out.starts_with(station.placed("A run would use call K1ABC, from @HOME@/xdg/velmora/station.conf line 1.\n")))
        << run.out;
}

// A real run: the BBS the command line names beats the settings', and the log says
// which settings were used and from where; the password never reaches it.
TEST(Settings, ARunUsesTheWinnersAndItsLogNamesThem) {
    // The call is set in three places: N0CALL by the user, W1AW by the system and K1ABC by the
    // variable, which must win. The bbs is set in the user's file and on the command line. The
    // password file and the name have one source each, so the log has to name four different
    // origins.
    Station station;
    station.keep("call = N0CALL\nbbs = 127.0.0.1:1\npassword-file = ~/pw\n");
    station.keep_for_all(1, "name = Ann\ncall = W1AW\n");
    station.folder.write("traffic.out", fixture("blocks/good.out"));
    // The run needs an address where nothing answers: it then gets past its settings and its log
    // is opened, but it ends at the link without a BBS to talk to.
    const std::string bbs = "127.0.0.1:" + std::to_string(closed_port());
    const ProgramRun run = station.run({"--timeout", "5", "--log", "session.log", bbs}, {{"VELMORA_CALL", "K1ABC"}});
    // 2 is the status of a run that found no link, unlike the 64 with which the refused settings
    // further down end. The message must name the command line's address, which shows that the
    // file's port 1 was not tried.
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("no link to the BBS " + bbs + ":"), std::string::npos) << run.err;
    // The log was given as a relative name, so it lands in the run's working folder.
    const std::string log = station.folder.read("session.log");
    EXPECT_NE(log.find(station.placed("using call K1ABC, from VELMORA_CALL\n")), std::string::npos) << log;
    EXPECT_NE(log.find("using bbs " + bbs + ", from the command line\n"), std::string::npos) << log;
    EXPECT_NE(log.find(station.placed("using password-file @HOME@/pw, from @CONF@ line 3\n")), std::string::npos)
        << log;
    EXPECT_NE(log.find(station.placed("using name Ann, from @SYS1@ line 1\n")), std::string::npos) << log;
    // A value that lost must not show up in the log, or a reader could take it for the one in use.
    EXPECT_EQ(log.find("W1AW"), std::string::npos) << log;
    // The content of the password file, which must stay out of the log although the file's path is
    // logged.
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    // Nothing was sent, so the traffic must still be there byte for byte for a later run.
    EXPECT_EQ(station.folder.read("traffic.out"), fixture("blocks/good.out"));
}

/// The settings file that velmora-send(1) shows first (0) or next (1) in its EXAMPLES, as the reader would
/// type it.
std::string manual_settings_file(int which) {
    // Reads the manual page's source as it is, so the example under test is the text that readers
    // are shown and not a copy that could drift from it. An empty string is returned when the
    // section or the example is not found, which the callers' ASSERT_NE turns into a clear
    // failure.
    std::ifstream in(VELMORA_MAN_PAGES "/velmora-send.1");
    const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t examples = page.find("\n.SH EXAMPLES\n");
    // Only a block whose first line is a comment counts as a settings file; examples that open
    // with anything else are skipped.
    std::size_t start = page.find(".EX\n# ", examples);
    // Starting one character further on keeps find from returning the same block again.
    for (int i = 0; i < which && start != std::string::npos; ++i) start = page.find(".EX\n# ", start + 1);
    if (examples == std::string::npos || start == std::string::npos) return "";
    std::string text = page.substr(start + 4, page.find("\n.EE\n", start) - start - 3);
    // Undoes the two roff escapes for the hyphen and the tilde; left in, password-file and ~/
    // would not read as the program expects them.
    for (const auto& [escape, shown] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\(ti", "~"}})
        for (auto at = text.find(escape); at != std::string::npos; at = text.find(escape, at))
            text.replace(at, escape.size(), shown);
    return text;
}

// Writes the manual's first example as the user's file, unchanged, and expects the dry run to
// accept it whole.
TEST(Settings, TheManualsExampleIsASettingsFileThatWorks) {
    Station station;
    const std::string settings = manual_settings_file(0);
    // Stops here when no example was found; the run below would otherwise fail with a message that
    // says nothing about the manual.
    ASSERT_NE(settings.find("call = "), std::string::npos) << settings;
    station.keep(settings);
    // The example names ~/.bbs-password, so that file has to exist and be private before the run,
    // or the settings would be refused on its account.
    station.home.write(".bbs-password", "s3cret\n");
    ::chmod((station.home.path() / ".bbs-password").c_str(), 0600);
    const ProgramRun run = station.run({"--dry-run"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, station.placed("A run would use call N0CALL, from @CONF@ line 2.\n"
                                      "A run would use bbs bbs.local:6300, from @CONF@ line 3.\n"
                                      "A run would use password-file @HOME@/.bbs-password, from @CONF@ line 4.\n"
                                      "There is no traffic.out in this folder: nothing to send.\n"));
}

// The manual's second example goes into the first system folder, and the user's own file adds just
// the call, as on a machine with several users.
TEST(Settings, TheManualsSystemWideExampleWorksUnderTheUsersFile) {
    Station station;
    const std::string settings = manual_settings_file(1);
    ASSERT_NE(settings.find("via = "), std::string::npos) << settings;
    station.keep_for_all(1, settings);
    station.keep("call = N0CALL\n");
    station.home.write(".bbs-password", "s3cret\n");
    ::chmod((station.home.path() / ".bbs-password").c_str(), 0600);
    const ProgramRun run = station.run({"--dry-run"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, station.placed("A run would use call N0CALL, from @CONF@ line 1.\n"
                                      "A run would use bbs agw:/N0BBS-1, from @SYS1@ line 2.\n"
                                      "A run would use password-file @HOME@/.bbs-password, from @SYS1@ line 5.\n"
                                      "A run would use via N0DIG, from @SYS1@ line 3.\n"
                                      "A run would use paclen 64, from @SYS1@ line 4.\n"
                                      "There is no traffic.out in this folder: nothing to send.\n"));
}

TEST(Settings, HelpAndVersionReadNone) {
    Station station;
    // A line that any reading of the settings would refuse with status 64, as the row NoEqualsSign
    // shows. Status 0 and an empty standard error therefore mean that the file was not consulted.
    station.keep("this is no setting\n");
    for (const char* option : {"--help", "--version"}) {
        const ProgramRun run = station.run({option});
        EXPECT_EQ(run.status, 0) << option << ": " << run.err;
        EXPECT_EQ(run.err, "");
    }
}

// One row: the bytes put into the settings files and the complaint they must cause. The user's
// file is written in each row, if only as an empty one, while a system file exists only where the
// row gives it.
struct RefusedCase {
    std::string name;
    std::string settings; // the user's settings file's bytes
    std::map<std::string, std::string> environment;
    // Compared whole, so it must match the program's wording exactly; its marks are replaced by
    // the station's paths first.
    std::string reason; // the first line on standard error after "velmora-send: "
    std::optional<std::string> system1 = {}; // the system's settings files, when there are any
    std::optional<std::string> system2 = {};
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class Refused : public ::testing::TestWithParam<RefusedCase> {};

// Even a dry run must stop at a bad setting, with one reason and the pointer to --help and nothing
// on standard output.
TEST_P(Refused, IsAUsageErrorThatNamesTheFileAndTheLine) {
    const RefusedCase& c = GetParam();
    Station station;
    station.keep(c.settings);
    if (c.system1) station.keep_for_all(1, *c.system1);
    if (c.system2) station.keep_for_all(2, *c.system2);
    // Gives the run something it could send, so that the refusal is not mixed up with having no
    // traffic.
    station.folder.write("traffic.out", fixture("blocks/good.out"));
    const ProgramRun run = station.run({"--dry-run"}, c.environment);
    // 64 is EX_USAGE of sysexits.h, the usual status for a command used wrongly.
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.err, "velmora-send: " + station.placed(c.reason) + "\nTry 'velmora-send --help'.\n");
    EXPECT_EQ(run.out, "");
    // The refused run must leave nothing of its own in the folder, not even a log or a temporary
    // file.
    EXPECT_EQ(entries(station.folder), std::vector<std::string>{"traffic.out"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(
        RefusedCase{"NoEqualsSign", "call = N0CALL\nN0CALL\n", {},
                    "@CONF@ line 2 is no setting (name = value): \"N0CALL\""},
        RefusedCase{"UnknownName", "callsign = N0CALL\n", {},
                    "@CONF@ line 1: unknown setting \"callsign\" (the settings are call, bbs, password-file, via, "
                    "radio-port, paclen and name)"},
        RefusedCase{"APassword", "password = s3cret\n", {},
                    "@CONF@ line 1: a password is never kept among the settings; put it in a file of its own that "
                    "only you can read, and name that file with password-file"},
        RefusedCase{"ANameTwice", "call = N0CALL\n\ncall = K1ABC\n", {},
                    "@CONF@ line 3: call is set again (first on line 1)"},
        RefusedCase{"NoValue", "bbs =\n", {}, "@CONF@ line 1: bbs has no value"},
        RefusedCase{"ARelativePasswordFile", "password-file = pw\n", {},
                    "@CONF@ line 1: password-file must be a full path (/... or ~/...), not \"pw\""},
        RefusedCase{"AControlByte", "call = N0\x1b[2JCALL\n", {},
                    "@CONF@ line 1 holds a control byte: \"call = N0^[[2JCALL\""},
        RefusedCase{"ABadCallSign", "call = N0 CALL\n", {},
                    "\"N0 CALL\" is no call sign (letters, digits and -) (from @CONF@ line 1)"},
        RefusedCase{"ABadBbsInTheEnvironment", "", {{"VELMORA_BBS", "bbs.local:0"}},
                    "the port must be a number from 1 to 65535, not \"0\" (from VELMORA_BBS)"},
        RefusedCase{"APasswordFileOthersMayRead", "password-file = /etc/passwd\n", {},
                    "the password file /etc/passwd may be read by others than its owner (mode 0644); make it "
                    "private with: chmod 600 /etc/passwd"},
        RefusedCase{"TooLarge", std::string(70000, '#'), {},
                    "the settings file @CONF@ holds 70000 bytes, more than any settings file"},
        // The system's files are read as strictly, each whole, even where the user's sets all they set.
        RefusedCase{"ASystemFilesLineThatIsNoSetting", "call = N0CALL\n", {}, "@SYS1@ line 2 is no setting (name = "
                    "value): \"call N0CALL\"", "# for every station\ncall N0CALL\n"},
        RefusedCase{"APasswordInTheSecondSystemFile", "", {},
                    "@SYS2@ line 1: a password is never kept among the settings; put it in a file of its own that "
                    "only you can read, and name that file with password-file", "call = N0CALL\n",
                    "password = s3cret\n"},
        RefusedCase{"ANameTwiceInASystemFile", "", {}, "@SYS2@ line 2: paclen is set again (first on line 1)",
                    std::nullopt, "paclen = 64\npaclen = 128\n"},
        RefusedCase{"ABadValueFromASystemFile", "", {},
                    "--paclen takes a number from 1 to 256, not \"64k\" (from @SYS1@ line 1)", "paclen = 64k\n"},
        RefusedCase{"ABadCallFromASystemFileOverTheRadio", "bbs = agw:/N0BBS\n", {},
                    "\"N0CALL-16\" is no call for the radio (1 to 6 letters and digits, and -SSID from 0 to 15) "
                    "(from @SYS1@ line 1)", "call = N0CALL-16\n"}),
    [](const auto& info) { return info.param.name; });

/// A value the option refuses, and the setting and variable that stand for the option.
struct OptionValueCase {
    // Becomes the last part of the test's name, so letters and digits only.
    std::string name;
    // With its two dashes, since the test derives the setting's and the variable's names from it.
    std::string option; // "--paclen"
    std::string value;
    // Without the source in brackets, which the test adds for the place it tries.
    std::string reason; // what the command line's refusal says
};

void PrintTo(const OptionValueCase& c, std::ostream* out) { *out << c.name; }

class RefusedLikeItsOption : public ::testing::TestWithParam<OptionValueCase> {};

// The same value from the command line, the environment, the user's file and a system's file: one reason,
// then where the value came from unless it is the command line.
TEST_P(RefusedLikeItsOption, WithTheSameReasonAndWhereItCameFrom) {
    const OptionValueCase& c = GetParam();
    // Dropping the dashes turns --radio-port into the setting radio-port; the loop below makes
    // VELMORA_RADIO_PORT of it. The prefix goes through the loop too but is upper case already and
    // has no dash.
    const std::string key = c.option.substr(2);
    std::string variable = "VELMORA_" + key;
    for (char& letter : variable) letter = letter == '-' ? '_' : static_cast<char>(std::toupper(letter));
    // Each place gets a station of its own, so a file written for one cannot answer for the next.
    // SCOPED_TRACE adds the place to a failure, which would otherwise look the same for all four.
    for (const std::string place : {"the command line", "the environment", "the user's file", "a system's file"}) {
        SCOPED_TRACE(place);
        Station station;
        std::vector<std::string> arguments{"--dry-run"};
        std::map<std::string, std::string> environment;
        std::string from;
        if (place == "the command line") {
            // Joined with = into one argument, so the value cannot be taken for an argument of its
            // own. The source stays empty, since a reader knows what was typed.
            arguments.push_back(c.option + "=" + c.value);
        } else if (place == "the environment") {
            environment[variable] = c.value;
            from = " (from " + variable + ")";
        } else if (place == "the user's file") {
            station.keep(key + " = " + c.value + "\n");
            from = " (from @CONF@ line 1)";
        } else {
            station.keep_for_all(2, "\n" + key + " = " + c.value + "\n");
            from = " (from @SYS2@ line 2)";
        }
        const ProgramRun run = station.run(arguments, environment);
        EXPECT_EQ(run.status, 64);
        // The same reason is expected from all four places; only the source behind it differs.
        EXPECT_EQ(run.err, "velmora-send: " + c.reason + station.placed(from) + "\nTry 'velmora-send --help'.\n");
        EXPECT_EQ(run.out, "");
    }
}

// The ends shared by several reasons below. They are part of the expected text, so they must
// follow the program's wording to the letter.
const std::string radio_call_rule = "(1 to 6 letters and digits, and -SSID from 0 to 15)";
const std::string name_rule = "(1 to 30 letters, digits, blanks, . and -)";

// The values lie just outside the limits: 0 and 256 for a radio port of 1 to 255, 0 and 257 for a
// paclen of 1 to 256, eight digipeaters where 7 are allowed, 31 letters where 30 are, and a call
// of seven characters where six are. The largest accepted numbers, 255 and 256, are in the
// Precedence table. In a list, only the call at fault is quoted: N0DIG,N0DIG-16 complains of
// N0DIG-16.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedLikeItsOption,
    ::testing::Values(
        OptionValueCase{"ViaNoCall", "--via", "N0DIGIT", "\"N0DIGIT\" in --via is no digipeater call " + radio_call_rule},
        OptionValueCase{"ViaSsidTooHigh", "--via", "N0DIG,N0DIG-16",
                        "\"N0DIG-16\" in --via is no digipeater call " + radio_call_rule},
        OptionValueCase{"ViaNoCallsAtAll", "--via", ",", "--via needs the digipeaters' calls, separated by commas"},
        OptionValueCase{"ViaEightDigipeaters", "--via", "A1,A2,A3,A4,A5,A6,A7,A8", "--via takes 7 digipeaters at most"},
        OptionValueCase{"RadioPortZero", "--radio-port", "0", "--radio-port takes a number from 1 to 255, not \"0\""},
        OptionValueCase{"RadioPort256", "--radio-port", "256",
                        "--radio-port takes a number from 1 to 255, not \"256\""},
        OptionValueCase{"RadioPortWord", "--radio-port", "two",
                        "--radio-port takes a number from 1 to 255, not \"two\""},
        OptionValueCase{"PaclenZero", "--paclen", "0", "--paclen takes a number from 1 to 256, not \"0\""},
        OptionValueCase{"Paclen257", "--paclen", "257", "--paclen takes a number from 1 to 256, not \"257\""},
        OptionValueCase{"PaclenWithAUnit", "--paclen", "64k", "--paclen takes a number from 1 to 256, not \"64k\""},
        OptionValueCase{"PaclenSigned", "--paclen", "+64", "--paclen takes a number from 1 to 256, not \"+64\""},
        OptionValueCase{"NameWithACommandCharacter", "--name", "Ann;B", "\"Ann;B\" is no name for the BBS " + name_rule},
        OptionValueCase{"NameTooLong", "--name", std::string(31, 'A'),
                        "\"" + std::string(31, 'A') + "\" is no name for the BBS " + name_rule}),
    [](const auto& info) { return info.param.name; });

/// A settings file that cannot be read, or must not be believed: the user's, or the system's first.
struct UnreadableCase {
    std::string name;
    // Matched word for word by the branches of the test; a kind that none of them knows would
    // leave no file there at all.
    std::string kind; // what stands in the settings file's place
    // True puts the fault in the first system folder's file, false in the user's.
    bool system;
    std::string reason; // @FILE@ for the file's path
};

void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

class Unreadable : public ::testing::TestWithParam<UnreadableCase> {};

// Builds the faulty file with one branch for each kind, then expects a dry run to refuse it as a
// usage error instead of going on as if the file were absent.
TEST_P(Unreadable, IsAUsageErrorThatSaysWhy) {
    const UnreadableCase& c = GetParam();
    Station station;
    const fs::path conf = c.system ? station.system_conf(1) : station.conf();
    // Writes the file in whichever place the row is about. It also sets a normal mode, so the
    // branches that need another mode or owner must change it afterwards.
    auto keep = [&](const std::string& settings) {
        if (c.system) station.keep_for_all(1, settings);
        else station.keep(settings);
    };
    if (c.kind == "a folder") {
        // The folder above exists already, made by Station's constructor, so one level is enough.
        fs::create_directory(conf);
    } else if (c.kind == "a FIFO") {
        // Opening a FIFO for reading waits for a writer, and none comes. A program that did so
        // would hang until the alarm of run_program ended it, and the status would not be 64.
        ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0);
    } else if (c.kind == "a dangling link") {
        // The link is there but its target is not. This must be reported, unlike a file that is
        // simply absent, which counts as no settings.
        fs::create_symlink(station.home.path() / "gone.conf", conf);
    } else if (c.kind == "a link to itself") {
        fs::create_symlink(conf, conf);
    } else if (c.kind == "writable by the group" || c.kind == "writable by all") {
        // The contents are good, so only the mode can be the reason for the refusal.
        keep("bbs = bbs.local\n");
        ::chmod(conf.c_str(), c.kind == "writable by all" ? 0666 : 0620);
    } else if (c.kind == "another user's") {
        // An ordinary user cannot change a file's owner, so the case cannot be set up without
        // root.
        if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
        keep("bbs = bbs.local\n");
        // The new owner must be neither root nor the user who runs the test, since files of both
        // are accepted.
        ASSERT_EQ(::chown(conf.c_str(), 65534, 65534), 0);
    } else if (c.kind == "not readable") {
        // The permission bits do not keep root from reading, so the run would succeed and the row
        // would fail for no fault of the program.
        if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
        keep("call = N0CALL\n");
        ::chmod(conf.c_str(), 0);
    }
    // The user's file, when the system's is the one at fault, settles nothing: every file found is read.
    if (c.system) station.keep("call = N0CALL\nbbs = bbs.local\n");
    const ProgramRun run = station.run({"--dry-run"});
    EXPECT_EQ(run.status, 64);
    std::string reason = c.reason;
    // Station::placed does not know @FILE@, which stands for a different path in each place, so it
    // is replaced here; 6 is its length. The loop is needed because some reasons name the file
    // twice, in the complaint and in the chmod command.
    for (auto at = reason.find("@FILE@"); at != std::string::npos; at = reason.find("@FILE@"))
        reason.replace(at, 6, conf.string());
    EXPECT_EQ(run.err, "velmora-send: " + reason + "\nTry 'velmora-send --help'.\n");
}

/// The rows for one of the two places.
std::vector<UnreadableCase> unreadable_rows(bool system) {
    // Tells the two sets apart by name: AFolder for the user's file, ASystemFileAFolder for the
    // system's.
    const std::string where = system ? "ASystemFile" : "";
    // The same faults and reasons serve both places, as the system's files are checked like the
    // user's. The words after "cannot read" are the platform's own error texts; they come in
    // English because the run's environment names no locale.
    std::vector<UnreadableCase> rows{
        {"AFolder", "a folder", system, "the settings file @FILE@ is not a plain file"},
        {"AFifo", "a FIFO", system, "the settings file @FILE@ is not a plain file"},
        {"ADanglingLink", "a dangling link", system, "cannot read the settings file @FILE@: No such file or directory"},
        {"ALinkToItself", "a link to itself", system,
         "cannot read the settings file @FILE@: Too many levels of symbolic links"},
        {"NoReadPermission", "not readable", system, "cannot read the settings file @FILE@: Permission denied"},
        // Another user could send the BBS, and the password, elsewhere.
        {"OwnedByAnotherUser", "another user's", system,
         "the settings file @FILE@ belongs to another user; only yours or root's may name your BBS and password "
         "file"},
        {"WritableByTheGroup", "writable by the group", system,
         "the settings file @FILE@ may be changed by others than its owner (mode 0620); make it private with: "
         "chmod go-w @FILE@"},
        {"WritableByAll", "writable by all", system,
         "the settings file @FILE@ may be changed by others than its owner (mode 0666); make it private with: "
         "chmod go-w @FILE@"}};
    for (UnreadableCase& row : rows) row.name = where + row.name;
    return rows;
}

// One test body runs over both sets. GoogleTest needs a different prefix for each instantiation of
// a suite, and a failure then shows at once whose file was at fault.
INSTANTIATE_TEST_SUITE_P(UsersFile, Unreadable, ::testing::ValuesIn(unreadable_rows(false)),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(SystemsFile, Unreadable, ::testing::ValuesIn(unreadable_rows(true)),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace velmora::testing
