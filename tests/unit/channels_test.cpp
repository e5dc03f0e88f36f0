// SPDX-License-Identifier: GPL-3.0-or-later
// Channels over a temporary folder: line and number reading, safe replacement,
// appending over a Ctrl-Z and putting the file back when a write fails, names
// that match case-insensitively, and the texts of run-ending errors.
#include "system/channels.hpp"
#include "system/folder_lock.hpp"
#include "system/run_error.hpp"
#include "support/as_operator.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::system {
namespace {

using testing::entries;
using testing::mode_of;
using testing::TempFolder;
using testing::fixture;
using namespace std::string_literals;

// The message and the place of a RunError as one value, so that a single comparison checks both
// texts. The defaulted == needs both strings to match, and the stream operator lets a failed
// expectation print them as quoted text.
struct Failure {
    std::string message;
    std::string location;
    friend bool operator==(const Failure&, const Failure&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Failure& f) {
        return out << '"' << f.message << "\" in \"" << f.location << '"';
    }
};

/// The RunError that `action` throws, or a marker when it throws none.
Failure failure_of(const std::function<void()>& action) {
    // Only a RunError becomes a Failure. An exception of another type passes through to the
    // caller, so it cannot be mistaken for a run-ending error with the wrong text.
    try {
        action();
    } catch (const RunError& error) {
        return {error.message(), error.location()};
    }
    // The CheckReplaceable tests compare against this marker with its empty location to show that
    // a call succeeded.
    return {"no error", ""};
}

/// Runs `body` in a child process (which dies after 20 seconds at the latest) and
/// returns its exit code, or -1 when it did not exit normally.
int in_child(const std::function<int()>& body) {
    // The child works on a copy of the parent's memory, so failed expectations inside it would not
    // be counted by the parent. The bodies therefore report by exit code, and what they change in
    // the process, such as a size limit, ends with the child.
    pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        int code = 99;
        try {
            // A Channels made inside the body is destroyed when the body returns, still in the
            // child. The parent's objects, such as its TempFolder, are not destroyed here, because
            // _exit runs no destructors; otherwise the child would clean up a folder that the
            // parent is still using.
            code = body();
        } catch (...) {
            // An exception that leaves the body gets a code of its own, apart from the small
            // numbers that the bodies return.
            code = 98;
        }
        ::_exit(code);
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended. Without another round, status
    // would still be 0, which reads as a normal exit with code 0.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by the alarm was killed by a signal, so it gives -1. That is how a call that
    // blocks shows up in the tests.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reading lines

struct LineCase {
    // Becomes part of the test's name, so it must be unique within the suite and hold only
    // characters that googletest accepts there, which rules out blanks and hyphens.
    const char* title;
    // A std::string, so that it can hold NUL bytes; such a case needs the s suffix, or the literal
    // would end at its first NUL. After \x1a the next character must not be a hex digit, because
    // the escape would take it in as well.
    std::string bytes;
    std::vector<std::string> lines;
    // Without this, googletest would print the whole contents of a failing case, which for the
    // longest one is a megabyte.
    friend void PrintTo(const LineCase& c, std::ostream* out) { *out << c.title; }
};

class ReadLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadLine, GivesTheLinesThenEnds) {
    const LineCase& c = GetParam();
    TempFolder folder;
    folder.write("LAST.MSG", c.bytes);
    Channels channels(folder.path());
    channels.open_read(3, "LAST.MSG");
    std::vector<std::string> lines;
    while (!channels.at_end(3)) {
        // The loop condition has just asked the same question. at_end has to look ahead to answer,
        // and a second call shows that looking ahead does not lose data or change the answer.
        ASSERT_FALSE(channels.at_end(3)) << "at_end consumed something";
        lines.push_back(channels.read_line(3));
        // Stops a reader that never reports the end. One line too many is let through, so that the
        // comparison below can show it; the next one ends the test.
        ASSERT_LE(lines.size(), c.lines.size() + 1);
    }
    EXPECT_EQ(lines, c.lines);
    // Reading past the end is an error, not one more empty line, and it names the file that was
    // being read.
    EXPECT_EQ(failure_of([&] { channels.read_line(3); }),
              (Failure{"Input past end of file", "reading LAST.MSG"}));
}

// A CR ends a line and takes one LF directly after it; an LF elsewhere is data. In "A\r\n\nB\r\n"
// the CR and the first LF end "A", and the second LF begins the next line, giving "\nB". A Ctrl-Z
// ends the data even inside a line: "T\x1aWO" gives "T", and THREE is never reached. A Ctrl-Z or
// the end of the file right after a line end adds no empty line.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ReadLine,
    ::testing::Values(
        LineCase{"CrLf", "ONE\r\nTWO\r\n", {"ONE", "TWO"}},
        LineCase{"CrAlone", "ONE\rTWO\r", {"ONE", "TWO"}},
        LineCase{"LoneLfIsPartOfTheLine", "ONE\nTWO\r\n", {"ONE\nTWO"}},
        LineCase{"LfOnlyFileIsOneLine", "A\nB\nC\n", {"A\nB\nC\n"}},
        LineCase{"OnlyOneLfAfterCr", "A\r\n\nB\r\n", {"A", "\nB"}},
        LineCase{"CrCrIsAnEmptyLine", "A\r\rB", {"A", "", "B"}},
        LineCase{"NulDropped", "A\0B\r\n\0\r\n"s, {"AB", ""}},
        LineCase{"LastLineWithoutLineEnd", "ONE\r\nTWO", {"ONE", "TWO"}},
        LineCase{"EmptyLines", "\r\n\r\n", {"", ""}},
        LineCase{"CtrlZInsideALine", "ONE\r\nT\x1aWO\r\nTHREE\r\n", {"ONE", "T"}},
        LineCase{"CtrlZAtLineStart", "ONE\r\n\x1aTWO\r\n", {"ONE"}},
        LineCase{"CtrlZFirst", "\x1aONE\r\n", {}},
        LineCase{"EmptyFile", "", {}},
        LineCase{"OneMegabyteLine", std::string(1 << 20, 'W') + "\r\nEND\r\n",
                 {std::string(1 << 20, 'W'), "END"}}),
    [](const auto& info) { return std::string(info.param.title); });

