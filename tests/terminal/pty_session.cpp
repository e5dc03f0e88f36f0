// SPDX-License-Identifier: GPL-3.0-or-later
// PtySession over forkpty and libvterm; run_redirected over an input file and a
// pipe. Waits poll the pty (or pipe) together with a pidfd of the child, so they
// wake on output or on the end of the program, and stop at their deadline.
#include "terminal/pty_session.hpp"

#include "support/child_start.hpp"
#include "support/numbered_rows.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

// Runs a program as a child, on a pty or with redirected streams, and collects what it writes.
// PtySession passes every byte it reads through feed, which keeps the raw text in output_ and
// drives the emulator; screen queries read the emulator, so they show only what some wait has
// already pumped in. Answers and special keys travel the other way, from the emulator through a
// callback to the pty. status_ is set once the child has been reaped, and from then on its pid
// must not be signalled. run_redirected needs no emulator and does its own loop until the pipe has
// ended and the child is reaped.
extern char** environ;

namespace velmora::terminal {

namespace {

using Clock = std::chrono::steady_clock;
using testing::StartReport;
using testing::StartStep;

// Never negative, because poll takes a negative timeout as "wait for ever". Less than a whole
// millisecond counts as 0, which the callers take as the deadline having passed.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

/// The environment of the child: ours, with the terminal type and locale fixed.
std::vector<std::string> child_environment(std::string_view lang, std::string_view term,
                                           const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view item(*entry);
        // The LC_ variables and LANGUAGE would take precedence over the LANG set below, and
        // COLUMNS and LINES could contradict the size of the pty, so none of them is inherited.
        bool replaced = item.starts_with("TERM=") || item.starts_with("LANG=") || item.starts_with("LC_") ||
                        item.starts_with("LANGUAGE=") || item.starts_with("COLUMNS=") ||
                        item.starts_with("LINES=");
        if (!replaced) env.emplace_back(item);
    }
    env.emplace_back("TERM=" + std::string(term));
    env.emplace_back("LANG=" + std::string(lang));
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

/// argv and envp for execve, pointing into strings that outlive the call.
struct ExecArguments {
    // binary, env and arguments own the text, while argv and envp only point into it. The argv of
    // a copied object would still point into the original, and changing the strings afterwards can
    // leave the pointers dangling.
    std::string binary;
    std::vector<std::string> env;
    std::vector<char*> argv;
    std::vector<char*> envp;

    std::vector<std::string> arguments;

