// SPDX-License-Identifier: GPL-3.0-or-later
// Faults where operators lose messages: a full disk, a traffic file that cannot be
// opened, signals and hang-ups in the middle of a message, input that ends early,
// damaged num.dat and LAST.MSG files, and every error screen: every way a run
// ends, with the exit status that tells a script whether what was typed is saved.
// One table; every row runs the real binary and then checks what must hold of
// every run, and what it states itself.
#include "terminal/operator_script.hpp"
#include "terminal/pty_session.hpp"

#include "support/temp_folder.hpp"
#include "support/traffic_blocks.hpp"
#include "system/folder_lock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora::terminal {
namespace {

using testing::Message;
using testing::TempFolder;

namespace fs = std::filesystem;

enum class Backend { pty, stream, input_closed };
/// What traffic.out must be afterwards.
enum class Traffic { absent, bytes, symlink_kept, folder_kept };

// Rows fill this with designated initialisers, which C++ accepts only in declaration order, so
// moving a field breaks the rows that name it together with its neighbours. A new field needs a
// default that suits the rows which don't mention it.
struct FaultCase {
    // Becomes the last part of the gtest name, so it must be unique in the table and made of
    // letters, digits and underscores.
    std::string name{};
    Backend backend = Backend::pty;
    // Called without a check for emptiness, and an empty std::function throws when called. A row
    // that wants an untouched folder therefore still gives a lambda that does nothing, as
    // CounterFileMissing does.
    std::function<void(const TempFolder&)> setup{};
    Script script{};                 // typed (a stream row gets all keys at once, then end of input)
    // The sign picks the action: above 0 goes to signal(), below 0 to hang_up(), and 0 leaves the
    // run to end through its own script. Redirected rows ignore it.
    int end_with = 0;                // a signal sent once the script has run, -1 for a hang-up
    // Handed on by the pty branch only; a redirected row that set it would run without a limit.
    std::size_t file_size_limit = 0; // bytes a file may grow to (0: no limit)
    Traffic traffic = Traffic::absent;
    std::string traffic_bytes{};                     // for Traffic::bytes
    // As empty stands for "unchanged", a row cannot use this field to demand that a filled num.dat
    // ends up empty.
    std::string counter_after{};                     // num.dat afterwards; empty: as it was set up
    // Looked at only when both flags below are false. A row whose setup writes LAST.MSG must set
    // this even if the run leaves the file alone, since nothing here means the file must be gone.
    std::optional<std::string> last_message_after{}; // LAST.MSG afterwards; nothing: absent
    bool last_message_folder = false;                // LAST.MSG is a folder, and stays one
    bool last_message_full = false;                  // LAST.MSG links to /dev/full, and stays so
    bool unprivileged = false;                       // run as a user whom file modes bind
    bool folder_taken = false;                       // another run holds the folder meanwhile
    // 0: every message begun was written, or a person broke off; 1: an error
    // screen, with no message lost; 2: a message begun and not written.
    int exit_code = 0;
};

/// CP437's glyph for the line feed byte, in UTF-8: control bytes are shown, never sent raw.
const std::string line_feed_glyph = "\u25d9";

/// One message up to the answer to `last` (by default the last one before the
/// block is written), then `error` and the key that ends the run.
Script message_then_error(const std::string& error,
                          std::string_view last = "Would you like to attach a NOTE to this message (Y/N)? ") {
    // Starts from the full script of a good message and cuts it, so the error rows follow the same
    // prompts as the rows that succeed.
    Script script = start_script() + message_script(Message{});
    // The prompt is compared as a whole, trailing blank included, and the first match counts.
    // `last` must be the wait text of a step in the script: the erase below steps one past the
    // match, which is not valid from end().
    auto answered =
        std::find_if(script.begin(), script.end(), [&](const Step& step) { return step.wait == last; });
    // The + 1 keeps the matching step, so its answer is still typed. Everything after it goes,
    // because the error screen comes up in place of the next prompt.
    script.erase(answered + 1, script.end());
    return script + Script{{error, "", false}, {"Hit any key to return to system", "x", false}};
}

/// A folder that the unprivileged user of a row may use, holding `files` (all 0666).
auto shared_folder(std::vector<std::pair<std::string, std::string>> files) {
    // The closure owns the file list, since it is kept in a row and called long after this
    // function has returned.
    return [files = std::move(files)](const TempFolder& folder) {
        // Replacing a file by renaming a temporary over it needs write permission on the folder,
        // not on the file, so the folder itself is opened to the other user as well.
        fs::permissions(folder.path(), fs::perms::all);
        for (const auto& [name, bytes] : files) {
            folder.write(name, bytes);
            // Set explicitly, because the mode a file gets when it is created is cut down by the
            // umask.
            fs::permissions(folder.path() / name, fs::perms(0666));
        }
    };
}

/// Start, one whole message, and the second one up to "123 MA" typed at Address.
Script into_second_message() {
    // The "Y" makes the program go on to a second message, so the first block is already saved
    // when the fault strikes. That is why rows with this script expect default_block(12) and a
    // num.dat of 13.
    Message first;
    first.another = "Y";
    Script second = message_script(Message{});
    // The first four steps of the second message lead up to Address, whose own step is replaced by
    // a half-typed answer without Enter. The last step sends nothing and waits until "123 MA" is
    // echoed, so that a signal sent next finds the keys already taken in.
    return start_script() + message_script(first) + Script(second.begin(), second.begin() + 4) +
           Script{{"Address? ", "123 MA"}, {"Address? 123 MA", "", false}};
}

/// The start screen's key, then the error that ends the run while num.dat is read.
Script counter_error(const std::string& error) {
    // Also serves for errors about velmora.lock and LAST.MSG and for a folder in use. The script
    // answers no question between the first key and the error, so these rows also show that the
    // run is refused before the station questions.
    return {{"...press any key to enter the program", "x", false},
            {error, "", false},
            {"Hit any key to return to system", "x", false}};
}

Script one_message() { return start_script() + message_script(Message{}) + farewell_script(); }

// The message has no text of its own because the text comes from LAST.MSG. `shown` goes in
// directly after the copy question, so play() must find the old text on the screen before the
// script goes on.
Script copied_message(Step shown) {
    Message copy{.copy = "Y", .text = ""};
    return insert_after(start_script() + message_script(copy) + farewell_script(),
                        "Copy the text from the last message (y/N)? ", std::move(shown));
}

/// Leaves a socket file at `path`, as a server that died would.
void bind_socket(const fs::path& path) {
    // Closing a bound socket does not remove its file. What stays behind is a directory entry that
    // open() cannot open, whatever its mode and whoever the user is.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    // sun_path is a short array of fixed size, and a long temporary folder path could overrun it.
    // Strictly less keeps one byte for the terminating zero, which the empty braces above have
    // already put there.
    ASSERT_LT(name.size(), sizeof address.sun_path);
    std::copy(name.begin(), name.end(), address.sun_path);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// The bytes are written as given, damaged or not. A value with a NUL inside must be built with an
// explicit length, or the string ends at the NUL.
auto counter(std::string bytes) {
    return [bytes = std::move(bytes)](const TempFolder& folder) { folder.write("num.dat", bytes); };
}

/// traffic.out holding message 12 (and `tail`), num.dat the next number.
auto earlier_message(std::string tail) {
    // The tail is empty or a Ctrl-Z. The next message gets number 13, so a success gives blocks 12
    // and 13 and a num.dat of 14, while a failure must leave both files as they are here.
    return [tail = std::move(tail)](const TempFolder& folder) {
        folder.write("num.dat", " 13 \r\n");
        folder.write("traffic.out", default_block(12) + tail);
    };
}

// The unit for the file size limits. One block + 100 bytes leaves the earlier block intact but has
// no room for a second one, and half a block is too little even for the first.
std::size_t one_block_size() { return default_block(12).size(); }

auto counter_and_last_message(std::string last) {
    return [last = std::move(last)](const TempFolder& folder) {
        folder.write("num.dat", " 12 \r\n");
        folder.write("LAST.MSG", last);
    };
}

// The size limits choose which file fails. With 4 bytes even the new counter " 13 \r\n", 6 bytes
// long, does not fit, so the error names num.dat and traffic.out is never left behind. With half a
// block the counter fits and the block does not, so the error names traffic.out; num.dat must
// still read 12 afterwards, as counter_after is empty.
std::vector<FaultCase> fault_cases() {
    // One string feeds the LAST.MSG setup, the expected block and the expected LAST.MSG, so the
    // three cannot drift apart. The script waits for just 80 of its characters.
    const std::string long_line(1'000'000, 'A');
    return {
        {.name = "LastTextOnAFullDisk",
         .setup =
             [](const TempFolder& folder) {
                 folder.write("num.dat", " 12 \r\n");
                 // Each write to /dev/full fails with "no space left", for root too, so a full
                 // disk needs no real one. The link must still be there afterwards, which shows
                 // that the run did not rename a new file over it.
                 fs::create_symlink("/dev/full", folder.path() / "LAST.MSG");
             },
         // The block is saved and num.dat moved on: answering again would send it twice.
         .script = message_then_error("Disk full in closing LAST.MSG"),
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12),
         .counter_after = " 13 \r\n",
         .last_message_full = true,
         .exit_code = 1},
        {.name = "TerminatedAtTheStartScreen",
         .setup = counter(" 12 \r\n"),
         .script = {{"...press any key to enter the program", "", false}},
         .end_with = SIGTERM},
        {.name = "TerminatedBeforeTheFirstKeyOfAMessage",
         .setup = counter(" 12 \r\n"),
         .script = start_script() + Script{{"(Enter to accept)? ", ""}},
         .end_with = SIGTERM},
        {.name = "InterruptedInTheSecondMessage",
         .setup = counter(" 12 \r\n"),
         .script = into_second_message(),
         .end_with = SIGINT,
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12),
         .counter_after = " 13 \r\n",
         .last_message_after = "HAPPY BIRTHDAY\r\n"},
        {.name = "CtrlCTypedInTheSecondMessage",
         .setup = counter(" 12 \r\n"),
         .script = into_second_message() + Script{{"Address? 123 MA", ctrl_c, false}, {"*Break*", "", false}},
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12),
         .counter_after = " 13 \r\n",
         .last_message_after = "HAPPY BIRTHDAY\r\n"},
        {.name = "RedirectedInputEndsBeforeTheNextMessageIsBegun",
         .backend = Backend::stream,
         .setup = counter(" 12 \r\n"),
         .script = start_script() + message_script(Message{.another = ""}),
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12),
         .counter_after = " 13 \r\n",
         .last_message_after = "HAPPY BIRTHDAY\r\n"},
        {.name = "RedirectedInputEndsAtTheStationQuestions",
         .backend = Backend::stream,
         .setup = counter(" 12 \r\n"),
         .script = {{"...press any key to enter the program", "x", false}, {" What is your call ? ", "N0CALL\n"}}},
        {.name = "LockFileIsAFifo",
         .setup =
             [](const TempFolder& folder) {
                 // num.dat is valid, so the lock file alone can be the reason for the error.
                 folder.write("num.dat", " 12 \r\n");
                 ::mkfifo((folder.path() / "velmora.lock").c_str(), 0666);
             },
         .script = counter_error("Path/File access error in opening velmora.lock"),
         .exit_code = 1},
        {.name = "LockFileIsASymbolicLink",
         .setup =
             [](const TempFolder& folder) {
                 folder.write("num.dat", " 12 \r\n");
                 // The target is a regular file that exists, so a run that followed the link would
                 // open it without trouble. The row passes only if the link itself is refused, and
                 // num.dat must keep its 12.
                 fs::create_symlink("num.dat", folder.path() / "velmora.lock");
             },
         .script = counter_error("Path/File access error in opening velmora.lock"),
         .exit_code = 1},
        {.name = "CounterFileIsASocket",
         .setup =
             [](const TempFolder& folder) {
                 folder.write("velmora.lock", "");
                 // A socket is not a regular file, so counter_of() gives an empty string before
                 // and after the run and the two compare equal without the socket being read.
                 bind_socket(folder.path() / "num.dat");
             },
         .script = counter_error("Path/File access error in opening num.dat"),
         .exit_code = 1},
        {.name = "TrafficFileOnAFullDisk",
         .setup =
             [](const TempFolder& folder) {
                 folder.write("num.dat", " 12 \r\n");
                 // Unlike LAST.MSG on a full disk, this loses the block itself: the exit code is 2
                 // instead of 1, and num.dat must still hold 12, so the number is not used up.
                 fs::create_symlink("/dev/full", folder.path() / "traffic.out");
             },
         .script = message_then_error("Disk full"),
         .traffic = Traffic::symlink_kept,
         .exit_code = 2},
        {.name = "TrafficFileFillsUpTheDisk",
         .setup = earlier_message(""),
         .script = message_then_error("Disk full"),
         .file_size_limit = one_block_size() + 100,
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12),
         .counter_after = " 13 \r\n",
         .exit_code = 2},
        {.name = "TrafficFileEndingInCtrlZFillsUpTheDisk",
         .setup = earlier_message("\x1a"),
         .script = message_then_error("Disk full"),
         .file_size_limit = one_block_size() + 100,
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12) + "\x1a",
         .counter_after = " 13 \r\n",
         .exit_code = 2},
        {.name = "TrafficFileEndingInCtrlZ",
         .setup = earlier_message("\x1a"),
         .script = one_message(),
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12) + default_block(13),
         .counter_after = " 14 \r\n",
         .last_message_after = "HAPPY BIRTHDAY\r\n"},
        {.name = "DiskFullForEveryFile",
         .setup = counter(" 12 \r\n"),
         .script = message_then_error("Disk full in closing num.dat"),
         .file_size_limit = 4,
         .traffic = Traffic::absent,
         .exit_code = 2},
        {.name = "TrafficFileIsAFolder",
         .setup =
             [](const TempFolder& folder) {
                 folder.write("num.dat", " 12 \r\n");
                 // A folder cannot be opened for writing, even by root. The error is expected
                 // right after the start script, before anything of a message is typed, hence exit
                 // code 1.
                 fs::create_directory(folder.path() / "traffic.out");
             },
         .script = start_script() + Script{{"Path/File access error", "", false},
                                           {"Hit any key to return to system", "x", false}},
         .traffic = Traffic::folder_kept,
         .exit_code = 1},
        {.name = "TerminatedInTheSecondMessage",
         .setup = counter(" 12 \r\n"),
         .script = into_second_message(),
         .end_with = SIGTERM,
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12),
         .counter_after = " 13 \r\n",
         .last_message_after = "HAPPY BIRTHDAY\r\n",
         .exit_code = 2},
        {.name = "HangupSignalInTheSecondMessage",
         .setup = counter(" 12 \r\n"),
         .script = into_second_message(),
         .end_with = SIGHUP,
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12),
         .counter_after = " 13 \r\n",
         .last_message_after = "HAPPY BIRTHDAY\r\n",
         .exit_code = 2},
        {.name = "TerminalClosedInTheSecondMessage",
         .setup = counter(" 12 \r\n"),
         .script = into_second_message(),
         .end_with = -1,
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12),
         .counter_after = " 13 \r\n",
         .last_message_after = "HAPPY BIRTHDAY\r\n",
         .exit_code = 2},
        {.name = "RedirectedInputEndsInTheSecondMessage",
         .backend = Backend::stream,
         .setup = counter(" 12 \r\n"),
         .script = into_second_message(),
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12),
         .counter_after = " 13 \r\n",
         .last_message_after = "HAPPY BIRTHDAY\r\n",
         .exit_code = 2},
        {.name = "CounterFileOfBinaryGarbage",
         .setup = counter("\x89PNG\xff\xfe\x01\x7f\x80\xc3(garbage\r\n"),
         .script = insert_after(one_message(), std::string(33, ' ') + "->",
                                {"               Message number  0", "", false}),
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(0),
         .counter_after = " 1 \r\n",
         .last_message_after = "HAPPY BIRTHDAY\r\n"},
        {.name = "CounterFileWithANul",
         .setup = counter(std::string(" 1\0"
                                      "2 \r\n",
                                      6)),
         .script = one_message(),
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12),
         .counter_after = " 13 \r\n",
         .last_message_after = "HAPPY BIRTHDAY\r\n"},
        {.name = "CounterFileEndingInCtrlZ",
         .setup = counter(" 12 \r\n\x1a"),
         .script = one_message(),
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12),
         .counter_after = " 13 \r\n",
         .last_message_after = "HAPPY BIRTHDAY\r\n"},
        {.name = "CounterFileStartingWithCtrlZ",
         .setup = counter("\x1a 12 \r\n"),
         .script = counter_error("Input past end of file"),
         .exit_code = 1},
        {.name = "CounterFileOutOfRange",
         .setup = counter(" 40000 \r\n"),
         .script = counter_error("Overflow"),
         .exit_code = 1},
        {.name = "CounterFileOfATenMegabyteLine",
         .setup = counter(" 7" + std::string(10'000'000, ' ') + "\r\n"),
         .script = one_message(),
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(7),
         .counter_after = " 8 \r\n",
         .last_message_after = "HAPPY BIRTHDAY\r\n"},
        {.name = "LastTextWithNuls",
         .setup = counter_and_last_message(std::string("HAPPY\0 BIRTHDAY\r\n\0\0FROM US\r\n", 28)),
         .script = copied_message({">> FROM US", "", false}),
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12, {"HAPPY BIRTHDAY", "FROM US"}, 4),
         .counter_after = " 13 \r\n",
         .last_message_after = "HAPPY BIRTHDAY\r\nFROM US\r\n"},
        {.name = "LastTextWithCtrlZInTheMiddle",
         .setup = counter_and_last_message("LINE ONE\r\nLINE\x1a TWO\r\nLINE THREE\r\n"),
         .script = copied_message({">> LINE", "", false}),
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12, {"LINE ONE", "LINE"}, 3),
         .counter_after = " 13 \r\n",
         .last_message_after = "LINE ONE\r\nLINE\r\n"},
        {.name = "LastTextWithBbsCommands",
         .setup = counter_and_last_message("HAPPY BIRTHDAY\r\n/EX\r\n/abort\r\n"),
         .script = copied_message({">> /abort", "", false}),
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12, {"HAPPY BIRTHDAY", " /EX", " /abort"}, 4),
         .counter_after = " 13 \r\n",
         .last_message_after = "HAPPY BIRTHDAY\r\n /EX\r\n /abort\r\n"},
        {.name = "LastTextWithLoneLineFeeds",
         .setup = counter_and_last_message("ONE\nTWO\nTHREE\r\n"),
         .script =
             copied_message({">> ONE" + line_feed_glyph + "TWO" + line_feed_glyph + "THREE", "", false}),
         .traffic = Traffic::bytes,
         // A lone LF would start a line of its own at the BBS: copied, it is a blank.
         .traffic_bytes = default_block(12, {"ONE TWO THREE"}, 3),
         .counter_after = " 13 \r\n",
         .last_message_after = "ONE TWO THREE\r\n"},
        {.name = "BlockLargerThanTheFileSizeLimit",
         .setup = counter(" 12 \r\n"),
         .script = message_then_error("Disk full in writing traffic.out"),
         .file_size_limit = one_block_size() / 2,
         .traffic = Traffic::absent,
         .exit_code = 2},
        {.name = "CounterFileReadOnly",
         .setup =
             [](const TempFolder& folder) {
                 shared_folder({{"num.dat", " 12 \r\n"}})(folder);
                 // Has to follow shared_folder(), which sets 0666. A read-only mode does not stop
                 // root, so the row also needs `unprivileged`.
                 fs::permissions(folder.path() / "num.dat", fs::perms(0444));
             },
         .script = counter_error("Path/File access error in opening num.dat"),
         .traffic = Traffic::absent,
         .unprivileged = true,
         .exit_code = 1},
        {.name = "ReadOnlyFolderOfAStationUsedBefore",
         .setup =
             [](const TempFolder& folder) {
                 // velmora.lock is made in advance because the run cannot create a file in a
                 // folder without write permission. With it in place, the run gets as far as the
                 // error about num.dat.
                 shared_folder({{"num.dat", " 13 \r\n"}, {"traffic.out", default_block(12)}, {"velmora.lock", ""}})(
                     folder);
                 // Comes last, since the files above could not be created in a folder already
                 // closed to an ordinary user. They stay writable themselves; only replacing or
                 // adding files is barred.
                 fs::permissions(folder.path(), fs::perms(0555));
             },
         .script = counter_error("Path/File access error in opening num.dat"),
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12),
         .unprivileged = true,
         .exit_code = 1},
        {.name = "LockFileMadeByAnotherUser",
         .setup =
             [](const TempFolder& folder) {
                 shared_folder({{"num.dat", " 12 \r\n"}})(folder);
                 // As the test's own user (root, when the run is nobody), with the usual mode.
                 folder.write("velmora.lock", "");
                 // A user other than the owner can read this file but not write it. The row
                 // expects a normal end, so the lock must be obtainable without write access to
                 // the file.
                 fs::permissions(folder.path() / "velmora.lock", fs::perms(0644));
             },
         .script = one_message(),
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12),
         .counter_after = " 13 \r\n",
         .last_message_after = "HAPPY BIRTHDAY\r\n",
         .unprivileged = true},
        {.name = "LastTextIsAFolder",
         .setup =
             [](const TempFolder& folder) {
                 folder.write("num.dat", " 12 \r\n");
                 fs::create_directory(folder.path() / "LAST.MSG");
             },
         .script = counter_error("Path/File access error in opening LAST.MSG"),
         .traffic = Traffic::absent,
         .last_message_folder = true,
         .exit_code = 1},
        {.name = "CounterFileMissing",
         .setup = [](const TempFolder&) {},
         .script = counter_error("File not found in opening num.dat"),
         .exit_code = 1},
        {.name = "CounterFileMissingWithRedirectedInput",
         .backend = Backend::stream,
         .setup = [](const TempFolder&) {},
         .script = counter_error("File not found in opening num.dat"),
         .exit_code = 1},
        {.name = "AnotherRunInTheFolder",
         .setup = counter(" 12 \r\n"),
         .script = counter_error("Another Velmora run is using this folder"),
         .folder_taken = true,
         .exit_code = 1},
        {.name = "StandardInputClosed",
         .backend = Backend::input_closed,
         .setup = counter(" 12 \r\n"),
         .traffic = Traffic::absent},
        {.name = "StaleTemporariesOfAKilledRun",
         .setup =
             [](const TempFolder& folder) {
                 folder.write("num.dat", " 12 \r\n");
                 // The leftovers hold half-written content, and the run must neither use it nor
                 // leave it: num.dat has to go from 12 to 13, and the check of file names accepts
                 // no name beginning with a dot.
                 folder.write(".num.dat.Xy12Ab", " 1");
                 folder.write(".LAST.MSG.q9W8e7", "HALF");
             },
         .script = one_message(),
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12),
         .counter_after = " 13 \r\n",
         .last_message_after = "HAPPY BIRTHDAY\r\n"},
        {.name = "LastTextOfAMegabyteLine",
         .setup = counter_and_last_message(long_line + "\r\n"),
         .script = copied_message({std::string(80, 'A'), "", false}),
         .traffic = Traffic::bytes,
         .traffic_bytes = default_block(12, {long_line}, 1),
         .counter_after = " 13 \r\n",
         .last_message_after = long_line + "\r\n"},
    };
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of FaultCase.
// Without it a failure would print the bytes of the struct instead of the row's name.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

