// SPDX-License-Identifier: GPL-3.0-or-later
// The outbox on real files: BIDs, sent.out, traffic.out rewritten around what
// else it holds, the tidying after a crash, and the faults a disk and a second
// process bring: a full disk, a file size limit, a velmora appending while
// blocks are removed, and a sender killed at random points.
#include "send/outbox.hpp"

#include "system/channels.hpp"
#include "system/folder_lock.hpp"
#include "system/run_error.hpp"
#include "support/as_operator.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <random>
#include <set>
#include <thread>
#include <unordered_set>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Every read of a folder's entries in this process, counted on its way to the C library.
static std::atomic<int> folder_reads{0};

extern "C" DIR* opendir(const char* name) {
    ++folder_reads;
    static auto* real = reinterpret_cast<DIR* (*)(const char*)>(::dlsym(RTLD_NEXT, "opendir"));
    return real(name);
}

extern "C" DIR* fdopendir(int fd) {
    ++folder_reads;
    static auto* real = reinterpret_cast<DIR* (*)(int)>(::dlsym(RTLD_NEXT, "fdopendir"));
    return real(fd);
}

namespace velmora::send {

using system::Channels;
using system::Ending;
using system::RunError;

namespace {

using testing::TempFolder;
using traffic::Block;

/// A block as velmora writes it, told apart by its number and text.
std::string make_block(int number, std::string_view text = "HAPPY BIRTHDAY FROM ALL OF US") {
    std::string words = std::to_string(1 + std::count(text.begin(), text.end(), ' '));
    return "ST 62701 @ NTSIL\r\nSPRINGFIELD IL 217-555-0100\r\n\r\nNR " + std::to_string(number) +
           " R HXG N0CALL " + words + " ANYTOWN IL FEB 07\r\n\r\nJOHN DOE\r\n123 MAIN ST\r\nSPRINGFIELD IL "
           "62701\r\n217-555-0100 BT\r\n\r\n" + std::string(text) + "\r\nBT JANE AR\r\n\r\n/EX\r\n";
}

std::string blocks_from(int first, int last) {
    std::string bytes;
    for (int number = first; number <= last; ++number) bytes += make_block(number);
    return bytes;
}

Outbox take(const TempFolder& folder) {
    std::optional<Outbox> outbox = Outbox::take(folder.path());
    if (!outbox) throw std::runtime_error("the sender lock is held");
    return std::move(*outbox);
}

std::multiset<std::string> blocks_in(const std::string& bytes) {
    std::multiset<std::string> blocks;
    for (const Block& block : traffic::read_blocks(bytes).blocks) blocks.emplace(block.bytes);
    return blocks;
}

TEST(Bid, TwelveCapitalsOrDigitsTheSameOnEveryRun) {
    const std::string block = make_block(12);
    const std::string bid = bid_of(block);
    ASSERT_EQ(bid.size(), 12u);
    EXPECT_EQ(bid.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);
    // Pinned: a BID that changed between versions would send every kept message twice.
    EXPECT_EQ(bid, "UUPUODSZWGLA");
    EXPECT_EQ(bid_of(std::string(block)), bid);
}

TEST(Bid, NearlyTheSameBlocksGetDifferentBids) {
    // The blocks of a station differ in a few bytes: the number, a word, the date.
    std::unordered_set<std::string> bids;
    int blocks = 0;
    for (int number = 1; number <= 20000; ++number)
        for (std::string_view text : {"HAPPY BIRTHDAY", "HAPPY BIRTHDAX", "HAPPY BIRTHDAY "}) {
            bids.insert(bid_of(make_block(number, text)));
            ++blocks;
        }
    EXPECT_EQ(bids.size(), static_cast<std::size_t>(blocks));
}

TEST(Outbox, OneSenderPerFolder) {
    TempFolder folder;
    std::optional<Outbox> first = Outbox::take(folder.path());
    ASSERT_TRUE(first);
    EXPECT_FALSE(Outbox::take(folder.path()));
    first.reset();
    EXPECT_TRUE(Outbox::take(folder.path()));
}

TEST(Outbox, AConfirmedBlockMovesToSentOutAndEveryOtherByteStays) {
    TempFolder folder;
    const std::string before = "JUNK BEFORE\r\n" + make_block(1) + make_block(2) + "ST 62701 @ NTSIL\r\nTORN" +
                               make_block(3) + "\x1a\x1a";
    folder.write("traffic.out", before);
    ASSERT_EQ(::chmod((folder.path() / "traffic.out").c_str(), 0640), 0);
    Outbox outbox = take(folder);
    TrafficOnStart start = outbox.start();
    ASSERT_EQ(start.contents.blocks.size(), 3u);
    EXPECT_EQ(start.contents.unsendable.size(), 3u);

    outbox.confirm(start.contents.blocks[1]);
    outbox.confirm(start.contents.blocks[2]);
    EXPECT_EQ(folder.read("sent.out"), make_block(2) + make_block(3));
    // Booked at once, taken out of traffic.out once, at the end.
    EXPECT_EQ(folder.read("traffic.out"), before);
    EXPECT_EQ(outbox.due(), 2u);
    const Rewrite done = outbox.write_back();
    EXPECT_EQ(done.removed, 2u);
    // The torn block would now run on into the Ctrl-Z: it gets a line end and "/AB".
    EXPECT_EQ(done.stretches_closed, 1u);
    EXPECT_EQ(folder.read("traffic.out"),
              "JUNK BEFORE\r\n" + make_block(1) + "ST 62701 @ NTSIL\r\nTORN\r\n/AB\r\n\x1a\x1a");
    EXPECT_EQ(outbox.due(), 0u);
    struct stat status {};
    ASSERT_EQ(::stat((folder.path() / "traffic.out").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_FALSE(folder.exists(Outbox::temporary_name));
}

// A block torn mid-line by an older program's crash, a good block, a block whose send line
// is in lower case: once the good one went, the torn one must not read on into the last.
TEST(Outbox, WhatIsLeftReadsAsBefore) {
    TempFolder folder;
    const std::string before = testing::fixture("send/torn_then_lower_case.out");
    folder.write("traffic.out", before);
    const traffic::TrafficContents first_reading = traffic::read_blocks(before);
    ASSERT_EQ(first_reading.blocks.size(), 1u);
    ASSERT_EQ(first_reading.unsendable.size(), 2u);
    const traffic::Unsendable torn = first_reading.unsendable[0], lower = first_reading.unsendable[1];
    {
        Outbox outbox = take(folder);
        TrafficOnStart start = outbox.start();
        outbox.confirm(start.contents.blocks[0]);
        EXPECT_EQ(outbox.write_back().stretches_closed, 1u);
    }
    const std::string after = folder.read("traffic.out");
    EXPECT_EQ(after, before.substr(torn.offset, torn.length) + "\r\n/AB\r\n" + before.substr(lower.offset));
    const traffic::TrafficContents reading = traffic::read_blocks(after);
    EXPECT_TRUE(reading.blocks.empty());
    ASSERT_EQ(reading.unsendable.size(), 2u);
    EXPECT_EQ(reading.unsendable[1].reason, lower.reason);
    EXPECT_EQ(after.substr(reading.unsendable[1].offset), before.substr(lower.offset));

    // The next run finds nothing to send, and leaves the file as it is.
    Outbox outbox = take(folder);
    TrafficOnStart start = outbox.start();
    EXPECT_TRUE(start.contents.blocks.empty());
    EXPECT_EQ(outbox.write_back().removed, 0u);
    EXPECT_EQ(folder.read("traffic.out"), after);
}

// A crash left the good block in both files: the start takes it out and closes the torn
// block before it, and a dry run says beforehand that it would.
TEST(Outbox, AStartThatTakesOutWhatWasSentClosesWhatWouldRunOn) {
    TempFolder folder;
    const std::string before = testing::fixture("send/torn_then_lower_case.out");
    folder.write("traffic.out", before);
    const traffic::TrafficContents reading = traffic::read_blocks(before);
    const traffic::Block& good = reading.blocks.at(0);
    folder.write("sent.out", std::string(good.bytes));
    EXPECT_EQ(Outbox::inspect(folder.path()).stretches_closed, 1u);
    EXPECT_EQ(folder.read("traffic.out"), before);
    Outbox outbox = take(folder);
    TrafficOnStart start = outbox.start();
    EXPECT_EQ(start.already_sent.size(), 1u);
    EXPECT_EQ(start.stretches_closed, 1u);
    EXPECT_TRUE(start.contents.blocks.empty());
    EXPECT_EQ(start.contents.unsendable.size(), 2u);
    EXPECT_EQ(folder.read("traffic.out"),
              before.substr(0, good.offset_in(*reading.file)) + "\r\n/AB\r\n" +
                  before.substr(good.offset_in(*reading.file) + good.bytes.size()));
}

// velmora appends over a Ctrl-Z among the last 128 bytes; the rewrite keeps its block and
// lets the dead bytes it covered go.
TEST(Outbox, ABlockVelmoraWroteOverTheEndMarkMeanwhileIsKept) {
    TempFolder folder;
    folder.write("traffic.out", make_block(1) + make_block(2) + "\x1a");
    Outbox outbox = take(folder);
    TrafficOnStart start = outbox.start();
    ASSERT_EQ(start.contents.blocks.size(), 2u);
    {
        Channels channels(folder.path());
        channels.open_append(1, "traffic.out");
        channels.write_text(1, make_block(3).substr(0, make_block(3).size() - 2), Ending::line_end);
        channels.close(1);
    }
    ASSERT_EQ(folder.read("traffic.out"), blocks_from(1, 3));
    outbox.confirm(start.contents.blocks[0]);
    outbox.write_back();
    EXPECT_EQ(folder.read("traffic.out"), blocks_from(2, 3));
}

// A traffic.out changed by hand while the run went on is read again, and what sent.out
// holds is taken out of it as at a start.
TEST(Outbox, ATrafficFileEditedMeanwhileIsReadAgain) {
    TempFolder folder;
    folder.write("traffic.out", make_block(1) + make_block(2));
    Outbox outbox = take(folder);
    TrafficOnStart start = outbox.start();
    outbox.confirm(start.contents.blocks[0]);
    folder.write("traffic.out", "NOTE\r\n" + make_block(2) + make_block(1));
    EXPECT_EQ(outbox.write_back().removed, 1u);
    EXPECT_EQ(folder.read("traffic.out"), "NOTE\r\n" + make_block(2));
}

TEST(Outbox, TheSecondCopyOfABlockIsKnownAsSentOnceTheFirstWent) {
    TempFolder folder;
    folder.write("traffic.out", make_block(1) + make_block(2) + make_block(1));
    Outbox outbox = take(folder);
    TrafficOnStart start = outbox.start();
    ASSERT_EQ(start.contents.blocks.size(), 3u);
    EXPECT_FALSE(outbox.holds(start.contents.blocks[2]));
    outbox.confirm(start.contents.blocks[0]);
    ASSERT_TRUE(outbox.holds(start.contents.blocks[2]));
    outbox.mark_gone(start.contents.blocks[2]);
    outbox.write_back();
    EXPECT_EQ(folder.read("traffic.out"), make_block(2));
    EXPECT_EQ(folder.read("sent.out"), make_block(1));
}

TEST(Outbox, FilesAreFoundWithoutRegardToCase) {
    TempFolder folder;
    folder.write("TRAFFIC.OUT", make_block(1) + make_block(2));
    folder.write("Sent.Out", make_block(7));
    Outbox outbox = take(folder);
    TrafficOnStart start = outbox.start();
    ASSERT_EQ(start.contents.blocks.size(), 2u);
    outbox.confirm(start.contents.blocks[0]);
    outbox.write_back();
    EXPECT_EQ(folder.read("TRAFFIC.OUT"), make_block(2));
    EXPECT_EQ(folder.read("Sent.Out"), make_block(7) + make_block(1));
    EXPECT_FALSE(folder.exists("traffic.out"));
    EXPECT_FALSE(folder.exists("sent.out"));
}

// What a crash leaves between two steps of a confirmation, and what the next start makes of it.
TEST(Outbox, StartTidiesWhatACrashLeft) {
    TempFolder folder;
    folder.write("traffic.out", make_block(1) + make_block(2) + make_block(3));
    // Block 1 reached sent.out, the crash came before traffic.out was rewritten;
    // the copy of block 2 was cut short; the temporary of a rewrite was left.
    folder.write("sent.out", make_block(1) + make_block(2).substr(0, 57));
    folder.write(Outbox::temporary_name, make_block(2));
    Outbox outbox = take(folder);
    TrafficOnStart start = outbox.start();

    ASSERT_EQ(start.already_sent.size(), 1u);
    EXPECT_EQ(start.already_sent[0].bytes, make_block(1));
    EXPECT_EQ(start.torn_copy_bytes, 57u);
    ASSERT_EQ(start.contents.blocks.size(), 2u);
    EXPECT_EQ(start.contents.blocks[0].bytes, make_block(2));
    EXPECT_EQ(folder.read("traffic.out"), make_block(2) + make_block(3));
    EXPECT_EQ(folder.read("sent.out"), make_block(1));
    EXPECT_FALSE(folder.exists(Outbox::temporary_name));
}

TEST(Outbox, ASentOutEndingInSomethingElseIsLeftAlone) {
    TempFolder folder;
    folder.write("traffic.out", make_block(2));
    folder.write("sent.out", make_block(1) + "OPERATOR'S NOTE\r\n");
    Outbox outbox = take(folder);
    TrafficOnStart start = outbox.start();
    EXPECT_EQ(start.torn_copy_bytes, 0u);
    EXPECT_EQ(folder.read("sent.out"), make_block(1) + "OPERATOR'S NOTE\r\n");
}

// sent.out is the sender's own file: a Ctrl-Z in it (an editor's, a copy's) hides none of the records after it,
// so a crash before the rewrite sends none of them again; inspecting reads it the same way.
TEST(Outbox, ACtrlZInSentOutHidesNoRecordAfterIt) {
    TempFolder folder;
    folder.write("traffic.out", blocks_from(1, 3));
    folder.write("sent.out", make_block(1) + "\x1a" + make_block(2) + "\x1a\r\n" + make_block(3));
    EXPECT_EQ(Outbox::inspect(folder.path()).already_sent.size(), 3u);
    Outbox outbox = take(folder);
    TrafficOnStart start = outbox.start();
    EXPECT_EQ(start.already_sent.size(), 3u);
    EXPECT_TRUE(start.contents.blocks.empty());
    EXPECT_EQ(folder.read("traffic.out"), "");
}

// Whatever is left to take out when the outbox goes stays in both files, untouched, for the next start:
// neither destroying nor moving over an outbox writes a file, so no failure of a write goes unheard.
TEST(Outbox, GoingAwayTouchesNoFileAndTheNextStartFinishes) {
    TempFolder first, second;
    for (const TempFolder* folder : {&first, &second}) folder->write("traffic.out", blocks_from(1, 3));
    {
        Outbox outbox = take(first);
        outbox.confirm(outbox.start().contents.blocks[0]);
        Outbox other = take(second);
        other.confirm(other.start().contents.blocks[0]);
        outbox = std::move(other); // the first outbox goes here, the second at the end of the scope
    }
    for (const TempFolder* folder : {&first, &second}) {
        EXPECT_EQ(folder->read("traffic.out"), blocks_from(1, 3));
        EXPECT_EQ(folder->read("sent.out"), make_block(1));
        Outbox outbox = take(*folder);
        EXPECT_EQ(outbox.start().already_sent.size(), 1u);
        EXPECT_EQ(folder->read("traffic.out"), blocks_from(2, 3));
    }
}

/// How often a run over `blocks` blocks reads the folder's entries: taking the outbox, the start, a look for each
/// block in sent.out, the first block booked and the rewrite, with no sent.out there at the start.
int folder_reads_of_a_run(int blocks) {
    TempFolder folder;
    folder.write("traffic.out", blocks_from(1, blocks));
    for (int i = 0; i < 50; ++i) folder.write("other" + std::to_string(i), "");
    folder_reads = 0;
    Outbox outbox = take(folder);
    TrafficOnStart start = outbox.start();
    for (const Block& block : start.contents.blocks)
        if (outbox.holds(block)) throw std::logic_error("held before it was sent");
    outbox.confirm(start.contents.blocks[0]);
    outbox.write_back();
    return folder_reads;
}

// The first run in a folder has no sent.out: finding that out is a look through the whole folder, made
// once per start, never once per block.
TEST(OutboxStart, ReadsTheFolderAsOftenForTwoBlocksAsForFiveHundred) {
    const int few = folder_reads_of_a_run(2);
    EXPECT_LE(few, 2);
    EXPECT_EQ(folder_reads_of_a_run(500), few);
}

TEST(Outbox, InspectingChangesNothing) {
    TempFolder folder;
    folder.write("traffic.out", make_block(1) + make_block(2));
    folder.write("sent.out", make_block(1) + make_block(2).substr(0, 10));
    folder.write(Outbox::temporary_name, "x");
    TrafficOnStart start = Outbox::inspect(folder.path());
    EXPECT_TRUE(start.found);
    EXPECT_EQ(start.already_sent.size(), 1u);
    EXPECT_EQ(start.contents.blocks.size(), 1u);
    EXPECT_EQ(start.torn_copy_bytes, 10u);
    EXPECT_EQ(folder.read("traffic.out"), make_block(1) + make_block(2));
    EXPECT_EQ(folder.read("sent.out"), make_block(1) + make_block(2).substr(0, 10));
    EXPECT_TRUE(folder.exists(Outbox::temporary_name));
}

TEST(Outbox, NoTrafficFileIsNothingToSend) {
    TempFolder folder;
    Outbox outbox = take(folder);
    TrafficOnStart start = outbox.start();
    EXPECT_FALSE(start.found);
    EXPECT_TRUE(start.contents.blocks.empty());
    EXPECT_FALSE(folder.exists("traffic.out"));
}

TEST(OutboxFaults, AFullDiskForSentOutKeepsTheBlockInTrafficOut) {
    TempFolder folder;
    folder.write("traffic.out", make_block(1) + make_block(2));
    ASSERT_EQ(::symlink("/dev/full", (folder.path() / "sent.out").c_str()), 0);
    Outbox outbox = take(folder);
    TrafficOnStart start = outbox.start();
    try {
        outbox.confirm(start.contents.blocks[0]);
        FAIL() << "a write to /dev/full succeeded";
    } catch (const RunError& error) {
        EXPECT_EQ(error.message(), "Disk full");
        EXPECT_EQ(error.location(), "appending to sent.out");
    }
    EXPECT_EQ(folder.read("traffic.out"), make_block(1) + make_block(2));
    EXPECT_FALSE(outbox.holds(start.contents.blocks[0]));
}

// A file size limit lets the small sent.out grow and stops the rewrite of the large
// traffic.out: the block is then in both files, which the next start puts right.
TEST(OutboxFaults, ARewriteThatFailsLeavesTrafficOutWholeAndTheNextStartFinishesIt) {
    TempFolder folder;
    const std::string traffic = blocks_from(1, 40);
    folder.write("traffic.out", traffic);
    {
        Outbox outbox = take(folder);
        TrafficOnStart start = outbox.start();
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limit = saved;
        limit.rlim_cur = 4096;
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        std::optional<RunError> error;
        try {
            outbox.confirm(start.contents.blocks[0]);
            outbox.write_back();
        } catch (const RunError& caught) {
            error = caught;
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
        ASSERT_TRUE(error) << "traffic.out was rewritten past the size limit";
        EXPECT_EQ(error->message(), "Disk full");
        EXPECT_EQ(error->location(), "rewriting traffic.out");
    }
    EXPECT_EQ(folder.read("traffic.out"), traffic);
    EXPECT_EQ(folder.read("sent.out"), make_block(1));
    EXPECT_FALSE(folder.exists(Outbox::temporary_name));

    Outbox outbox = take(folder);
    TrafficOnStart start = outbox.start();
    ASSERT_EQ(start.already_sent.size(), 1u);
    EXPECT_EQ(start.contents.blocks.size(), 39u);
    EXPECT_EQ(folder.read("traffic.out"), blocks_from(2, 40));
    EXPECT_EQ(folder.read("sent.out"), make_block(1));
}

TEST(OutboxFaults, AReadOnlyFolderKeepsEverything) {
    TempFolder folder;
    folder.write("traffic.out", make_block(1));
    folder.write("sent.out", "");
    int code = testing::as_operator(folder.path(), [&] {
        Outbox outbox = take(folder);
        TrafficOnStart start = outbox.start();
        if (::chmod(folder.path().c_str(), 0555) != 0) return 3;
        try {
            outbox.confirm(start.contents.blocks[0]);
            outbox.write_back();
        } catch (const RunError&) {
            return 0;
        }
        return 4;
    });
    ::chmod(folder.path().c_str(), 0755);
    EXPECT_EQ(code, 0) << "3: cannot make the folder read-only, 4: the removal did not fail, "
                          "90-92: see support/as_operator.hpp";
    EXPECT_EQ(folder.read("traffic.out"), make_block(1));
    EXPECT_EQ(folder.read("sent.out"), make_block(1));
}

/// Appends blocks first..last to traffic.out one at a time, as velmora does: through
/// an append channel, which takes the traffic lock and finds the end of the file anew.
[[noreturn]] void append_as_velmora(const std::filesystem::path& folder, int first, int last) {
    try {
        for (int number = first; number <= last; ++number) {
            Channels channels(folder);
            channels.open_append(1, "traffic.out");
            channels.write_text(1, make_block(number).substr(0, make_block(number).size() - 2), Ending::line_end);
            channels.close(1);
        }
    } catch (...) {
        ::_exit(1);
    }
    ::_exit(0);
}

TEST(OutboxRace, AVelmoraAppendingWhileBlocksAreRemovedLosesNothing) {
    TempFolder folder;
    folder.write("traffic.out", blocks_from(1, 150));
    Outbox outbox = take(folder);
    TrafficOnStart start = outbox.start();
    ASSERT_EQ(start.contents.blocks.size(), 150u);

    pid_t velmora = ::fork();
    ASSERT_GE(velmora, 0);
    if (velmora == 0) append_as_velmora(folder.path(), 1001, 1150);
    // Rewrites now and then, as well as at the end: the first from the blocks read at the
    // start, the later ones from the file read again.
    for (std::size_t i = 0; i < start.contents.blocks.size(); ++i) {
        outbox.confirm(start.contents.blocks[i]);
        if (i % 15 == 14) outbox.write_back();
    }
    outbox.write_back();
    int status = 0;
    ASSERT_EQ(::waitpid(velmora, &status, 0), velmora);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(folder.read("sent.out"), blocks_from(1, 150));
    // Every append landed, in its order, whatever removal it met.
    EXPECT_EQ(folder.read("traffic.out"), blocks_from(1001, 1150));
}

/// Starts a sender that confirms every block of traffic.out and kills it after `delay`.
void sender_killed_after(const TempFolder& folder, std::chrono::microseconds delay) {
    pid_t sender = ::fork();
    ASSERT_GE(sender, 0);
    if (sender == 0) {
        try {
            std::optional<Outbox> outbox;
            while (!(outbox = Outbox::take(folder.path()))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            TrafficOnStart start = outbox->start();
            for (const Block& block : start.contents.blocks) outbox->confirm(block);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    std::this_thread::sleep_for(delay);
    ::kill(sender, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(sender, &status, 0), sender);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "the sender failed before it was killed";
}

TEST(OutboxCrash, ASenderKilledAnywhereLosesNoBlockAndTheNextRunCopiesEachOnce) {
    TempFolder folder;
    const int count = 40;
    folder.write("traffic.out", blocks_from(1, count));
    std::multiset<std::string> all = blocks_in(blocks_from(1, count));
    std::mt19937 random(20261223);
    std::uniform_int_distribution<int> delay(0, 4000);
    for (int kill = 0; kill < 25; ++kill) {
        sender_killed_after(folder, std::chrono::microseconds(delay(random)));
        // After every kill, each block is in one of the files (or both, until the next start).
        std::multiset<std::string> traffic = blocks_in(folder.read("traffic.out"));
        std::multiset<std::string> sent = folder.exists("sent.out") ? blocks_in(folder.read("sent.out"))
                                                                     : std::multiset<std::string>{};
        for (const std::string& block : all)
            ASSERT_TRUE(traffic.contains(block) || sent.contains(block)) << "a block was lost after kill " << kill;
        EXPECT_TRUE(traffic::read_blocks(folder.read("traffic.out")).unsendable.empty());
    }
    Outbox outbox = take(folder);
    TrafficOnStart start = outbox.start();
    for (const Block& block : start.contents.blocks) outbox.confirm(block);
    outbox.write_back();
    EXPECT_EQ(folder.read("traffic.out"), "");
    EXPECT_EQ(blocks_in(folder.read("sent.out")), all);
    EXPECT_TRUE(traffic::read_blocks(folder.read("sent.out")).unsendable.empty());
    EXPECT_FALSE(folder.exists(Outbox::temporary_name));
}

} // namespace
} // namespace velmora::send