    ExecArguments(const std::filesystem::path& path, std::string_view lang,
                  std::string_view term = "xterm-256color", const std::vector<std::string>& extra = {},
                  std::vector<std::string> program_arguments = {})
        : binary(path.string()), env(child_environment(lang, term, extra)), arguments(std::move(program_arguments)) {
        // Pointers are taken once every string is in its final place. With the arguments "-a" and
        // "b", argv becomes the binary's path, "-a", "b" and the null pointer execve needs to find
        // the end.
        argv = {binary.data()};
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (std::string& item : env)
            envp.push_back(item.data());
        envp.push_back(nullptr);
    }
};

/// The user the program runs as when the tests run as root and file modes must count.
constexpr uid_t unprivileged_id = 65534;

/// The binary the child runs: as nobody, a copy nobody can reach when the build's is out of reach.
std::filesystem::path runnable(const std::filesystem::path& binary, bool unprivileged) {
    // The same root check as in exec_child: without root the user cannot be changed, so the child
    // keeps the test's own user and the original path serves.
    return unprivileged && getuid() == 0 ? testing::reachable_by_others(binary) : binary;
}

/// Who the program runs as, besides the plain unprivileged user.
struct ChildUser {
    bool unprivileged = false;
    // Without a value the unprivileged user gets no supplementary group at all, root's being
    // dropped too.
    std::optional<gid_t> also_in{};
    std::optional<mode_t> umask{};
};

// Runs in the forked child and never returns: execve replaces the process, or the step that failed
// is reported. Each step passes a number of its own, so that a failed start can be told from
// another.
[[noreturn]] void exec_child(const std::filesystem::path& folder, ExecArguments& args, const StartReport& report,
                             std::size_t file_size_limit = 0, ChildUser user = {}) {
    // From here on relative paths, the binary's included, are resolved against `folder`. This
    // happens while the child still has the test's user.
    if (chdir(folder.c_str()) != 0) report.fail(StartStep::folder, 126);
    if (user.umask) ::umask(*user.umask);
    // The 0 is only a filler: without also_in, setgroups is told to read no entries. The order of
    // the calls below matters, since setgroups and setgid need root and setuid gives it up for
    // good.
    const gid_t groups[1] = {user.also_in.value_or(0)};
    if (user.unprivileged && getuid() == 0 &&
        (setgroups(user.also_in ? 1 : 0, groups) != 0 || setgid(unprivileged_id) != 0 || setuid(unprivileged_id) != 0))
        report.fail(StartStep::user, 124);
    if (file_size_limit > 0) {
        // As a shell leaves it: the program itself must keep SIGXFSZ from ending it.
        signal(SIGXFSZ, SIG_DFL);
        // Soft and hard limit are both lowered, so an unprivileged program cannot raise the limit
        // again.
        rlimit limit{file_size_limit, file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) report.fail(StartStep::limit, 125);
    }
    // Returns only when it fails, so the report after it needs no condition.
    execve(args.binary.c_str(), args.argv.data(), args.envp.data());
    report.fail(StartStep::exec, 127);
}

// The descriptor becomes readable when the process ends, which lets poll wait for that end. The
// callers open it before reaping the child, so the pid cannot have passed to another process.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// An exit with 2 gives {true, 2, 0}; an end by SIGKILL gives {false, -1, 9}.
ExitStatus decode(int status) {
    if (WIFEXITED(status)) return {true, WEXITSTATUS(status), 0};
    return {false, -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

/// Reaps `pid` if it has ended.
std::optional<ExitStatus> try_reap(pid_t pid) {
    // Nothing is returned both while the child runs and when waitpid fails. A status can be
    // collected only once, so the callers store it and do not ask again.
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return decode(status);
    return std::nullopt;
}

// SIGKILL cannot be caught or ignored, so the blocking wait comes to an end. A child that has
// ended but is not reaped still holds its pid, so the kill cannot reach another process. An
// interrupted wait is repeated, or the child would stay a zombie.
void kill_and_reap(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

/// libvterm's palette index (xterm order) to the PC text colour of that hue.
constexpr std::array<int, 16> pc_of_ansi = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

/// The PC colour nearest to `colour`, which may be any palette index or RGB.
int pc_colour(VTermScreen* screen, VTermState* state, VTermColor colour, int default_colour) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) return default_colour;
    // The first 16 indices need only reordering: xterm's red, 1, is the PC's 4. Higher indices and
    // RGB values go through the distance search below.
    if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) return pc_of_ansi[colour.indexed.idx];
    vterm_screen_convert_color_to_rgb(screen, &colour);
    int best = 0;
    // -1 marks that no entry has been compared yet, so the first one is always taken.
    long best_distance = -1;
    for (int index = 0; index < 16; ++index) {
        VTermColor entry;
        vterm_state_get_palette_color(state, index, &entry);
        vterm_screen_convert_color_to_rgb(screen, &entry);
        long dr = long(entry.rgb.red) - colour.rgb.red;
        long dg = long(entry.rgb.green) - colour.rgb.green;
        long db = long(entry.rgb.blue) - colour.rgb.blue;
        long distance = dr * dr + dg * dg + db * db;
        // Strictly smaller, so of two equally near entries the one with the lower index wins.
        if (best_distance < 0 || distance < best_distance) {
            best = index;
            best_distance = distance;
        }
    }
    // The search ran over the palette in xterm order, so its result needs the same reordering:
    // entry 12 becomes PC colour 9.
    return pc_of_ansi[best];
}

/// Records what libvterm does not let us read back: the alternate screen and the cursor.
int on_termprop(VTermProp prop, VTermValue* value, void* user) {
    // `user` is the session's seen_, registered with the callbacks in the constructor.
    auto* seen = static_cast<TerminalState*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) seen->alternate_screen = value->boolean != 0;
    if (prop == VTERM_PROP_CURSORVISIBLE) seen->cursor_visible = value->boolean != 0;
    return 1;
}

const VTermScreenCallbacks screen_callbacks = {
    nullptr,     // damage
    nullptr,     // moverect
    nullptr,     // movecursor
    on_termprop, // settermprop
    nullptr,     // bell
    nullptr,     // resize
    nullptr,     // sb_pushline
    nullptr,     // sb_popline
};

// `user` points at master_ itself, not at a copy, because the callback is registered before
// forkpty fills it in. The keys of press() reach the program by this way too.
void answer_terminal_queries(const char* bytes, std::size_t length, void* user) {
    // Replies to queries such as the cursor position report go back to the program.
    int master = *static_cast<int*>(user);
    while (length > 0) {
        ssize_t written = write(master, bytes, length);
        if (written <= 0) {
            if (written < 0 && errno == EINTR) continue;
            return;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

} // namespace

// Picks the shortest form for the code point: U+00E9 becomes C3 A9, and U+2500 becomes E2 94 80.
// Continuation bytes carry six bits each, marked by 0x80.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Defined here because the header only declares VTerm. The screen and state belong to the VTerm
// and go with it, so screen_ is never freed by itself.
void PtySession::VTermDeleter::operator()(VTerm* vt) const { vterm_free(vt); }

PtySession::PtySession(const std::filesystem::path& binary, const std::filesystem::path& folder,
                       PtyOptions options)
    : rows_(options.rows), columns_(options.columns) {
    vt_.reset(vterm_new(rows_, columns_));
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    // libvterm follows a switch to the alternate screen only once this is enabled; without it
    // on_termprop would not hear of one.
    vterm_screen_enable_altscreen(screen_, 1);
    // Bold text in one of the colours 0-7 then takes its bright partner: bold red is index 9
    // instead of 1, which pc_colour turns into 12.
    vterm_state_set_bold_highbright(vterm_obtain_state(vt_.get()), 1);
    // Registered before the reset, so that the properties the reset sets already reach seen_.
    vterm_screen_set_callbacks(screen_, &screen_callbacks, &seen_);
    vterm_screen_reset(screen_, 1);
    vterm_output_set_callback(vt_.get(), answer_terminal_queries, &master_);

    // The strings are built before the fork, so the child only has to use its copy of them.
    ExecArguments args(runnable(binary, options.unprivileged), options.lang, options.term, options.environment,
                       options.arguments);
    StartReport report;
    // Handed to forkpty, so the program finds the right size from its first query and needs no
    // SIGWINCH.
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(columns_);
    child_ = forkpty(&master_, nullptr, nullptr, &size);
    if (child_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (child_ == 0)
        exec_child(folder, args, report, options.file_size_limit, {options.unprivileged, options.also_in, options.umask});
    // The destructor does not run for a constructor that throws, so the pty's descriptor has to be
    // closed by hand here.
    try {
        report.expect_started(child_, args.binary);
    } catch (...) {
        ::close(master_);
        throw;
    }
    pidfd_ = open_pidfd(child_);
    if (pidfd_ < 0) {
        kill_and_reap(child_);
        throw std::runtime_error(std::string("pidfd_open: ") + std::strerror(errno));
    }
}

PtySession::~PtySession() {
    // Once status_ is set the child has been reaped and its pid may belong to another process, so
    // it must not be killed again.
    if (!status_) kill_and_reap(child_);
    if (pidfd_ >= 0) ::close(pidfd_);
    if (master_ >= 0) ::close(master_);
}

void PtySession::send(std::string_view bytes) {
    // Marked before the first write, so that anything read from now on counts as new output for
    // wait_for_prompt, even what pump reads inside this loop.
    output_at_send_ = output_.size();
    while (!bytes.empty()) {
        ssize_t written = write(master_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            // The pty takes no more for now. Reading the program's output meanwhile lets a program
            // that is stuck writing get on to reading its input.
            if (errno == EAGAIN) {
                pump(100ms);
                continue;
            }
            return; // the program has gone; wait_exit will tell
        }
        // A write may take only part of the bytes; the rest goes in the next round.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void PtySession::press(EditKey key) {
    // Indexed by the value of EditKey, so the order must match that enum's.
    static constexpr std::array<VTermKey, 6> codes = {VTERM_KEY_LEFT, VTERM_KEY_RIGHT, VTERM_KEY_HOME,
                                                      VTERM_KEY_END,  VTERM_KEY_DEL,   VTERM_KEY_UP};
    output_at_send_ = output_.size();
    // libvterm picks the bytes for its current modes and hands them to answer_terminal_queries,
    // which writes them to the pty.
    vterm_keyboard_key(vt_.get(), codes[static_cast<std::size_t>(key)], VTERM_MOD_NONE);
}

void PtySession::set_application_cursor_keys(bool on) {
    // Goes to the emulator alone: the program does not see it, and output_ stays as it was. A
    // later press(EditKey::left) then sends ESC O D or ESC [ D accordingly.
    const std::string_view mode = on ? "\x1b[?1h" : "\x1b[?1l";
    vterm_input_write(vt_.get(), mode.data(), mode.size());
}

std::size_t PtySession::bells() const { return static_cast<std::size_t>(std::count(output_.begin(), output_.end(), '\a')); }

// Keeps the raw record and the emulator in step. The emulator may call back from within this call,
// to update seen_ or to write an answer to the pty.
void PtySession::feed(const char* bytes, std::size_t length) {
    output_.append(bytes, length);
    vterm_input_write(vt_.get(), bytes, length);
}

bool PtySession::pump(std::chrono::milliseconds timeout) {
    if (closed_) return false;
    pollfd watch{master_, POLLIN, 0};
    int ready = poll(&watch, 1, static_cast<int>(timeout.count()));
    // A timeout or an interrupted poll still returns true: the result tells whether the pty is
    // open, not whether anything was read.
    if (ready <= 0) return true;
    std::array<char, 65536> buffer;
    ssize_t got = read(master_, buffer.data(), buffer.size());
    if (got > 0) {
        feed(buffer.data(), static_cast<std::size_t>(got));
        return true;
    }
    if (got < 0 && errno == EINTR) return true;
    closed_ = true; // EIO: every slave descriptor is closed
    return false;
}

bool PtySession::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Tested before the deadline and before closed_, so a timeout of 0 still checks once, and
        // a condition met by the very last output counts.
        if (done()) return true;
        auto left = left_until(deadline);
        if (left.count() == 0 || closed_) return false;
        pump(left);
    }
}

bool PtySession::wait_for_text(std::string_view text, std::optional<int> row,
                               std::chrono::milliseconds timeout) {
    return wait_until(
        [&] {
            // Rows are searched one at a time with their trailing blanks, so text that wraps onto
            // the next row is not found, while a `text` that ends in spaces can be.
            if (row) return row_text(*row).find(text) != std::string::npos;
            for (int r = 1; r <= rows_; ++r)
                if (row_text(r).find(text) != std::string::npos) return true;
            return false;
        },
        timeout);
}

bool PtySession::wait_for_prompt(std::string_view prompt, std::chrono::milliseconds timeout) {
    return wait_until(
        [&] {
            // Without new output the prompt on the screen may be the old one, from before the keys
            // were sent.
            if (output_.size() <= output_at_send_) return false;
            std::string before;
            // Collects the cells left of the cursor: with the cursor in column 21 these are
            // columns 1 to 20. Blank cells read as spaces, so a prompt's trailing space has to
            // match as well.
            for (int column = 1; column < cursor_column(); ++column)
                before += utf8(cell(cursor_row(), column).ch);
            return before.ends_with(prompt);
        },
        timeout);
}

CellView PtySession::cell(int row, int column) const {
    VTermScreenCell cell{};
    // Rows and columns count from 1 here and from 0 in libvterm.
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    VTermState* state = vterm_obtain_state(vt_.get());
    CellView view;
    // A cell never written to holds 0 and reads as a space. Only the first code point is kept;
    // combining marks after it are left out.
    view.ch = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
    view.foreground = pc_colour(screen_, state, cell.fg, 7);
    view.background = pc_colour(screen_, state, cell.bg, 0);
    // Swapped after the defaults are resolved, so a reversed cell in default colours gives 0 on 7.
    if (cell.attrs.reverse) std::swap(view.foreground, view.background);
    return view;
}

std::string PtySession::row_text(int row) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column) {
        char32_t ch = cell(row, column).ch;
        if (ch != static_cast<char32_t>(-1)) text += utf8(ch); // -1: right half of a wide glyph
    }
    return text;
}

std::string PtySession::row(int row) const {
    std::string text = row_text(row);
    // In a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole text is
    // erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

int PtySession::cursor_row() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    return pos.row + 1;
}

int PtySession::cursor_column() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    return pos.col + 1;
}

