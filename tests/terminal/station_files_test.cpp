// SPDX-License-Identifier: GPL-3.0-or-later
// Runs that share a station folder, a traffic.out that is moved while a message is
// typed, station files that are FIFOs, and too few file descriptors: the real
// binary, in ptys or with piped input, started side by side.
#include "terminal/operator_script.hpp"
#include "terminal/pty_session.hpp"

#include "support/temp_folder.hpp"
#include "support/traffic_blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace velmora::terminal {
namespace {

using testing::Message;
using testing::TempFolder;
namespace fs = std::filesystem;

const std::string busy = "Another Velmora run is using this folder";

/// Every file of the folder with its bytes (a folder or FIFO as a marker).
std::map<std::string, std::string> snapshot(const TempFolder& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        files[name] = entry.is_regular_file() ? folder.read(name) : "(not a regular file)";
    }
    return files;
}

/// Start, and the first message up to "123 MA" typed at Address.
Script into_the_address() {
    Script message = message_script(Message{});
    return start_script() + Script(message.begin(), message.begin() + 4) +
           Script{{"Address? ", "123 MA"}, {"Address? 123 MA", "", false}};
}

/// The rest of that message, and the farewell.
Script rest_of_the_message() {
    Script message = message_script(Message{});
    return Script{{"Address? 123 MA", "IN ST" + enter, false}} + Script(message.begin() + 5, message.end()) +
           farewell_script();
}

/// 0 after a normal end or a break, 1 after an error screen.
::testing::AssertionResult ended_with_code(PtySession& session, int code) {
    auto status = session.wait_exit();
    if (!status) return ::testing::AssertionFailure() << "still running:\n" << session.dump();
    if (!status->exited) return ::testing::AssertionFailure() << "ended by signal " << status->signal;
    if (status->code != code) return ::testing::AssertionFailure() << "exit code " << status->code;
    return ::testing::AssertionSuccess();
}

TEST(StationFiles, ASecondRunIsRefusedWhileTheFirstWaitsAtAPrompt) {
    TempFolder folder;
    folder.write("num.dat", " 12 \r\n");
    folder.write("traffic.out", default_block(11));
    folder.write("LAST.MSG", "EARLIER TEXT\r\n");
    PtySession first(VELMORA_BINARY, folder.path());
    ASSERT_TRUE(play(first, into_the_address()));
    const auto before = snapshot(folder);

    PtySession second(VELMORA_BINARY, folder.path());
    ASSERT_TRUE(play(second, {{"...press any key to enter the program", "x", false},
                              {busy, "", false},
                              {"Hit any key to return to system", "x", false}}));
    EXPECT_TRUE(ended_with_code(second, 1));
    EXPECT_EQ(snapshot(folder), before) << "the refused run changed a file";

    ASSERT_TRUE(play(first, rest_of_the_message()));
    EXPECT_TRUE(ended_with_code(first, 0));
    EXPECT_EQ(folder.read("traffic.out"), default_block(11) + default_block(12));
    EXPECT_EQ(folder.read("num.dat"), " 13 \r\n");
    EXPECT_EQ(folder.read("LAST.MSG"), "HAPPY BIRTHDAY\r\n");
}

TEST(StationFiles, AKilledRunLeavesTheFolderToTheNextAtOnce) {
    TempFolder folder;
    folder.write("num.dat", " 12 \r\n");
    {
        PtySession killed(VELMORA_BINARY, folder.path());
        ASSERT_TRUE(play(killed, into_the_address()));
        killed.signal(SIGKILL);
        auto status = killed.wait_exit();
        ASSERT_TRUE(status && !status->exited && status->signal == SIGKILL);
    }
    PtySession next(VELMORA_BINARY, folder.path());
    ASSERT_TRUE(play(next, start_script() + message_script(Message{}) + farewell_script()));
    EXPECT_TRUE(ended_with_code(next, 0));
    EXPECT_EQ(folder.read("traffic.out"), default_block(12));
    EXPECT_EQ(folder.read("num.dat"), " 13 \r\n");
}

