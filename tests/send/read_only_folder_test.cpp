// SPDX-License-Identifier: GPL-3.0-or-later
// The real velmora-send in a station folder its user may read but not write (root's, mode 0555; as root
// the program runs as nobody, so that the modes count). A dry run changes nothing, so it works there, with
// the lock file or without one, and makes none; a real run, which must make sent.out there and replace
// traffic.out, is refused before any link, with the lock file or without one, as it is for a sent.out it
// may not append to and a traffic.out in a folder it may not write. In a folder of its own it sends.
// In a sticky folder (1777, or 1770 of nobody's group) another user's traffic.out, which the run could not
// rename over at the end, is refused the same way, found by a trial rename that leaves the file as it was;
// its own traffic.out there sends, and so does root with nobody's, which root may replace.
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"
#include "loopback_bbs.hpp"
#include "throwaway_bbs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace velmora::send {
namespace {

using testing::fixture;
using testing::LoopbackListener;
using testing::TempFolder;
using testing::ThrowawayBbs;

// What a dry run of blocks/good.out prints.
constexpr const char* listed =
    "traffic.out: 3 messages to send.\n"
    "Would send:\n"
    "  1/3 NR 12 ST 62701 @ NTSIL  \"SPRINGFIELD IL 217-555-0100\"  check 6  Bid UUPUODSZWGLA\n"
    "  2/3 NR 13 ST 63101 @ NTSMO  \"ST LOUIS MO 314-555-0199\"  check 9  Bid JM10ERM6U9MR\n"
    "  3/3 NR -5 ST 62701 @ NTSIL  \"SPRINGFIELD IL 217-555-0100\"  check ARL 6  Bid MOYBVTTGYHY7\n";

/// The user the program runs as when the tests run as root, as the launcher makes it.
constexpr uid_t nobody = 65534;

// What a real run says where it may not make files; "{folder}" is the folder's whole path.
constexpr const char* folder_refused =
    "velmora-send: Path/File access error in creating files in the folder {folder}: a run must book what it "
    "sends in sent.out and take it out of traffic.out (--dry-run changes nothing); nothing was sent\n";

std::string in(const TempFolder& folder, const char* name) { return (folder.path() / name).string(); }

struct FolderCase {
    const char* name;
    bool writable;                                // the folder is the run's user's (else root's, mode 0555)
    std::function<void(const TempFolder&)> make; // more files, traffic.out already written
    bool dry_run;
    int status;
    const char* out;
    const char* err; // "{folder}" stands for the folder's whole path
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

void lock_file(const TempFolder& f) { f.write("velmora.lock", ""); }

/// The sender in `station` as the user nobody: a dry run, or a real run to `bbs`.
testing::ProgramRun run_as_nobody(const TempFolder& station, bool dry_run, const LoopbackListener& bbs) {
    std::vector<std::string> arguments{"--dry-run"};
    if (!dry_run) arguments = {"--call", "N0CALL", "--timeout", "5", bbs.address()};
    return testing::StartedProgram(VELMORA_SEND_BINARY, station.path(), arguments, {.unprivileged = true})
        .wait(std::chrono::seconds(10));
}

/// A real run from `station` to `bbs` (as nobody when `unprivileged`): every message of `traffic`, three of
/// them, stored, booked in sent.out and taken out of traffic.out.
void sends_all(const TempFolder& station, const ThrowawayBbs& bbs, const std::string& traffic, bool unprivileged) {
    const testing::ProgramRun run =
        testing::StartedProgram(VELMORA_SEND_BINARY, station.path(),
                                {"--call", "N0CALL", "--timeout", "20", "127.0.0.1:" + std::to_string(bbs.port())},
                                {.unprivileged = unprivileged})
            .wait(std::chrono::seconds(60));
    ASSERT_FALSE(run.killed) << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(station.read("sent.out"), traffic);
    EXPECT_EQ(station.read("traffic.out"), "");
    EXPECT_EQ(bbs.messages().size(), 3u);
}

/// The folder as the run's user may write in it: its own when the tests run as root.
void give_to_runner(const TempFolder& f) {
    ASSERT_EQ(::chmod(f.path().c_str(), 0700), 0);
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(f.path().c_str(), nobody, nobody), 0);
    }
}

class ReadOnlyFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ReadOnlyFolder, ADryRunListsTheMessagesAndARealRunIsRefusedChangingNothing) {
    const FolderCase& c = GetParam();
    TempFolder station;
    const std::string traffic = fixture("blocks/good.out");
    station.write("traffic.out", traffic);
    if (c.make) c.make(station);
    const std::vector<std::string> before = testing::entries(station);
    if (c.writable) {
        give_to_runner(station);
    } else {
        for (const std::string& name : before) ASSERT_EQ(::chmod((station.path() / name).c_str(), 0644), 0);
        ASSERT_EQ(::chmod(station.path().c_str(), 0555), 0);
    }
    LoopbackListener bbs;
    const testing::ProgramRun run = run_as_nobody(station, c.dry_run, bbs);
    // Folders given back, so that they can be removed without root.
    ::chmod(station.path().c_str(), 0700);
    for (const std::string& name : before)
        if (std::filesystem::is_directory(station.path() / name)) ::chmod(in(station, name.c_str()).c_str(), 0700);
    ASSERT_FALSE(run.killed) << run.err;
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.out, c.out);
    std::string err = c.err;
    if (const std::size_t at = err.find("{folder}"); at != std::string::npos)
        err.replace(at, 8, std::filesystem::canonical(station.path()).string());
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(testing::entries(station), before);
    EXPECT_EQ(station.read("traffic.out"), traffic);
    pollfd call{bbs.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&call, 1, 0), 0) << "a link was made";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadOnlyFolder,
    ::testing::Values(
        FolderCase{"dry_run_without_a_lock_file", false, {}, true, 0, listed, ""},
        FolderCase{"dry_run_with_a_lock_file", false, lock_file, true, 0, listed, ""},
        FolderCase{"real_run_without_a_lock_file", false, {}, false, 74, "", folder_refused},
        // The lock can be taken (it is opened to read only), but nothing sent could be booked.
        FolderCase{"real_run_with_a_lock_file", false, lock_file, false, 74, "", folder_refused},
        FolderCase{"real_run_with_sent_out_read_only_in_a_folder_of_its_own", true,
                   [](const TempFolder& f) {
                       lock_file(f);
                       f.write("sent.out", "");
                       ASSERT_EQ(::chmod(in(f, "sent.out").c_str(), 0444), 0);
                   },
                   false, 74, "",
                   "velmora-send: Path/File access error in appending to sent.out: a run must book what it "
                   "sends there (--dry-run changes nothing); nothing was sent\n"},
        // traffic.out is replaced in the folder that holds it, wherever its link leads.
        FolderCase{"real_run_with_traffic_out_a_link_into_a_folder_it_may_not_write", true,
                   [](const TempFolder& f) {
                       ASSERT_EQ(::mkdir(in(f, "held").c_str(), 0755), 0);
                       ASSERT_EQ(::rename(in(f, "traffic.out").c_str(), in(f, "held/traffic.out").c_str()), 0);
                       ASSERT_EQ(::symlink("held/traffic.out", in(f, "traffic.out").c_str()), 0);
                       ASSERT_EQ(::chmod(in(f, "held").c_str(), 0555), 0);
                   },
                   false, 74, "",
                   "velmora-send: Path/File access error in creating files in the folder {folder}/held of "
                   "traffic.out: a run must book what it sends in sent.out and take it out of traffic.out "
                   "(--dry-run changes nothing); nothing was sent\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same user in a folder of its own sends, books each message and takes it out of traffic.out.
TEST(SendToFbbAsTheFolderUser, InAFolderOfItsOwnEveryMessageIsBookedAndTakenOut) {
    if (auto why = ThrowawayBbs::why_not()) GTEST_SKIP() << *why;
    ThrowawayBbs bbs;
    TempFolder station;
    const std::string traffic = fixture("blocks/good.out");
    station.write("traffic.out", traffic);
    give_to_runner(station);
    sends_all(station, bbs, traffic, true);
}

struct Owned {
    uid_t uid = 0;
    ino_t inode = 0;
};

Owned owned(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return {~uid_t{0}, 0};
    return {status.st_uid, status.st_ino};
}

/// Gives `path` to `uid`, with `uid`'s group and `mode`.
void hand(const std::filesystem::path& path, uid_t uid, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), uid, uid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// What a real run says where another user's traffic.out may not be replaced; "{folder}" as above.
constexpr const char* sticky_refused =
    "velmora-send: Path/File access error in replacing traffic.out in the folder {folder}: it belongs to another "
    "user and the folder is sticky; a run must take what it sends out of it (--dry-run changes nothing); nothing "
    "was sent\n";

struct StickyCase {
    const char* name;
    mode_t folder_mode; // of the station folder, root's with nobody's group
    bool linked;        // traffic.out a link into held/, a 1777 folder of root's; the station folder nobody's
    bool dry_run;
    int status;
    const char* out;
    const char* err; // "{folder}" stands for the whole path of the folder traffic.out is in
};

void PrintTo(const StickyCase& c, std::ostream* out) { *out << c.name; }

class StickyFolder : public ::testing::TestWithParam<StickyCase> {};

// traffic.out is root's; the run is nobody's, who may make files in the folder and append to sent.out but not
// rename over root's file. Nothing is connected, and no file changes, traffic.out not even its inode.
TEST_P(StickyFolder, AnotherUsersTrafficOutIsRefusedBeforeAnyLinkAndADryRunListsIt) {
    const StickyCase& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to be a second user besides nobody";
    TempFolder station;
    const std::string traffic = fixture("blocks/good.out");
    std::filesystem::path holder = station.path();
    if (c.linked) {
        holder /= "held";
        ASSERT_EQ(::mkdir(holder.c_str(), 0700), 0);
        hand(holder, 0, 01777);
        hand(station.path(), nobody, c.folder_mode);
        ASSERT_EQ(::symlink("held/traffic.out", in(station, "traffic.out").c_str()), 0);
    } else {
        ASSERT_EQ(::chown(station.path().c_str(), 0, nobody), 0);
        ASSERT_EQ(::chmod(station.path().c_str(), c.folder_mode), 0);
    }
    station.write(c.linked ? "held/traffic.out" : "traffic.out", traffic);
    hand(holder / "traffic.out", 0, 0666);
    // A club's folder has the lock file its first run made.
    station.write("velmora.lock", "");
    hand(station.path() / "velmora.lock", 0, 0644);
    const std::vector<std::string> before = testing::entries(station);
    const Owned was = owned(holder / "traffic.out");

    LoopbackListener bbs;
    const testing::ProgramRun run = run_as_nobody(station, c.dry_run, bbs);
    ASSERT_FALSE(run.killed) << run.err;
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.out, c.out);
    std::string err = c.err;
    if (const std::size_t at = err.find("{folder}"); at != std::string::npos)
        err.replace(at, 8, std::filesystem::canonical(holder).string());
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(testing::entries(station), before);
    if (c.linked) {
        std::error_code none;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(holder, none), {}), 1) << "a file was left";
    }
    EXPECT_EQ(station.read("traffic.out"), traffic);
    const Owned is = owned(holder / "traffic.out");
    EXPECT_EQ(is.uid, was.uid);
    EXPECT_EQ(is.inode, was.inode) << "traffic.out was replaced";
    pollfd call{bbs.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&call, 1, 0), 0) << "a link was made";
}