std::string PtySession::rows(int first, int last) const {
    return testing::numbered_rows(first, last, [this](int number) { return row_text(number); });
}

std::string PtySession::dump() const { return rows(1, rows_); }

void PtySession::resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    // The emulator changes before the program is told, so that what the program redraws lands on a
    // screen of the new size.
    vterm_set_size(vt_.get(), rows, columns);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size); // the kernel sends SIGWINCH to the program
}

void PtySession::signal(int number) {
    if (!status_) kill(child_, number);
}

void PtySession::hang_up() {
    if (master_ >= 0) ::close(master_);
    // -1 keeps the destructor from closing the descriptor twice, and closed_ keeps pump from
    // reading it. wait_exit still works, through the pidfd alone.
    master_ = -1;
    closed_ = true;
}

std::optional<ExitStatus> PtySession::wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    // A status from an earlier call is kept, so calling again returns it without waiting.
    while (!status_) {
        if ((status_ = try_reap(child_))) break;
        auto left = left_until(deadline);
        if (left.count() == 0) {
            kill_and_reap(child_);
            // The caller gets nothing, but the end is recorded, so neither the destructor nor
            // signal() touches the pid again.
            status_ = ExitStatus{false, -1, SIGKILL};
            return std::nullopt;
        }
        std::array<pollfd, 2> watch{{{master_, POLLIN, 0}, {pidfd_, POLLIN, 0}}};
        // With the pty closed only the second entry, the pidfd, is polled.
        int count = closed_ ? 1 : 2;
        poll(closed_ ? &watch[1] : watch.data(), static_cast<nfds_t>(count), static_cast<int>(left.count()));
        // Reading during the wait also matters to the program: with the pty's buffer full it would
        // block in its write and never end.
        if (!closed_ && (watch[0].revents & (POLLIN | POLLHUP | POLLERR))) pump(0ms);
    }
    // What the program wrote last is still in the pty.
    while (!closed_) {
        pollfd watch{master_, POLLIN, 0};
        // Nothing ready now means nothing is left, as the program has already ended. Otherwise
        // pump reads on until the pty is empty or reports its end.
        if (poll(&watch, 1, 0) <= 0) break;
        pump(0ms);
    }
    return status_;
}