// Reading numbers

struct IntegerCase {
    const char* title;
    std::string bytes;
    // The expected numbers, in order. Their count also decides how often the test calls
    // read_integer.
    std::vector<std::int16_t> values;
    std::string rest; // the next line after the numbers, "" when the data ends
    friend void PrintTo(const IntegerCase& c, std::ostream* out) { *out << c.title; }
};

class ReadInteger : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ReadInteger, TakesTheNumbersAndTheirSeparators) {
    const IntegerCase& c = GetParam();
    TempFolder folder;
    folder.write("num.dat", c.bytes);
    Channels channels(folder.path());
    channels.open_read(2, "num.dat");
    std::vector<std::int16_t> values;
    for (std::size_t i = 0; i < c.values.size(); ++i) values.push_back(channels.read_integer(2));
    EXPECT_EQ(values, c.values);
    // With no rest, the last read must have taken the separators too. After 12 is read from " 12
    // \r\n", a blank or line end left behind would make at_end false.
    if (c.rest.empty()) EXPECT_TRUE(channels.at_end(2));
    else EXPECT_EQ(channels.read_line(2), c.rest);
}

// A number takes the blanks around it and one separator, which is a comma or a line end. From "-7
// \r\nNEXT\r\n" the first read takes everything up to the LF, so the following read_line gives
// "NEXT" and not an empty rest of the first line. Text without digits is used up as well and
// counts as 0.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ReadInteger,
    ::testing::Values(IntegerCase{"BlanksAroundTheNumber", " 12 \r\n", {12}, ""},
                      IntegerCase{"NoDigitsGivesZero", "abc", {0}, ""},
                      IntegerCase{"CommaSeparates", "12,34", {12, 34}, ""},
                      IntegerCase{"ConsumesTheLine", "-7 \r\nNEXT\r\n", {-7}, "NEXT"},
                      IntegerCase{"CrAloneEndsTheNumber", "5\r6\r\n", {5, 6}, ""},
                      IntegerCase{"CtrlZEndsTheData", " 3 \r\n\x1a 4 \r\n", {3}, ""},
                      IntegerCase{"Extremes", "-32768 \r\n 32767 \r\n", {-32768, 32767}, ""}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(ReadIntegerFailure, OverflowAndPastTheEnd) {
    struct Case {
        std::string bytes;
        // How many reads must succeed before the one that is expected to fail.
        int reads_before;
        Failure failure;
    };
    // The values must fit std::int16_t, from -32768 to 32767, so -32769 is the nearest one below
    // the range. In the last case the first read takes the 5 and its line end, which leaves
    // nothing for the second; this must be an error and not the 0 that text without digits gives.
    for (const Case& c : {Case{"40000\r\n", 0, {"Overflow", "reading num.dat"}},
                          Case{"-32769\r\n", 0, {"Overflow", "reading num.dat"}},
                          Case{"", 0, {"Input past end of file", "reading num.dat"}},
                          Case{" 5 \r\n", 1, {"Input past end of file", "reading num.dat"}}}) {
        SCOPED_TRACE(c.bytes);
        TempFolder folder;
        folder.write("num.dat", c.bytes);
        Channels channels(folder.path());
        channels.open_read(2, "num.dat");
        for (int i = 0; i < c.reads_before; ++i) channels.read_integer(2);
        EXPECT_EQ(failure_of([&] { channels.read_integer(2); }), c.failure);
    }
}

// Names

TEST(Names, ResolveMatchesIgnoringCase) {
    struct Case {
        // The files put into the folder before the name is looked up, each holding its own name as
        // contents.
        std::vector<std::string> present;
        std::string asked;
        std::string found;
    };
    // An exact match goes before one that differs in case. Among several that differ only in case,
    // the expected NUM.DAT is the first in byte order, so the answer need not depend on the order
    // in which the folder lists them. The dot matches only a dot, which rules out numXdat, and a
    // name without a match comes back as asked. The cases need a file system that tells capitals
    // from small letters.
    for (const Case& c : {Case{{"NUM.DAT"}, "num.dat", "NUM.DAT"},
                          Case{{"Num.Dat", "num.dat"}, "num.dat", "num.dat"},
                          Case{{"num.dat", "Num.Dat", "NUM.DAT"}, "nUm.dAt", "NUM.DAT"},
                          Case{{"numXdat", "num.da"}, "num.dat", "num.dat"},
                          Case{{}, "LAST.MSG", "LAST.MSG"}}) {
        SCOPED_TRACE(c.asked);
        TempFolder folder;
        for (const auto& name : c.present) folder.write(name, name);
        EXPECT_EQ(Channels(folder.path()).resolve(c.asked), c.found);
    }
}

TEST(Names, AnExistingFileIsUsedUnderItsOwnName) {
    TempFolder folder;
    folder.write("NUM.DAT", " 41 \r\n");
    folder.write("Traffic.Out", "OLD\r\n");
    {
        Channels channels(folder.path());
        channels.open_read(2, "num.dat");
        EXPECT_EQ(channels.read_integer(2), 41);
        channels.close(2);
        // Replacing must also go through the name lookup. Otherwise a second file num.dat would
        // appear beside NUM.DAT, which the list of entries below would show.
        channels.open_write(2, "num.dat");
        channels.write_number(2, 42, Ending::line_end);
        channels.close(2);
        channels.open_append(1, "traffic.out");
        channels.write_text(1, "NEW", Ending::line_end);
        channels.close(1);
    }
    // An append channel leaves velmora.lock in the folder. Folders in which only open_write was
    // used have no such file, as the OpenWrite tests show.
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"NUM.DAT", "Traffic.Out", "velmora.lock"}));
    // A number is written with a blank in the place of the sign when it is not negative, and with
    // a blank after it.
    EXPECT_EQ(folder.read("NUM.DAT"), " 42 \r\n");
    EXPECT_EQ(folder.read("Traffic.Out"), "OLD\r\nNEW\r\n");
}