// Eight operators' scripts of many messages each, piped in, all let go at once:
// those that find the folder taken are refused before a question; the others
// write all their messages, whole, with numbers that no other block has.
TEST(StationFiles, EightRunsStartedAtOnceLeaveOnlyWholeBlocksWithUniqueNumbers) {
    constexpr int runs = 8;
    constexpr int messages = 30;
    TempFolder folder;
    folder.write("num.dat", " 1 \r\n");
    Script script = start_script();
    for (int i = 0; i < messages; ++i) {
        Message m;
        m.another = std::string(i + 1 < messages ? "Y" : "N");
        script = script + message_script(m);
    }
    const std::string keys = typed(script + farewell_script());

    std::vector<StreamRun> results(runs);
    std::latch start(runs);
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[i] = run_redirected(VELMORA_BINARY, folder.path(), keys, 4 * patience);
        });
    for (std::thread& thread : threads) thread.join();

    int worked = 0;
    for (const StreamRun& run : results) {
        const bool refused = run.output.find(busy) != std::string::npos;
        ASSERT_TRUE(run.status && run.status->exited && run.status->code == (refused ? 1 : 0))
            << run.output.substr(0, 2000);
        EXPECT_EQ(refused, run.output.find("What is your call") == std::string::npos)
            << "refused after a question, or neither refused nor asked:\n" << run.output.substr(0, 2000);
        if (!refused) ++worked;
    }
    EXPECT_GE(worked, 1);
    RecordProperty("runs_that_worked", worked);

    testing::TrafficBlocks blocks = testing::split_blocks(folder.read("traffic.out"));
    EXPECT_EQ(blocks.error, "");
    std::set<int> numbers;
    for (const testing::BlockLines& lines : blocks.blocks) {
        std::string why;
        auto block = testing::parse_block(lines, {"N0CALL", "ANYTOWN IL", "FEB 07"}, why);
        ASSERT_TRUE(block) << why;
        EXPECT_TRUE(numbers.insert(block->number).second) << "number " << block->number << " twice";
    }
    EXPECT_EQ(blocks.blocks.size(), static_cast<std::size_t>(worked * messages));
    EXPECT_EQ(folder.read("num.dat"), " " + std::to_string(worked * messages + 1) + " \r\n");
}

// Every block already moved num.dat on; a last rewrite could only fail, on a disk
// that filled up meanwhile, and invite the operator to type the messages again.
TEST(StationFiles, TheEndOfTheRunLeavesANumDatThatHoldsTheCounter) {
    TempFolder folder;
    fs::permissions(folder.path(), fs::perms::all);
    folder.write("num.dat", " 12 \r\n");
    fs::permissions(folder.path() / "num.dat", fs::perms(0666));
    PtySession session(VELMORA_BINARY, folder.path(), {.unprivileged = true});
    Script message = message_script(Message{});
    ASSERT_TRUE(play(session, start_script() + Script(message.begin(), message.end() - 1)));
    ASSERT_TRUE(session.wait_for_prompt("Would you like to send another message (Y/N)? "));
    // From here on nothing in the folder can be replaced.
    fs::permissions(folder.path(), fs::perms(0555));
    session.send("N" + enter);
    ASSERT_TRUE(session.wait_for_text("Thank you for using Velmora")) << session.dump();
    EXPECT_EQ(session.dump().find("error"), std::string::npos) << session.dump();
    session.send("x");
    EXPECT_TRUE(ended_with_code(session, 0));
    fs::permissions(folder.path(), fs::perms::all);
    EXPECT_EQ(folder.read("num.dat"), " 13 \r\n");
    EXPECT_EQ(folder.read("traffic.out"), default_block(12));
}

// However few descriptors a run may open, a message is either refused before it is
// typed or written whole: never typed and then lost.
TEST(StationFiles, TooFewFileDescriptorsRefuseTheMessageBeforeItIsTyped) {
    const std::string keys = typed(start_script() + message_script(Message{}) + farewell_script());
    // Built with UndefinedBehaviorSanitizer, the program checks each virtual call by reading the vtable
    // through a pipe it opens for the purpose; with every descriptor taken, which is what this test makes,
    // it cannot, and it reports the call to the error's message() as one on an invalid object. That one
    // check is suppressed here (a plain build ignores the setting); every other check stays on, and that
    // one stays on in every other test.
    TempFolder sanitizer;
    sanitizer.write("vptr.supp", "vptr:*\n");
    const std::vector<std::string> environment = {"UBSAN_OPTIONS=suppressions=" +
                                                  (sanitizer.path() / "vptr.supp").string()};
    bool refused = false;
    bool written = false;
    for (std::size_t limit = 4; limit <= 64 && !written; ++limit) {
        SCOPED_TRACE("descriptor limit " + std::to_string(limit));
        TempFolder folder;
        folder.write("num.dat", " 12 \r\n");
        StreamRun run = run_redirected(VELMORA_BINARY, folder.path(), keys, patience,
                                       {.open_files_limit = limit, .environment = environment});
        ASSERT_TRUE(run.status) << run.output;
        // Descriptors the test runner passed on may leave too few for the loader.
        if (run.output.find("VELMORA VER 1.3") == std::string::npos) continue;
        const std::size_t error = run.output.find("Too many files");
        ASSERT_TRUE(run.status->exited && run.status->code == (error != std::string::npos ? 1 : 0)) << run.output;
        const std::size_t typing = run.output.find("Message number");
        if (error != std::string::npos) {
            refused = true;
            EXPECT_TRUE(typing == std::string::npos || error < typing) << "refused after the typing:\n" << run.output;
            EXPECT_FALSE(folder.exists("traffic.out") && !folder.read("traffic.out").empty());
            EXPECT_EQ(folder.read("num.dat"), " 12 \r\n");
        } else {
            ASSERT_NE(run.output.find("Thank you for using Velmora"), std::string::npos) << run.output;
            EXPECT_EQ(folder.read("traffic.out"), default_block(12));
            EXPECT_EQ(folder.read("num.dat"), " 13 \r\n");
            written = true;
        }
    }
    EXPECT_TRUE(refused) << "no limit was low enough to refuse the run";
    EXPECT_TRUE(written) << "no limit was high enough for the message";
}

