// SPDX-License-Identifier: GPL-3.0-or-later
// The real velmora binary in a pseudo-terminal, its output read back through
// libvterm, and the same binary with redirected standard input and output.
// Rows and columns count from 1, as on the program's screen. Every wait has a
// deadline; nothing here sleeps for a fixed time.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

struct VTerm;
struct VTermScreen;

namespace velmora::terminal {

using namespace std::chrono_literals;

/// How long a test waits for the program to show something or to end.
inline constexpr std::chrono::milliseconds patience = 5s;

/// What a cell shows: its character and its colours as PC text colours (0-15).
struct CellView {
    char32_t ch = U' ';
    int foreground = 7;
    int background = 0;
};

struct ExitStatus {
    bool exited = false; // false: killed by `signal`
    int code = -1;
    int signal = 0;
};

/// What the terminal looks like after the program ended: the things a program
/// must put back for the shell that follows it.
struct TerminalState {
    bool alternate_screen = false;
    bool cursor_visible = true;
    bool pen_plain = true;    // default colours, no bold, reverse or underline
    bool line_editing = true; // ICANON and ECHO set on the pty again
};

/// Keys whose bytes depend on the terminal's modes; libvterm sends what xterm would.
enum class EditKey { left, right, home, end, erase_right, up };

struct PtyOptions {
    int rows = 25;
    int columns = 80;
    std::string lang = "C.UTF-8";
    std::string term = "xterm-256color";
    std::vector<std::string> environment{}; // more NAME=value entries for the program
    std::vector<std::string> arguments{};   // the program's arguments
    /// Largest file the program may write, in bytes (0: no limit), with SIGXFSZ left
    /// at its default, which ends a process that writes past it.
    std::size_t file_size_limit = 0;
    /// Run as an unprivileged user when the tests run as root, so that file modes
    /// count; the folder must let that user in.
    bool unprivileged = false;
    std::optional<gid_t> also_in{}; // a group the unprivileged user is in besides its own
    std::optional<mode_t> umask{};  // the program's umask, when not the test's
};

class PtySession {
public:
    /// Starts `binary` in `folder` on a fresh pty of the given size.
    PtySession(const std::filesystem::path& binary, const std::filesystem::path& folder,
               PtyOptions options = {});
    ~PtySession(); // kills the program if it still runs
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    /// Types `bytes` as the keyboard would send them.
    void send(std::string_view bytes);
    void press(EditKey key);
    /// Puts the emulator's cursor keys in application mode (ESC O D) or normal
    /// mode (ESC [ D), as a program or a multiplexer in between might.
    void set_application_cursor_keys(bool on);
    /// How many bells the program has rung.
    std::size_t bells() const;
    /// Reads output until `done` holds or the deadline passes; true if it held.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = patience);
    /// `text` anywhere on the screen, or on `row` only.
    bool wait_for_text(std::string_view text, std::optional<int> row = std::nullopt,
                       std::chrono::milliseconds timeout = patience);
    /// The program waits at `prompt`: the cursor's row ends in it at the cursor,
    /// and the program has written something since the last keys were sent.
    bool wait_for_prompt(std::string_view prompt, std::chrono::milliseconds timeout = patience);

    /// The row as UTF-8, every column of it.
    std::string row_text(int row) const;
    /// The row as UTF-8, trailing blanks removed.
    std::string row(int row) const;
    CellView cell(int row, int column) const;
    int cursor_row() const;
    int cursor_column() const;
    /// Rows `first` to `last` as "NN|text" lines, trailing blanks trimmed, as screens are compared.
    std::string rows(int first, int last) const;
    /// The whole screen so, for failure messages.
    std::string dump() const;

    /// Changes the pty's size (the program gets SIGWINCH) and the emulator's.
    void resize(int rows, int columns);
    void signal(int number);
    /// Closes our side of the pty, as a terminal window closing or a line dropping
    /// does: the program gets SIGHUP and its terminal reads end.
    void hang_up();
    /// Waits for the end, reading the last output; kills the program and returns
    /// nothing when the deadline passes first.
    std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout = patience);
    /// Meaningful after wait_exit.
    TerminalState terminal_state() const;
    pid_t pid() const { return child_; }
    /// Every byte the program wrote to the terminal.
    const std::string& output() const { return output_; }

private:
    /// One read of whatever is there, waiting at most `timeout`; false once the pty is closed.
    bool pump(std::chrono::milliseconds timeout);
    void feed(const char* bytes, std::size_t length);

    struct VTermDeleter {
        void operator()(VTerm* vt) const;
    };
    std::unique_ptr<VTerm, VTermDeleter> vt_;
    VTermScreen* screen_ = nullptr; // owned by vt_
    int rows_;
    int columns_;
    int master_ = -1;
    int pidfd_ = -1;
    pid_t child_ = -1;
    std::optional<ExitStatus> status_;
    std::string output_;
    std::size_t output_at_send_ = 0;
    bool closed_ = false;
    TerminalState seen_; // kept up to date by libvterm's callbacks
};

struct StreamRun {
    std::optional<ExitStatus> status; // nothing: it did not end in time and was killed
    std::string output;
};

struct RedirectOptions {
    bool input_closed = false; // standard input closed instead of the input file, as by <&-
    bool unprivileged = false; // as for PtyOptions
    std::optional<gid_t> also_in{};
    std::optional<mode_t> umask{};
    /// Highest descriptor number the program may open, plus one (0: no limit).
    std::size_t open_files_limit = 0;
    std::vector<std::string> arguments{}; // the program's arguments
    std::vector<std::string> environment{}; // more NAME=value entries for the program
    /// Standard output or error to this file (/dev/full, say) instead of the pipe.
    std::filesystem::path output_file{};
    std::filesystem::path error_file{};
};

/// Runs `binary` in `folder` with `input` as its standard input (a file) and its
/// standard output and error read back through a pipe (those not sent to a file).
StreamRun run_redirected(const std::filesystem::path& binary, const std::filesystem::path& folder,
                         std::string_view input, std::chrono::milliseconds timeout = patience,
                         RedirectOptions options = {});

/// The UTF-8 text of one code point.
std::string utf8(char32_t code_point);

} // namespace velmora::terminal