TEST(Names, ANewFileGetsTheNameAsSpelt) {
    TempFolder folder;
    {
        Channels channels(folder.path());
        channels.open_write(3, "LAST.MSG");
        channels.write_text(3, "TEXT", Ending::line_end);
        channels.close(3);
        channels.open_append(1, "traffic.out");
        channels.write_text(1, "BLOCK", Ending::line_end);
        channels.close(1);
    }
    // With no file to match, the spelling passed to the open call is kept, in capitals or in small
    // letters.
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"LAST.MSG", "traffic.out", "velmora.lock"}));
    EXPECT_EQ(folder.read("LAST.MSG"), "TEXT\r\n");
    EXPECT_EQ(folder.read("traffic.out"), "BLOCK\r\n");
}

// Replacing a file

TEST(OpenWrite, ReplacesTheWholeFileAtClose) {
    TempFolder folder;
    folder.write("num.dat", " 12345 \r\nOLD SECOND LINE\r\n");
    Channels channels(folder.path());
    channels.open_write(2, "num.dat");
    channels.write_number(2, 7, Ending::line_end);
    channels.write_number(2, -32768, Ending::stay);
    channels.write_text(2, "X", Ending::next_zone);
    // The new contents are held back until close, so whoever reads the file in the meantime still
    // sees the old version whole.
    EXPECT_EQ(folder.read("num.dat"), " 12345 \r\nOLD SECOND LINE\r\n") << "changed before close";
    channels.close(2);
    // 7 gets a blank in front, while in -32768 the minus sign takes that place. Ending::stay lets
    // the X follow directly after the number's own trailing blank, and Ending::next_zone leaves
    // nothing behind the X here.
    EXPECT_EQ(folder.read("num.dat"), " 7 \r\n-32768 X");
    // The list also shows that no temporary file stays behind after a successful close.
    EXPECT_EQ(entries(folder), std::vector<std::string>{"num.dat"});
}

TEST(OpenWrite, NothingWrittenGivesAnEmptyFile) {
    for (bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "replacing" : "new");
        TempFolder folder;
        if (existed) folder.write("LAST.MSG", "OLD TEXT\r\n");
        Channels channels(folder.path());
        channels.open_write(3, "LAST.MSG");
        // Closing without having written still replaces: the old text must go, and a file that was
        // not there must appear with length 0.
        channels.close(3);
        EXPECT_EQ(folder.read("LAST.MSG"), "");
        EXPECT_EQ(entries(folder), std::vector<std::string>{"LAST.MSG"});
    }
}

TEST(OpenWrite, AbandoningLeavesTheOldFileAndNoTemporaryFile) {
    TempFolder folder;
    folder.write("LAST.MSG", "OLD TEXT\r\n");
    folder.write("num.dat", " 8 \r\n");
    {
        Channels channels(folder.path());
        channels.open_write(3, "LAST.MSG");
        channels.write_text(3, "HALF A TEXT", Ending::line_end);
        channels.abandon_all();
        // Abandoning closes the channel. Closing it again does nothing, while writing to it is a
        // programming error and not a RunError.
        EXPECT_NO_THROW(channels.close(3));
        EXPECT_THROW(channels.write_text(3, "MORE", Ending::stay), std::logic_error);
        // The destructor abandons as well.
        channels.open_write(2, "num.dat");
        // This channel is left open on purpose. The end of the block destroys Channels, which must
        // drop the 9 and leave the 8 in the file.
        channels.write_number(2, 9, Ending::line_end);
    }
    EXPECT_EQ(folder.read("LAST.MSG"), "OLD TEXT\r\n");
    EXPECT_EQ(folder.read("num.dat"), " 8 \r\n");
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"LAST.MSG", "num.dat"}));
}

TEST(OpenWrite, KeepsTheModeOfTheOldFile) {
    TempFolder folder;
    folder.write("num.dat", " 1 \r\n");
    ::chmod((folder.path() / "num.dat").c_str(), 0604);
    Channels channels(folder.path());
    channels.open_write(2, "num.dat");
    channels.close(2);
    // 0604 is not what a new file gets under the common masks (0644 under 022, for example), so
    // the mode can hardly be right unless it was taken over from the old file.
    EXPECT_EQ(mode_of(folder.path() / "num.dat"), 0604u);
}

TEST(OpenWrite, ANewFileGetsTheUsualMode) {
    // Two masks show that the mode follows the mask and is not a fixed value: 0666 becomes 0644
    // under 022 and 0600 under 077.
    for (mode_t mask : {mode_t{022}, mode_t{077}}) {
        TempFolder folder;
        // The mask belongs to the whole process, so it is kept here and put back after the block;
        // otherwise it would also shape the files of later tests.
        mode_t old_mask = ::umask(mask);
        {
            Channels channels(folder.path());
            channels.open_write(3, "LAST.MSG");
            channels.close(3);
            channels.open_append(1, "traffic.out");
            channels.write_text(1, "BLOCK", Ending::line_end);
            channels.close(1);
        }
        ::umask(old_mask);
        EXPECT_EQ(mode_of(folder.path() / "LAST.MSG"), 0666 & ~mask);
        EXPECT_EQ(mode_of(folder.path() / "traffic.out"), 0666 & ~mask);
    }
}

TEST(OpenWrite, ThroughALinkReplacesTheFileItNames) {
    TempFolder folder;
    folder.write("saved.msg", "OLD\r\n");
    // A relative target counts from the folder that holds the link, not from the directory in
    // which the test runs.
    std::filesystem::create_symlink("saved.msg", folder.path() / "LAST.MSG");
    Channels channels(folder.path());
    channels.open_write(3, "LAST.MSG");
    channels.write_text(3, "NEW", Ending::line_end);
    channels.close(3);
    // Renaming a new file onto LAST.MSG itself would turn the link into a plain file and leave the
    // old text in saved.msg. The replacement therefore has to go to the file at the end of the
    // link.
    EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / "LAST.MSG"));
    EXPECT_EQ(folder.read("saved.msg"), "NEW\r\n");
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"LAST.MSG", "saved.msg"}));
}