INSTANTIATE_TEST_SUITE_P(
    Table, StickyFolder,
    ::testing::Values(StickyCase{"real_run_in_a_1777_folder", 01777, false, false, 74, "", sticky_refused},
                      StickyCase{"real_run_in_a_1770_folder_of_its_group", 01770, false, false, 74, "",
                                 sticky_refused},
                      // Renamed over in the folder that holds it, wherever its link leads.
                      StickyCase{"real_run_with_traffic_out_a_link_into_a_sticky_folder", 0700, true, false, 74, "",
                                 sticky_refused},
                      StickyCase{"dry_run_in_a_1777_folder", 01777, false, true, 0, listed, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct StickySendCase {
    const char* name;
    uid_t folder_owner; // of the 1777 folder; traffic.out is nobody's
    bool as_nobody;     // else as root
};

void PrintTo(const StickySendCase& c, std::ostream* out) { *out << c.name; }

class SendToFbbInAStickyFolder : public ::testing::TestWithParam<StickySendCase> {};

// A traffic.out the run may replace is sent, booked and taken out; root, who replaces nobody's traffic.out
// where nobody's own folder would stop another user, keeps it nobody's.
TEST_P(SendToFbbInAStickyFolder, ATrafficOutTheRunMayReplaceIsSentAndTakenOut) {
    const StickySendCase& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to be a second user besides nobody";
    if (auto why = ThrowawayBbs::why_not()) GTEST_SKIP() << *why;
    ThrowawayBbs bbs;
    TempFolder station;
    const std::string traffic = fixture("blocks/good.out");
    station.write("traffic.out", traffic);
    hand(station.path() / "traffic.out", nobody, 0666);
    hand(station.path(), c.folder_owner, 01777);
    sends_all(station, bbs, traffic, c.as_nobody);
    EXPECT_EQ(owned(station.path() / "traffic.out").uid, nobody);
}

INSTANTIATE_TEST_SUITE_P(Folders, SendToFbbInAStickyFolder,
                         ::testing::Values(StickySendCase{"its_own_traffic_out_in_roots_folder", 0, true},
                                           StickySendCase{"root_with_nobodys_traffic_out_in_nobodys_folder",
                                                          nobody, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::send