TerminalState PtySession::terminal_state() const {
    // The alternate screen and the cursor come from the callbacks; the pen and the line modes are
    // queried below.
    TerminalState state = seen_;

    VTermState* vstate = vterm_obtain_state(vt_.get());
    VTermValue value;
    auto pen_flag = [&](VTermAttr attr) {
        // An attribute that libvterm cannot report counts as not set.
        return vterm_state_get_penattr(vstate, attr, &value) && value.boolean != 0;
    };
    bool coloured = false;
    if (vterm_state_get_penattr(vstate, VTERM_ATTR_FOREGROUND, &value))
        coloured = coloured || !VTERM_COLOR_IS_DEFAULT_FG(&value.color);
    if (vterm_state_get_penattr(vstate, VTERM_ATTR_BACKGROUND, &value))
        coloured = coloured || !VTERM_COLOR_IS_DEFAULT_BG(&value.color);
    bool underline = vterm_state_get_penattr(vstate, VTERM_ATTR_UNDERLINE, &value) && value.number != 0;
    state.pen_plain = !coloured && !underline && !pen_flag(VTERM_ATTR_BOLD) &&
                      !pen_flag(VTERM_ATTR_REVERSE) && !pen_flag(VTERM_ATTR_BLINK);

    termios modes{};
    // On Linux the master side gives the terminal modes of the pty, so they can be read after the
    // program has gone. After hang_up the call fails, and line_editing is false.
    if (tcgetattr(master_, &modes) == 0)
        state.line_editing = (modes.c_lflag & ICANON) != 0 && (modes.c_lflag & ECHO) != 0;
    else
        state.line_editing = false;
    return state;
}