TEST(OpenWrite, ARefusedTargetIsLeftAlone) {
    TempFolder folder;
    std::filesystem::create_directory(folder.path() / "LAST.MSG");
    Channels channels(folder.path());
    // The refusal comes when the channel is opened, before a caller has put any text into it, and
    // not at the close that would do the replacing.
    EXPECT_EQ(failure_of([&] { channels.open_write(3, "LAST.MSG"); }),
              (Failure{"Path/File access error", "opening LAST.MSG"}));
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "LAST.MSG"));
    EXPECT_EQ(entries(folder), std::vector<std::string>{"LAST.MSG"});
}

// Root may write any file, so as root the attempt is made by nobody, on a file in a
// folder of nobody's own, as an operator's would be.
TEST(OpenWrite, AReadOnlyFileIsRefused) {
    TempFolder folder;
    folder.write("num.dat", " 3 \r\n");
    ::chmod((folder.path() / "num.dat").c_str(), 0444);
    int code = testing::as_operator(folder.path(), [&] {
        Channels channels(folder.path());
        // Renaming a file over another needs write permission on the folder only, so it would
        // succeed over a file with mode 0444. The refusal must therefore come from looking at the
        // file's own permissions.
        Failure failure = failure_of([&] { channels.open_write(2, "num.dat"); });
        return failure == Failure{"Path/File access error", "opening num.dat"} ? 0 : 4;
    });
    EXPECT_EQ(code, 0) << "4: not the expected error, 90-92: see support/as_operator.hpp";
    EXPECT_EQ(folder.read("num.dat"), " 3 \r\n");
    EXPECT_EQ(entries(folder), std::vector<std::string>{"num.dat"});
}

TEST(OpenWrite, ADeviceGetsTheBytesAtClose) {
    TempFolder folder;
    // On Linux each write to /dev/full fails with ENOSPC, which gives a full disk without filling
    // one.
    std::filesystem::create_symlink("/dev/full", folder.path() / "LAST.MSG");
    Channels channels(folder.path());
    channels.open_write(3, "LAST.MSG");
    channels.write_text(3, "TEXT", Ending::line_end);
    // write_text raised nothing, as the bytes are held until close. The location therefore says
    // "closing", although it is the writing that fails.
    EXPECT_EQ(failure_of([&] { channels.close(3); }), (Failure{"Disk full", "closing LAST.MSG"}));
    EXPECT_NO_THROW(channels.close(3)) << "a failed close leaves the channel closed";
    EXPECT_EQ(std::filesystem::read_symlink(folder.path() / "LAST.MSG"), "/dev/full");
}

// Appending

struct AppendCase {
    // Names a pair of files, channels/<fixture>.before and channels/<fixture>.after, and serves as
    // the test's name. A new case needs both files.
    const char* fixture;
    friend void PrintTo(const AppendCase& c, std::ostream* out) { *out << c.fixture; }
};

class OpenAppend : public ::testing::TestWithParam<AppendCase> {};

TEST_P(OpenAppend, WritesAtTheCtrlZOrTheEnd) {
    std::string name = std::string("channels/") + GetParam().fixture;
    TempFolder folder;
    folder.write("traffic.out", fixture(name + ".before"));
    Channels channels(folder.path());
    channels.open_append(1, "traffic.out");
    channels.write_text(1, "NEW", Ending::line_end);
    channels.close(1);
    // The whole file is compared byte for byte, so this covers what stands before the block as
    // well as where the block was put.
    EXPECT_EQ(folder.read("traffic.out"), fixture(name + ".after"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OpenAppend,
                         ::testing::Values(AppendCase{"over_ctrl_z"}, AppendCase{"ctrl_z_first_of_last_128"},
                                           AppendCase{"ctrl_z_beyond_last_128"}, AppendCase{"no_ctrl_z"}),
                         [](const auto& info) { return std::string(info.param.fixture); });

TEST(OpenAppendFlush, NothingReachesTheFileBeforeFlush) {
    TempFolder folder;
    std::string before = fixture("channels/over_ctrl_z.before");
    folder.write("traffic.out", before);
    Channels channels(folder.path());
    channels.open_append(1, "traffic.out");
    // Opening alone must change nothing, not even a Ctrl-Z that the block is going to overwrite.
    EXPECT_EQ(folder.read("traffic.out"), before);
    channels.write_text(1, "NE", Ending::stay);
    // The two pieces add up to the same "NEW" and line end that the OpenAppend cases write in one
    // call, so the same .after file applies.
    channels.write_text(1, "W", Ending::line_end);
    EXPECT_EQ(folder.read("traffic.out"), before);
    channels.flush(1);
    EXPECT_EQ(folder.read("traffic.out"), fixture("channels/over_ctrl_z.after"));
    channels.write_number(1, 5, Ending::line_end);
    channels.flush(1);
    // Nothing was written since the flush before, so this one must add nothing. The expected text
    // below has " 5 " once.
    channels.flush(1);
    channels.write_text(1, "LAST", Ending::stay);
    // close writes what no flush has written yet. LAST was sent with Ending::stay, so the file
    // ends without a line end.
    channels.close(1);
    EXPECT_EQ(folder.read("traffic.out"), fixture("channels/over_ctrl_z.after") + " 5 \r\nLAST");
}

TEST(OpenAppendFlush, AbandoningLeavesTheFileUntouched) {
    TempFolder folder;
    std::string before = fixture("channels/over_ctrl_z.before");
    folder.write("traffic.out", before);
    {
        Channels channels(folder.path());
        channels.open_append(1, "traffic.out");
        channels.write_text(1, "HALF A MESSAGE", Ending::line_end);
        channels.abandon_all();
        // Abandoning also closes an append channel, so a flush on it is a programming error and
        // not a quiet success.
        EXPECT_THROW(channels.flush(1), std::logic_error);
        channels.open_append(1, "traffic.out");
        // This second block is left to the destructor, so both ways of dropping text are checked
        // against the same file.
        channels.write_text(1, "ANOTHER HALF", Ending::line_end);
    }
    EXPECT_EQ(folder.read("traffic.out"), before);
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"traffic.out", "velmora.lock"}));
}

