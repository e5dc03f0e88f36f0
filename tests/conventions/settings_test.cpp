// SPDX-License-Identifier: GPL-3.0-or-later
// The station's settings on the real velmora-send: which of the settings file,
// the environment and the command line wins, what a dry run and the log say
// about them, and the settings files that are refused.
#include "support/program_run.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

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

/// A station: its home (HOME), the folder it sends from, and a private password file in the home.
struct Station {
    Station() {
        fs::create_directories(home.path() / ".config/velmora");
        home.write("pw", "s3cret\n");
        ::chmod((home.path() / "pw").c_str(), 0600);
    }

    fs::path conf() const { return home.path() / ".config/velmora/station.conf"; }
    /// The settings file, private to its owner whatever the umask.
    void keep(const std::string& settings) const {
        home.write(".config/velmora/station.conf", settings);
        ::chmod(conf().c_str(), 0600);
    }

    /// `text` with @HOME@ and @CONF@ replaced by this station's.
    std::string placed(std::string text) const {
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@CONF@", conf().string()},
                                          std::pair<std::string, std::string>{"@HOME@", home.path().string()}})
            for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
                text.replace(at, mark.size(), value);
        return text;
    }

    ProgramRun run(const std::vector<std::string>& arguments, std::map<std::string, std::string> environment = {}) const {
        environment.emplace("HOME", home.path().string());
        for (auto& [name, value] : environment) value = placed(value);
        std::vector<std::string> placed_arguments;
        for (const std::string& argument : arguments) placed_arguments.push_back(placed(argument));
        return run_program(VELMORA_SEND_BINARY, folder.path(), placed_arguments, {.environment = environment});
    }

    TempFolder home;
    TempFolder folder;
};

/// A loopback port on which nothing listens.
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

struct PrecedenceCase {
    std::string name;
    std::optional<std::string> settings; // the settings file, if there is one
    std::map<std::string, std::string> environment;
    std::vector<std::string> arguments; // beside --dry-run
    std::string said;                   // what the dry run says of the settings, before its check
};

void PrintTo(const PrecedenceCase& c, std::ostream* out) { *out << c.name; }

class Precedence : public ::testing::TestWithParam<PrecedenceCase> {};

TEST_P(Precedence, TheCommandLineWinsThenTheEnvironmentThenTheFile) {
    const PrecedenceCase& c = GetParam();
    Station station;
    if (c.settings) station.keep(*c.settings);
    std::vector<std::string> arguments{"--dry-run"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProgramRun run = station.run(arguments, c.environment);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, station.placed(c.said) + "There is no traffic.out in this folder: nothing to send.\n");
}

const std::string whole_file = "call = N0CALL\nbbs = bbs.local:6300\npassword-file = ~/pw\n";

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
                       "A run would use call N0CALL, from @CONF@ line 1.\n"}),
    [](const auto& info) { return info.param.name; });