StreamRun run_redirected(const std::filesystem::path& binary, const std::filesystem::path& folder,
                         std::string_view input, std::chrono::milliseconds timeout, RedirectOptions options) {
    // Standard input is a file that is gone from the folder once opened.
    std::string name = (std::filesystem::temp_directory_path() / "velmora-input-XXXXXX").string();
    // mkostemp writes the final name over the X's, hence the modifiable string.
    int in = mkostemp(name.data(), O_CLOEXEC);
    if (in < 0) throw std::runtime_error("mkostemp failed");
    unlink(name.c_str());
    // The write leaves the offset at the end, and the child shares that offset, so without the
    // seek it would read nothing.
    if (write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size()) ||
        lseek(in, 0, SEEK_SET) != 0)
        throw std::runtime_error("cannot write the input file");
    std::array<int, 2> out{-1, -1};
    // Close-on-exec keeps the original descriptors out of the program; the copies dup2 makes on 0,
    // 1 and 2 do not inherit the flag. The pipe reports its end only when every write end is
    // closed, ours included.
    if (pipe2(out.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    ExecArguments args(runnable(binary, options.unprivileged), "C.UTF-8", "xterm-256color", options.environment,
                       options.arguments);
    StartReport report;
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        if (options.input_closed) {
            close(0);
        } else {
            dup2(in, 0);
        }
        dup2(out[1], 1);
        dup2(out[1], 2);
        // Runs before exec_child changes folder and user, so a relative `file` is resolved against
        // the test's folder and opened with the test's rights.
        const auto redirect = [&report](const std::filesystem::path& file, int fd) {
            if (file.empty()) return;
            const int to = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (to < 0 || dup2(to, fd) < 0) report.fail(StartStep::stream, 122);
        };
        redirect(options.output_file, 1);
        redirect(options.error_file, 2);
        // Set after the redirections, which need descriptors of their own to open their files.
        if (options.open_files_limit > 0) {
            rlimit limit{options.open_files_limit, options.open_files_limit};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) report.fail(StartStep::limit, 123);
        }
        exec_child(folder, args, report, 0, {options.unprivileged, options.also_in, options.umask});
    }
    ::close(in);
    ::close(out[1]);
    try {
        report.expect_started(child, args.binary);
    } catch (...) {
        ::close(out[0]);
        throw;
    }
    int pidfd = open_pidfd(child);
    if (pidfd < 0) {
        kill_and_reap(child);
        throw std::runtime_error("pidfd_open failed");
    }

    StreamRun run;
    auto deadline = Clock::now() + timeout;
    bool reading = true;
    // Both ends are needed: output may remain in the pipe after the child is reaped, and the child
    // may close its output before it ends.
    while (reading || !run.status) {
        if (!run.status && (run.status = try_reap(child))) continue;
        auto left = left_until(deadline);
        if (left.count() == 0) {
            if (!run.status) kill_and_reap(child);
            // The status is dropped even if the program has ended while another process still
            // holds the pipe open: the run did not complete in time.
            run.status.reset();
            break;
        }
        std::array<pollfd, 2> watch{{{out[0], POLLIN, 0}, {pidfd, POLLIN, 0}}};
        // Polls a contiguous part of the array: both entries, the pipe alone once the child is
        // reaped, or the pidfd alone once the pipe has ended. The loop's condition rules out that
        // neither is left.
        pollfd* first = reading ? &watch[0] : &watch[1];
        nfds_t count = (reading ? 1 : 0) + (run.status ? 0 : 1);
        poll(first, count, static_cast<int>(left.count()));
        // Any event will do, a hang-up included: read then returns what is left and, after that, 0
        // for the end.
        if (reading && watch[0].revents != 0) {
            std::array<char, 65536> buffer;
            ssize_t got = read(out[0], buffer.data(), buffer.size());
            if (got > 0)
                run.output.append(buffer.data(), static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                reading = false;
        }
    }
    ::close(out[0]);
    ::close(pidfd);
    return run;
}

} // namespace velmora::terminal
