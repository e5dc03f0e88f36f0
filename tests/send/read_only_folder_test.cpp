// SPDX-License-Identifier: GPL-3.0-or-later
// The real velmora-send in a station folder its user may read but not write (root's, mode 0555; as root
// the program runs as nobody, so that the mode counts). A dry run changes nothing, so it works there, with
// the lock file or without one, and makes none; a real run, which must make the lock file, is refused
// before any link.
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"
#include "loopback_bbs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/stat.h>

namespace velmora::send {
namespace {

using testing::fixture;
using testing::LoopbackListener;
using testing::TempFolder;

// What a dry run of blocks/good.out prints.
constexpr const char* listed =
    "traffic.out: 3 messages to send.\n"
    "Would send:\n"
    "  1/3 NR 12 ST 62701 @ NTSIL  \"SPRINGFIELD IL 217-555-0100\"  check 6  Bid UUPUODSZWGLA\n"
    "  2/3 NR 13 ST 63101 @ NTSMO  \"ST LOUIS MO 314-555-0199\"  check 9  Bid JM10ERM6U9MR\n"
    "  3/3 NR -5 ST 62701 @ NTSIL  \"SPRINGFIELD IL 217-555-0100\"  check ARL 6  Bid MOYBVTTGYHY7\n";

struct FolderCase {
    const char* name;
    bool lock_file; // velmora.lock is there already, made by the folder's owner
    bool dry_run;
    int status;
    const char* out;
    const char* err;
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class ReadOnlyFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ReadOnlyFolder, ADryRunListsTheMessagesAndARealRunIsRefusedChangingNothing) {
    const FolderCase& c = GetParam();
    TempFolder station;
    const std::string traffic = fixture("blocks/good.out");
    station.write("traffic.out", traffic);
    if (c.lock_file) station.write("velmora.lock", "");
    const std::vector<std::string> before = testing::entries(station);
    for (const std::string& name : before) ASSERT_EQ(::chmod((station.path() / name).c_str(), 0644), 0);
    ASSERT_EQ(::chmod(station.path().c_str(), 0555), 0);
    LoopbackListener bbs;
    std::vector<std::string> arguments{"--dry-run"};
    if (!c.dry_run) arguments = {"--call", "N0CALL", "--timeout", "5", bbs.address()};
    const testing::ProgramRun run =
        testing::StartedProgram(VELMORA_SEND_BINARY, station.path(), arguments, {.unprivileged = true})
            .wait(std::chrono::seconds(10));
    ::chmod(station.path().c_str(), 0700);
    ASSERT_FALSE(run.killed) << run.err;
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(testing::entries(station), before);
    EXPECT_EQ(station.read("traffic.out"), traffic);
    pollfd call{bbs.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&call, 1, 0), 0) << "a link was made";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadOnlyFolder,
    ::testing::Values(FolderCase{"dry_run_without_a_lock_file", false, true, 0, listed, ""},
                      FolderCase{"dry_run_with_a_lock_file", true, true, 0, listed, ""},
                      FolderCase{"real_run_without_a_lock_file", false, false, 74, "",
                                 "velmora-send: Path/File access error in opening velmora.lock\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::send