/// In a child under a file size limit of `limit` bytes (its signal ignored, as the
/// program has it), appends a block longer than that to traffic.out: 0 when the
/// flush fails as a full disk does, 2 when the limit cannot be set, 3 otherwise.
int append_past_size_limit(const TempFolder& folder, rlim_t limit) {
    // The limit is set in a child because a hard limit, once lowered, cannot be raised again by an
    // ordinary process; later tests would have to live with it.
    return in_child([&] {
        // By default this signal kills a process that writes past its limit. When it is ignored,
        // the write fails with EFBIG instead, which error_message turns into "Disk full".
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit size{};
        size.rlim_cur = size.rlim_max = limit;
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0) return 2;
        Channels channels(folder.path());
        channels.open_append(1, "traffic.out");
        // 100 letters and the line end make 102 bytes, far more than the 10 bytes of room that the
        // callers leave.
        channels.write_text(1, std::string(100, 'M'), Ending::line_end);
        Failure failure = failure_of([&] { channels.flush(1); });
        return failure == Failure{"Disk full", "writing traffic.out"} ? 0 : 3;
    });
}

// With a file size limit just above the file's length, the write can only get part
// way; what it got must be taken back.
TEST(OpenAppendFlush, AFailedWriteLeavesTheFileAsItWas) {
    // Both ways of adding a block have to be undone: one that overwrites a Ctrl-Z and one that
    // only makes the file longer.
    for (const char* name : {"over_ctrl_z", "no_ctrl_z"}) {
        SCOPED_TRACE(name);
        TempFolder folder;
        std::string before = fixture(std::string("channels/") + name + ".before");
        folder.write("traffic.out", before);
        int code = append_past_size_limit(folder, before.size() + 10);
        EXPECT_EQ(code, 0) << "2: no limit, 3: not the expected error";
        EXPECT_EQ(folder.read("traffic.out"), before);
    }
}

// traffic.out a link to a file not there yet: the file the link names is made,
// and a block that cannot be written leaves it not there again, the link kept.
TEST(OpenAppendFlush, AFailedWriteThroughALinkToNothingLeavesNoFile) {
    TempFolder folder;
    // The link points to a name that does not exist, so the open has to create kept.out and the
    // failed flush has to remove it. Removing traffic.out instead would delete the link and leave
    // a partly written file.
    std::filesystem::create_symlink("kept.out", folder.path() / "traffic.out");
    int code = append_past_size_limit(folder, 10);
    EXPECT_EQ(code, 0) << "2: no limit, 3: not the expected error";
    EXPECT_FALSE(folder.exists("kept.out"));
    EXPECT_EQ(std::filesystem::read_symlink(folder.path() / "traffic.out"), "kept.out");
}

TEST(OpenAppendFlush, AFullDeviceGivesDiskFull) {
    TempFolder folder;
    std::filesystem::create_symlink("/dev/full", folder.path() / "traffic.out");
    Channels channels(folder.path());
    channels.open_append(1, "traffic.out");
    channels.write_text(1, "MESSAGE", Ending::line_end);
    EXPECT_EQ(failure_of([&] { channels.flush(1); }), (Failure{"Disk full", "writing traffic.out"}));
    // A failed flush leaves the channel open with its block unsaved, so the close tries to write
    // it and fails too. Only the location tells the two errors apart.
    EXPECT_EQ(failure_of([&] { channels.close(1); }), (Failure{"Disk full", "closing traffic.out"}));
    EXPECT_EQ(std::filesystem::read_symlink(folder.path() / "traffic.out"), "/dev/full");
}

TEST(OpenAppendFlush, AFolderIsRefused) {
    TempFolder folder;
    std::filesystem::create_directory(folder.path() / "traffic.out");
    Channels channels(folder.path());
    EXPECT_EQ(failure_of([&] { channels.open_append(1, "traffic.out"); }),
              (Failure{"Path/File access error", "opening traffic.out"}));
}

// The file named traffic.out when the block is written

struct MovedCase {
    const char* title;
    std::function<void(const TempFolder&)> meanwhile; // between opening and flushing
    std::string traffic_after;
    // In the order that entries gives them, which is byte order: capitals come before small
    // letters.
    std::vector<std::string> entries_after;
};

// The fixture of the TEST_P cases only. The plain tests further down that share its name do not
// use it, since TEST derives from ::testing::Test, and the instantiation's prefix keeps the two
// suites apart.
class AppendByName : public ::testing::TestWithParam<MovedCase> {};

// The sender, or the operator after an upload, may rename, delete or rewrite the
// file while a message is typed; the block goes to the file named traffic.out then.
TEST_P(AppendByName, GoesToTheFileThatHasTheNameAtTheFlush) {
    const MovedCase& c = GetParam();
    TempFolder folder;
    folder.write("traffic.out", "UPLOADED\r\n");
    Channels channels(folder.path());
    channels.open_append(1, "traffic.out");
    // Runs while the channel is already open. An open descriptor stays with its file through a
    // rename, so a flush through one kept since the opening would put the block into sent.out.
    c.meanwhile(folder);
    channels.write_text(1, "BLOCK", Ending::line_end);
    channels.flush(1);
    channels.close(1);
    EXPECT_EQ(folder.read("traffic.out"), c.traffic_after);
    EXPECT_EQ(entries(folder), c.entries_after);
    // Only the renaming case makes sent.out. The file that was moved away must keep its old
    // contents.
    if (folder.exists("sent.out")) {
        EXPECT_EQ(folder.read("sent.out"), "UPLOADED\r\n");
    }
}