// ASSERT is used where going on would make no sense, such as reading a status that never came. The
// other checks are EXPECT, so one failing run reports everything that differs.
TEST_P(Faults, EndWithTheirExitCodeAndLeaveWholeFiles) {
    const FaultCase& c = GetParam();
    TempFolder folder;
    c.setup(folder);
    // A num.dat that is missing, or is no regular file, counts as empty, so rows without a
    // readable counter go through the same comparisons as the rest.
    const auto counter_of = [&folder] {
        return fs::is_regular_file(folder.path() / "num.dat") ? folder.read("num.dat") : "";
    };
    const std::string counter_before = counter_of();
    // Declared outside the if so that the lock object lives to the end of the test. In a narrower
    // scope it would be destroyed before the binary starts.
    std::optional<system::FolderLock> other_run;
    if (c.folder_taken) other_run = system::FolderLock::try_take(folder.path(), system::FolderRole::composer);

    std::optional<ExitStatus> status;
    if (c.backend == Backend::pty) {
        PtySession session(VELMORA_BINARY, folder.path(),
                           {.file_size_limit = c.file_size_limit, .unprivileged = c.unprivileged});
        // The script must have run to its end before a signal is sent, or the signal would strike
        // at some earlier prompt than the one the row is about.
        ASSERT_TRUE(play(session, c.script));
        if (c.end_with > 0) session.signal(c.end_with);
        if (c.end_with < 0) session.hang_up();
        status = session.wait_exit();
        ASSERT_TRUE(status) << "still running after " << patience.count() << " ms:\n" << session.dump();
        // After a hang-up there is no terminal left to restore, so its state is checked for all
        // other endings, error screens and signals included.
        if (c.end_with >= 0) {
            TerminalState after = session.terminal_state();
            EXPECT_FALSE(after.alternate_screen) << "left on the alternate screen";
            EXPECT_TRUE(after.cursor_visible) << "the cursor is left hidden";
            EXPECT_TRUE(after.pen_plain) << "colours or attributes are not reset";
            EXPECT_TRUE(after.line_editing) << "the tty is left without ICANON and ECHO";
        }
    } else {
        // typed() reduces the script to its keys, so the texts its steps wait for are not checked
        // here. A redirected row is judged by its exit status, its files and the absence of escape
        // sequences.
        StreamRun run = run_redirected(VELMORA_BINARY, folder.path(), typed(c.script), patience,
                                       {.input_closed = c.backend == Backend::input_closed,
                                        .unprivileged = c.unprivileged});
        status = run.status;
        ASSERT_TRUE(status) << "still running after " << patience.count() << " ms:\n" << run.output;
        EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << "escape sequences in redirected output";
    }
    // Holds for signal rows too: the program has to catch the signal and exit by itself. SIGTERM
    // at the start screen must give 0, and the same signal in the second message 2.
    EXPECT_TRUE(status->exited) << "ended by signal " << status->signal;
    EXPECT_EQ(status->code, c.exit_code);

    // Only the program's three files and its lock file, and no temporary file left behind.
    std::set<std::string> names;
    // The iterator also returns names that begin with a dot, which is how a leftover such as
    // .num.dat.Xy12Ab is noticed.
    for (const auto& entry : fs::directory_iterator(folder.path()))
        names.insert(entry.path().filename().string());
    for (const std::string& name : names)
        EXPECT_TRUE(name == "traffic.out" || name == "num.dat" || name == "LAST.MSG" || name == "velmora.lock")
            << "stray file " << name;

    const fs::path traffic = folder.path() / "traffic.out";
    switch (c.traffic) {
    case Traffic::absent:
        // Not even empty: a run that writes no block leaves no traffic.out it made.
        EXPECT_FALSE(folder.exists("traffic.out")) << "traffic.out was left";
        break;
    case Traffic::symlink_kept:
        // is_symlink() looks at the link, not at its target. Renaming a finished file over
        // traffic.out would have turned the link into a regular file.
        ASSERT_TRUE(fs::is_symlink(traffic)) << "traffic.out was replaced";
        EXPECT_EQ(fs::read_symlink(traffic), "/dev/full");
        break;
    case Traffic::folder_kept:
        ASSERT_TRUE(fs::is_directory(traffic));
        EXPECT_TRUE(fs::is_empty(traffic));
        break;
    case Traffic::bytes: {
        // A BBS takes the file's data up to a Ctrl-Z, so one may stand only at the very end.
        std::string bytes = folder.read("traffic.out");
        const std::size_t ctrl_z = bytes.find('\x1a');
        // For a failed run on a file that ended in Ctrl-Z, the byte is still last and passes. When
        // a block was added after it, the old Ctrl-Z must be gone, or the BBS would stop before
        // block 13.
        EXPECT_TRUE(ctrl_z == std::string::npos || ctrl_z == bytes.size() - 1)
            << "a Ctrl-Z at byte " << ctrl_z << " hides what follows from the BBS";
        // Without a Ctrl-Z the position is npos, and substr() then returns the whole file.
        testing::TrafficBlocks blocks = testing::split_blocks(bytes.substr(0, ctrl_z));
        EXPECT_EQ(blocks.error, "");
        for (const testing::BlockLines& lines : blocks.blocks) {
            std::string why;
            auto block = testing::parse_block(lines, {"N0CALL", "ANYTOWN IL", "FEB 07"}, why);
            EXPECT_TRUE(block) << why;
            // If the block could not be parsed, the empty vector skips the loop instead of
            // dereferencing nothing. A copied "/EX" has to appear as " /EX", with a blank that
            // keeps it from being a command.
            for (const std::string& line : block ? block->text_lines : std::vector<std::string>{})
                EXPECT_FALSE(testing::bbs_command(line)) << "the BBS would take this as a command: " << line;
        }
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, and one row
        // holds a line of a million characters. The message shows the sizes and the first 2000
        // bytes instead.
        EXPECT_TRUE(bytes == c.traffic_bytes) << "traffic.out differs: " << bytes.size()
                                              << " bytes, expected " << c.traffic_bytes.size() << "\n"
                                              << bytes.substr(0, 2000);
        break;
    }
    }

    const std::string counter_after = counter_of();
    // An unchanged file passes even if it cannot be parsed, because some rows start with a damaged
    // num.dat that the run must leave alone. Any other content has to be a complete counter.
    EXPECT_TRUE(counter_after == counter_before || testing::parse_counter_file(counter_after))
        << "num.dat is torn: \"" << counter_after.substr(0, 80) << "\"";
    EXPECT_TRUE(counter_after == (c.counter_after.empty() ? counter_before : c.counter_after))
        << "num.dat holds \"" << counter_after.substr(0, 80) << "\"";

    // The two special cases come first, since a folder or a link to /dev/full must not reach the
    // branch that reads LAST.MSG and compares its bytes.
    if (c.last_message_folder) {
        EXPECT_TRUE(fs::is_directory(folder.path() / "LAST.MSG"));
    } else if (c.last_message_full) {
        ASSERT_TRUE(fs::is_symlink(folder.path() / "LAST.MSG")) << "LAST.MSG was replaced";
        EXPECT_EQ(fs::read_symlink(folder.path() / "LAST.MSG"), "/dev/full");
    } else if (c.last_message_after) {
        ASSERT_TRUE(folder.exists("LAST.MSG"));
        EXPECT_TRUE(folder.read("LAST.MSG") == *c.last_message_after) << "LAST.MSG differs";
    } else {
        EXPECT_FALSE(folder.exists("LAST.MSG"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Faults, ::testing::ValuesIn(fault_cases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace velmora::terminal