struct MovedCase {
    const char* title;
    std::function<void(const TempFolder&)> meanwhile; // while the second message is typed
};

class TrafficFileMoved : public ::testing::TestWithParam<MovedCase> {};

// The farewell screen tells the operator to rename or delete the file after an
// upload; done while a run is still open, the next block starts a new file.
TEST_P(TrafficFileMoved, TheNextBlockGoesToANewTrafficFile) {
    TempFolder folder;
    folder.write("num.dat", " 12 \r\n");
    PtySession session(VELMORA_BINARY, folder.path());
    Message first;
    first.another = "Y";
    Script second = message_script(Message{});
    ASSERT_TRUE(play(session, start_script() + message_script(first) + Script(second.begin(), second.begin() + 4) +
                                  Script{{"Address? ", ""}}));
    GetParam().meanwhile(folder);
    ASSERT_TRUE(play(session, Script(second.begin() + 4, second.end()) + farewell_script()));
    EXPECT_TRUE(ended_with_code(session, 0));
    EXPECT_EQ(folder.read("traffic.out"), default_block(13));
    if (folder.exists("uploaded.out")) {
        EXPECT_EQ(folder.read("uploaded.out"), default_block(12));
    }
    EXPECT_EQ(folder.read("num.dat"), " 14 \r\n");
}

INSTANTIATE_TEST_SUITE_P(
    MidMessage, TrafficFileMoved,
    ::testing::Values(MovedCase{"RenamedAway",
                                [](const TempFolder& f) {
                                    fs::rename(f.path() / "traffic.out", f.path() / "uploaded.out");
                                }},
                      MovedCase{"Deleted", [](const TempFolder& f) { fs::remove(f.path() / "traffic.out"); }}),
    [](const auto& info) { return std::string(info.param.title); });

struct FifoCase {
    const char* file;
    Script script; // up to the error and the key that ends the run
};

class StationFileIsAFifo : public ::testing::TestWithParam<FifoCase> {};

// A FIFO would block the run at opening, or take the blocks into a pipe that
// nobody reads while the screen says they were saved.
TEST_P(StationFileIsAFifo, IsRefusedBeforeTheMessageIsTyped) {
    const FifoCase& c = GetParam();
    TempFolder folder;
    if (std::string(c.file) != "num.dat") folder.write("num.dat", " 12 \r\n");
    ASSERT_EQ(::mkfifo((folder.path() / c.file).c_str(), 0666), 0);
    const auto before = snapshot(folder);

    PtySession session(VELMORA_BINARY, folder.path());
    ASSERT_TRUE(play(session, c.script));
    EXPECT_TRUE(ended_with_code(session, 1));
    auto after = snapshot(folder);
    after.erase("velmora.lock");
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StationFileIsAFifo,
    ::testing::Values(FifoCase{"num.dat",
                               {{"...press any key to enter the program", "x", false},
                                {"Path/File access error in opening num.dat", "", false},
                                {"Hit any key to return to system", "x", false}}},
                      FifoCase{"traffic.out",
                               start_script() + Script{{"Path/File access error in opening traffic.out", "", false},
                                                       {"Hit any key to return to system", "x", false}}},
                      FifoCase{"LAST.MSG",
                               {{"...press any key to enter the program", "x", false},
                                {"Path/File access error in opening LAST.MSG", "", false},
                                {"Hit any key to return to system", "x", false}}}),
    [](const auto& info) {
        std::string name = info.param.file;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

} // namespace
} // namespace velmora::terminal