TEST(Settings, XdgConfigHomeIsWhereTheFileIs) {
    Station station;
    station.keep("call = N0CALL\n");
    fs::create_directories(station.home.path() / "xdg/velmora");
    station.home.write("xdg/velmora/station.conf", "call = K1ABC\n");
    const ProgramRun run = station.run({"--dry-run"}, {{"XDG_CONFIG_HOME", "@HOME@/xdg"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with(station.placed("A run would use call K1ABC, from @HOME@/xdg/velmora/station.conf line 1.\n")))
        << run.out;
}

// A real run: the BBS the command line names beats the settings', and the log says
// which settings were used and from where; the password never reaches it.
TEST(Settings, ARunUsesTheWinnersAndItsLogNamesThem) {
    Station station;
    station.keep("call = N0CALL\nbbs = 127.0.0.1:1\npassword-file = ~/pw\n");
    station.folder.write("traffic.out", fixture("blocks/good.out"));
    const std::string bbs = "127.0.0.1:" + std::to_string(closed_port());
    const ProgramRun run = station.run({"--timeout", "5", "--log", "session.log", bbs}, {{"VELMORA_CALL", "K1ABC"}});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("no link to the BBS " + bbs + ":"), std::string::npos) << run.err;
    const std::string log = station.folder.read("session.log");
    EXPECT_NE(log.find(station.placed("using call K1ABC, from VELMORA_CALL\n")), std::string::npos) << log;
    EXPECT_NE(log.find("using bbs " + bbs + ", from the command line\n"), std::string::npos) << log;
    EXPECT_NE(log.find(station.placed("using password-file @HOME@/pw, from @CONF@ line 3\n")), std::string::npos)
        << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(station.folder.read("traffic.out"), fixture("blocks/good.out"));
}

/// The settings file that velmora-send(1) shows in its EXAMPLES, as the reader would type it.
std::string manual_settings_file() {
    std::ifstream in(VELMORA_MAN_PAGES "/velmora-send.1");
    const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t examples = page.find("\n.SH EXAMPLES\n");
    const std::size_t start = page.find(".EX\n# ", examples);
    if (examples == std::string::npos || start == std::string::npos) return "";
    std::string text = page.substr(start + 4, page.find("\n.EE\n", start) - start - 3);
    for (const auto& [escape, shown] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\(ti", "~"}})
        for (auto at = text.find(escape); at != std::string::npos; at = text.find(escape, at))
            text.replace(at, escape.size(), shown);
    return text;
}

TEST(Settings, TheManualsExampleIsASettingsFileThatWorks) {
    Station station;
    const std::string settings = manual_settings_file();
    ASSERT_NE(settings.find("call = "), std::string::npos) << settings;
    station.keep(settings);
    station.home.write(".bbs-password", "s3cret\n");
    ::chmod((station.home.path() / ".bbs-password").c_str(), 0600);
    const ProgramRun run = station.run({"--dry-run"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, station.placed("A run would use call N0CALL, from @CONF@ line 2.\n"
                                      "A run would use bbs bbs.local:6300, from @CONF@ line 3.\n"
                                      "A run would use password-file @HOME@/.bbs-password, from @CONF@ line 4.\n"
                                      "There is no traffic.out in this folder: nothing to send.\n"));
}

TEST(Settings, HelpAndVersionReadNone) {
    Station station;
    station.keep("this is no setting\n");
    for (const char* option : {"--help", "--version"}) {
        const ProgramRun run = station.run({option});
        EXPECT_EQ(run.status, 0) << option << ": " << run.err;
        EXPECT_EQ(run.err, "");
    }
}

struct RefusedCase {
    std::string name;
    std::string settings; // the settings file's bytes
    std::map<std::string, std::string> environment;
    std::string reason; // the first line on standard error after "velmora-send: "
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, IsAUsageErrorThatNamesTheFileAndTheLine) {
    const RefusedCase& c = GetParam();
    Station station;
    station.keep(c.settings);
    station.folder.write("traffic.out", fixture("blocks/good.out"));
    const ProgramRun run = station.run({"--dry-run"}, c.environment);
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.err, "velmora-send: " + station.placed(c.reason) + "\nTry 'velmora-send --help'.\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(entries(station.folder), std::vector<std::string>{"traffic.out"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(
        RefusedCase{"NoEqualsSign", "call = N0CALL\nN0CALL\n", {},
                    "@CONF@ line 2 is no setting (name = value): \"N0CALL\""},
        RefusedCase{"UnknownName", "callsign = N0CALL\n", {},
                    "@CONF@ line 1: unknown setting \"callsign\" (the settings are call, bbs and password-file)"},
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
                    "the settings file @CONF@ holds 70000 bytes, more than any settings file"}),
    [](const auto& info) { return info.param.name; });

/// A settings file that cannot be read, or must not be believed.
struct UnreadableCase {
    std::string name;
    std::string reason;
};

void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

class Unreadable : public ::testing::TestWithParam<UnreadableCase> {};

// What stands in the settings file's place is made by each row's name.
TEST_P(Unreadable, IsAUsageErrorThatSaysWhy) {
    const UnreadableCase& c = GetParam();
    Station station;
    const fs::path conf = station.conf();
    if (c.name == "AFolder") {
        fs::create_directory(conf);
    } else if (c.name == "AFifo") {
        ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0);
    } else if (c.name == "ADanglingLink") {
        fs::create_symlink(station.home.path() / "gone.conf", conf);
    } else if (c.name == "WritableByTheGroup" || c.name == "WritableByAll") {
        station.keep("bbs = bbs.local\n");
        ::chmod(conf.c_str(), c.name == "WritableByAll" ? 0666 : 0620);
    } else if (c.name == "OwnedByAnotherUser") {
        if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
        station.keep("bbs = bbs.local\n");
        ASSERT_EQ(::chown(conf.c_str(), 65534, 65534), 0);
    } else if (c.name == "NoReadPermission") {
        if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
        station.keep("call = N0CALL\n");
        ::chmod(conf.c_str(), 0);
    }
    const ProgramRun run = station.run({"--dry-run"});
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.err, "velmora-send: " + station.placed(c.reason) + "\nTry 'velmora-send --help'.\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Unreadable,
    ::testing::Values(UnreadableCase{"AFolder", "the settings file @CONF@ is not a plain file"},
                      UnreadableCase{"AFifo", "the settings file @CONF@ is not a plain file"},
                      UnreadableCase{"ADanglingLink", "cannot read the settings file @CONF@: No such file or directory"},
                      UnreadableCase{"NoReadPermission", "cannot read the settings file @CONF@: Permission denied"},
                      // Another user could send the BBS, and the password, elsewhere.
                      UnreadableCase{"OwnedByAnotherUser", "the settings file @CONF@ belongs to another user; only "
                                                           "your own may name your BBS and password file"},
                      UnreadableCase{"WritableByTheGroup", "the settings file @CONF@ may be changed by others than "
                                                           "its owner (mode 0620); make it private with: chmod go-w "
                                                           "@CONF@"},
                      UnreadableCase{"WritableByAll", "the settings file @CONF@ may be changed by others than its "
                                                      "owner (mode 0666); make it private with: chmod go-w @CONF@"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace velmora::testing