// The place for the block must also be found anew at the flush. In the last case the file grows
// from 10 to 16 bytes, and a block put at the old end, offset 10, would overwrite MORE.
INSTANTIATE_TEST_SUITE_P(
    Meanwhile, AppendByName,
    ::testing::Values(
        MovedCase{"RenamedAway",
                  [](const TempFolder& f) { std::filesystem::rename(f.path() / "traffic.out", f.path() / "sent.out"); },
                  "BLOCK\r\n",
                  {"sent.out", "traffic.out", "velmora.lock"}},
        MovedCase{"Deleted", [](const TempFolder& f) { std::filesystem::remove(f.path() / "traffic.out"); },
                  "BLOCK\r\n",
                  {"traffic.out", "velmora.lock"}},
        MovedCase{"ReplacedByAShorterFileEndingInCtrlZ",
                  [](const TempFolder& f) {
                      // This file has 7 bytes, the one before it 10. A position remembered from
                      // the opening would lie past its end; the block has to start at offset 6,
                      // over the Ctrl-Z.
                      f.write("new.out", "KEPT\r\n\x1a");
                      std::filesystem::rename(f.path() / "new.out", f.path() / "traffic.out");
                  },
                  "KEPT\r\nBLOCK\r\n",
                  {"traffic.out", "velmora.lock"}},
        MovedCase{"GrownByAnotherWriter", [](const TempFolder& f) { f.write("traffic.out", "UPLOADED\r\nMORE\r\n"); },
                  "UPLOADED\r\nMORE\r\nBLOCK\r\n",
                  {"traffic.out", "velmora.lock"}}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(AppendByName, WaitsWhileAnotherProgramHoldsTheTrafficLock) {
    TempFolder folder;
    folder.write("traffic.out", "OLD\r\n");
    Channels channels(folder.path());
    channels.open_append(1, "traffic.out");
    channels.write_text(1, "BLOCK", Ending::line_end);
    // The test itself plays the other program. Taking the lock succeeds although the channel is
    // open with text in it, so an append channel must not hold the lock between opening and
    // flushing.
    std::optional<FolderLock> sender = FolderLock::try_take(folder.path(), FolderRole::traffic);
    // This has to come before the thread starts: a fatal assertion returns from the test, and
    // destroying a thread that was not joined ends the whole program.
    ASSERT_TRUE(sender);
    // The flush waits for the lock, so it needs a thread of its own. The test leaves channels
    // alone until the thread is joined.
    std::thread flushing([&] { channels.flush(1); });
    // However long the lock is held, nothing may be written meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // If the thread starts late, this check passes without showing much, but a slow machine cannot
    // make it fail wrongly.
    EXPECT_EQ(folder.read("traffic.out"), "OLD\r\n");
    // The holder rewrites the file as the sender does, and lets go.
    folder.write("next.out", "REWRITTEN\r\n");
    std::filesystem::rename(folder.path() / "next.out", folder.path() / "traffic.out");
    // The lock must go before the join; in the other order the test would wait for a thread that
    // is waiting for the test.
    sender.reset();
    flushing.join();
    // The block follows the rewritten text, so the flush has to look up traffic.out after it has
    // the lock. A file opened before the wait would be the one that the rename replaced.
    EXPECT_EQ(folder.read("traffic.out"), "REWRITTEN\r\nBLOCK\r\n");
}

TEST(AppendByName, AFileThisOpenMadeGoesAgainWhenNothingWasWritten) {
    TempFolder folder;
    {
        Channels channels(folder.path());
        channels.open_append(1, "traffic.out");
        EXPECT_TRUE(folder.exists("traffic.out")) << "an unwritable file must show at opening";
        channels.close(1);
        EXPECT_FALSE(folder.exists("traffic.out")) << "close";
        channels.open_append(1, "traffic.out");
        // There is no close here, so the end of the block abandons the text, and the empty file
        // made by the opening has to go with it.
        channels.write_text(1, "HALF A MESSAGE", Ending::line_end);
    }
    EXPECT_FALSE(folder.exists("traffic.out")) << "abandoned";

    // A file that was there before, or that someone else put there since, stays.
    folder.write("traffic.out", "");
    {
        Channels channels(folder.path());
        channels.open_append(1, "traffic.out");
        channels.close(1);
    }
    EXPECT_TRUE(folder.exists("traffic.out"));
    std::filesystem::remove(folder.path() / "traffic.out");
    {
        Channels channels(folder.path());
        channels.open_append(1, "traffic.out");
        std::filesystem::remove(folder.path() / "traffic.out");
        // The new file is as empty as the one the opening made, so its length cannot show that it
        // belongs to someone else. The close must tell the two files apart in another way.
        folder.write("traffic.out", "");
        channels.close(1);
    }
    EXPECT_TRUE(folder.exists("traffic.out"));
}

// Files that are no regular files

struct KindCase {
    const char* title;
    // The call under test, which has to open or check station.dat, the name that the test creates.
    std::function<void(Channels&)> open;
};

class NotARegularFile : public ::testing::TestWithParam<KindCase> {};

// A FIFO would block the open or the read, or swallow a block that the screen then
// reports as saved; another device is no place for the station's files either.
TEST_P(NotARegularFile, IsRefusedWithoutWaiting) {
    for (const char* kind : {"fifo", "device"}) {
        SCOPED_TRACE(kind);
        TempFolder folder;
        const std::filesystem::path file = folder.path() / "station.dat";
        if (std::string(kind) == "fifo") {
            ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0);
        } else {
            // Reading this device never ends: it gives NUL bytes without limit, and a line reader
            // that drops them finds no line end. /dev/full is accepted for writing in the tests
            // above, so not every device is refused.
            std::filesystem::create_symlink("/dev/zero", file);
        }
        // Run in a child so that an open or read that blocks is cut off by the alarm and gives -1,
        // where it would otherwise hang the whole test program.
        int code = in_child([&] {
            Channels channels(folder.path());
            Failure failure = failure_of([&] { GetParam().open(channels); });
            return failure == Failure{"Path/File access error", "opening station.dat"} ? 0 : 3;
        });
        EXPECT_EQ(code, 0) << "3: not the expected error, -1: it blocked";
        struct stat status {};
        // lstat looks at the entry itself and does not follow the link. A plain file in its place
        // would mean that the call had replaced it.
        ASSERT_EQ(::lstat(file.c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode) || S_ISLNK(status.st_mode)) << "the file was replaced";
        std::vector<std::string> after = entries(folder);
        // Not every kind of open leaves the lock file behind. Taking it out, if it is there, lets
        // one expected list serve them all.
        std::erase(after, "velmora.lock");
        EXPECT_EQ(after, std::vector<std::string>{"station.dat"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Opens, NotARegularFile,
    ::testing::Values(KindCase{"Read", [](Channels& c) { c.open_read(2, "station.dat"); }},
                      KindCase{"Write", [](Channels& c) { c.open_write(2, "station.dat"); }},
                      KindCase{"CheckReplaceable", [](Channels& c) { c.check_replaceable("station.dat"); }},
                      KindCase{"Append", [](Channels& c) { c.open_append(1, "station.dat"); }}),
    [](const auto& info) { return std::string(info.param.title); });

// Checking ahead that a file can be replaced

TEST(CheckReplaceable, MeetsWhatOpenWriteWouldAndChangesNothing) {
    TempFolder folder;
    folder.write("num.dat", " 7 \r\n");
    std::filesystem::create_directory(folder.path() / "LAST.MSG");
    Channels channels(folder.path());
    EXPECT_EQ(failure_of([&] { channels.check_replaceable("num.dat"); }), (Failure{"no error", ""}));
    // A name that is not there yet passes, as open_write could create it, and the list of entries
    // below shows that the check did not create it.
    EXPECT_EQ(failure_of([&] { channels.check_replaceable("new.msg"); }), (Failure{"no error", ""}));
    EXPECT_EQ(failure_of([&] { channels.check_replaceable("LAST.MSG"); }),
              (Failure{"Path/File access error", "opening LAST.MSG"}));
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"LAST.MSG", "num.dat"}));
    EXPECT_EQ(folder.read("num.dat"), " 7 \r\n");

    // Root may write any file, in any folder: the refusals are met as an operator.
    int code = testing::as_operator(folder.path(), [&] {
        const Failure refused{"Path/File access error", "opening num.dat"};
        ::chmod((folder.path() / "num.dat").c_str(), 0444);
        // The result is kept until the mode is put back, so the next step starts with a writable
        // file and the folder's own mode is the only reason left for a refusal.
        const Failure read_only_file = failure_of([&] { channels.check_replaceable("num.dat"); });
        ::chmod((folder.path() / "num.dat").c_str(), 0644);
        if (read_only_file != refused) return 4;
        if (::chmod(folder.path().c_str(), 0555) != 0) return 3;
        // The file is writable here, but replacing it needs a new entry in the folder, which mode
        // 0555 forbids. The mode is put back before the return, so that the folder can be emptied
        // again.
        const Failure read_only_folder = failure_of([&] { channels.check_replaceable("num.dat"); });
        ::chmod(folder.path().c_str(), 0755);
        return read_only_folder == refused ? 0 : 5;
    });
    EXPECT_EQ(code, 0) << "3: cannot make the folder read-only, 4: a read-only file passed, 5: a file in a "
                          "read-only folder passed, 90-92: see support/as_operator.hpp";
}

TEST(StaleTemporaries, OnlyThoseOfTheNameGo) {
    TempFolder folder;
    // A temporary name is a dot, the file's name in any case, another dot, and six letters or
    // digits. Only the first two names fit num.dat. Endings of three or seven characters stay, and
    // so does ab-def, which has six but with a hyphen.
    for (const char* name : {".num.dat.a1B2c3", ".NUM.DAT.zzzzzz", ".LAST.MSG.Q9w8e7", ".num.dat.abc", ".num.dat.abcdefg",
                             ".num.dat.ab-def", "num.dat", ".traffic.out.a1B2c3"})
        folder.write(name, "x");
    // FOLDER has six letters, so the name fits the pattern; the entry must stay because it is a
    // directory.
    std::filesystem::create_directory(folder.path() / ".num.dat.FOLDER");
    Channels channels(folder.path());
    channels.remove_stale_temporaries("num.dat");
    EXPECT_EQ(entries(folder), (std::vector<std::string>{".LAST.MSG.Q9w8e7", ".num.dat.FOLDER", ".num.dat.ab-def",
                                                         ".num.dat.abc", ".num.dat.abcdefg", ".traffic.out.a1B2c3",
                                                         "num.dat"}));
}

// Opening errors and channel numbers

TEST(Opening, MissingFileOrFolder) {
    TempFolder folder;
    Channels here(folder.path());
    EXPECT_EQ(failure_of([&] { here.open_read(2, "num.dat"); }), (Failure{"File not found", "opening num.dat"}));
    EXPECT_EQ(failure_of([&] { here.open_read(2, "gone/num.dat"); }),
              (Failure{"File not found", "opening gone/num.dat"}));
    // The same missing folder gives a different text from the read above, because ENOENT means
    // "File not found" only for open_read.
    EXPECT_EQ(failure_of([&] { here.open_write(2, "gone/num.dat"); }),
              (Failure{"Path not found", "opening gone/num.dat"}));

    // Making a Channels for a folder that does not exist raises no error; the opens report it.
    // Here even open_read says "Path not found", unlike a missing subfolder in the file's name.
    Channels nowhere(folder.path() / "missing");
    using Open = void (Channels::*)(int, std::string_view);
    for (Open open : {&Channels::open_read, &Channels::open_write, &Channels::open_append})
        EXPECT_EQ(failure_of([&] { (nowhere.*open)(1, "traffic.out"); }),
                  (Failure{"Path not found", "opening traffic.out"}));
    // The opens for writing and appending must not create the folder in order to get their file.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
}

// exists() stands in for opening and catching "File not found": the two must agree.
TEST(Opening, ExistsIsFalseExactlyWhereOpenReadFindsNoFile) {
    struct Case {
        const char* name;
        std::function<void(const TempFolder&)> set_up;
        // Added to the temporary folder's path; an empty string means that folder itself.
        const char* folder; // under the temporary folder
        // True means that opening does not say "File not found", not that there is a file. With
        // the whole folder gone it is true, because open_read reports "Path not found" there.
        bool exists;
    };
    const std::vector<Case> cases = {
        {"no_file", [](const TempFolder&) {}, "", false},
        {"spelt_otherwise", [](const TempFolder& f) { f.write("last.msg", "A\r\n"); }, "", true},
        {"empty_file", [](const TempFolder& f) { f.write("LAST.MSG", ""); }, "", true},
        {"dangling_link",
         [](const TempFolder& f) { std::filesystem::create_symlink("gone", f.path() / "LAST.MSG"); }, "", false},
        {"a_folder", [](const TempFolder& f) { std::filesystem::create_directory(f.path() / "LAST.MSG"); }, "",
         true},
        {"folder_gone", [](const TempFolder&) {}, "missing", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        c.set_up(folder);
        Channels channels(folder.path() / c.folder);
        EXPECT_EQ(channels.exists("LAST.MSG"), c.exists);
        Failure opening = failure_of([&] { channels.open_read(3, "LAST.MSG"); });
        // Only this one message counts as no file. A successful open and a refusal such as that of
        // a directory both have to go with exists() being true.
        EXPECT_EQ(opening.message != "File not found", c.exists) << opening;
        channels.close(3);
    }
}

TEST(ChannelNumbers, MisuseIsAProgrammingError) {
    TempFolder folder;
    folder.write("num.dat", " 1 \r\n");
    Channels channels(folder.path());
    // The valid numbers are 1 to 15, so 0 and 16 lie just outside the range.
    for (int bad : {0, -1, 16}) {
        EXPECT_THROW(channels.open_read(bad, "num.dat"), std::logic_error) << bad;
        EXPECT_THROW(channels.close(bad), std::logic_error) << bad;
    }
    // Closing a valid channel that is not open does nothing, while the reads, writes and flushes
    // below are errors on it.
    EXPECT_NO_THROW(channels.close(15));
    EXPECT_THROW(channels.read_line(15), std::logic_error);
    EXPECT_THROW(channels.at_end(15), std::logic_error);
    EXPECT_THROW(channels.write_text(15, "X", Ending::stay), std::logic_error);
    EXPECT_THROW(channels.flush(15), std::logic_error);

    channels.open_read(15, "num.dat");
    // An open channel works in one direction only: one opened for reading refuses text, and an
    // append channel refuses the reads below.
    EXPECT_THROW(channels.write_text(15, "X", Ending::stay), std::logic_error);
    channels.open_append(1, "traffic.out");
    EXPECT_THROW(channels.read_line(1), std::logic_error);
    EXPECT_THROW(channels.read_integer(1), std::logic_error);
    EXPECT_THROW(channels.at_end(1), std::logic_error);
}

TEST(ChannelNumbers, OpeningAnOpenChannelClosesItFirst) {
    TempFolder folder;
    folder.write("num.dat", " 1 \r\n");
    Channels channels(folder.path());
    channels.open_write(2, "num.dat");
    channels.write_number(2, 2, Ending::line_end);
    // Opening channel 2 again first closes the write, which puts " 2 " into num.dat. Without that
    // the read would find the old 1.
    channels.open_read(2, "num.dat");
    EXPECT_EQ(channels.read_integer(2), 2);
    channels.open_append(2, "num.dat");
    channels.write_number(2, 3, Ending::line_end);
    // The same holds for an append channel: its block is saved before the file is opened for
    // reading, so both numbers are there to be read.
    channels.open_read(2, "num.dat");
    // read_line keeps the blanks that write_number puts around a number; read_integer drops them.
    EXPECT_EQ(channels.read_line(2), " 2 ");
    EXPECT_EQ(channels.read_line(2), " 3 ");
}

// Error texts

TEST(ErrorMessage, MapsEveryErrno) {
    struct Case {
        int error;
        std::string message;
    };
    // The errors whose text does not depend on the operation. "Device I/O error" also covers codes
    // without a closer match, including 0, where there is no errno at all.
    const std::vector<Case> same_for_all{
        {ENOTDIR, "Path not found"},       {ENAMETOOLONG, "Path not found"},
        {ELOOP, "Path not found"},         {EISDIR, "Path/File access error"},
        {EACCES, "Path/File access error"}, {EPERM, "Path/File access error"},
        {ETXTBSY, "Path/File access error"}, {EEXIST, "Path/File access error"},
        {EROFS, "Path/File access error"}, {ENOSPC, "Disk full"},
        {EDQUOT, "Disk full"},             {EFBIG, "Disk full"},
        {EMFILE, "Too many files"},        {ENFILE, "Too many files"},
        {ENXIO, "Disk not ready"},         {ENODEV, "Disk not ready"},
        {ENOMEDIUM, "Disk not ready"},     {EBADMSG, "Disk-media error"},
        {EUCLEAN, "Disk-media error"},     {EIO, "Device I/O error"},
        {EINVAL, "Device I/O error"},      {EAGAIN, "Device I/O error"},
        {0, "Device I/O error"},
    };
    for (FileOperation operation : {FileOperation::open_read, FileOperation::open_write, FileOperation::open_append,
                                    FileOperation::read, FileOperation::write, FileOperation::close}) {
        SCOPED_TRACE(static_cast<int>(operation));
        for (const Case& c : same_for_all) EXPECT_EQ(error_message(c.error, operation), c.message) << c.error;
        // ENOENT is the one error tested here whose text depends on the operation. Code that
        // catches "File not found" can therefore rely on it coming from an open for reading.
        EXPECT_EQ(error_message(ENOENT, operation),
                  operation == FileOperation::open_read ? "File not found" : "Path not found");
    }
}

} // namespace
} // namespace velmora::system
