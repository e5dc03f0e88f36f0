// SPDX-License-Identifier: GPL-3.0-or-later
// The Terminal on a tty, over ncursesw. The last shown Screen is kept; show()
// copies only the cells that changed into curses, and curses sends only the
// difference. Rows and columns of the Screen count from 1, curses' from 0.
// Keys are read as code points and decoded here (KeyDecoder), not by curses'
// keypad mode, so that arrows are known whatever cursor mode the terminal is in.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS
#include <curses.h>

#include "console/cp437.hpp"
#include "console/key_decoder.hpp"
#include "console/signals.hpp"
#include "console/terminal.hpp"
#include "console/terminal_common.hpp"
#include "system/terminal_modes.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velmora::console {
namespace {

/// The notice in a window that cannot show what the program draws.
std::string too_small_notice(int rows_needed) {
    return "Velmora needs a window of 80 columns by " + std::to_string(rows_needed) +
           " rows - please enlarge it, or press Ctrl-C to leave";
}

/// Curses mode for as long as it lives: ends it on every way out, exceptions included.
class CursesSession {
public:
    CursesSession() {
        use_terminal_locale();
        if (!terminal_can_position_cursor()) throw std::runtime_error("this terminal cannot position the cursor");
        // The shell's modes, for a signal that ends the program while curses has
        // the terminal raw (Ctrl-Z is curses' own).
        shell_modes_.emplace(STDOUT_FILENO, [](termios&) { return true; },
                             system::TerminalModes::Options{.stops = false});
        screen_.reset(newterm(nullptr, stdout, stdin));
        if (!screen_) throw std::runtime_error("curses cannot drive this terminal");
        std::string reset;
        for (const char* name : {"sgr0", "cnorm", "rmcup"}) {
            const char* text = tigetstr(name);
            if (text != nullptr && text != reinterpret_cast<const char*>(-1)) reset += text;
        }
        shell_modes_->set_ending_text(reset);
        raw(); // Ctrl-C, Ctrl-Z and Ctrl-S arrive as plain bytes
        noecho();
        nonl();
        nodelay(stdscr, TRUE);
        idlok(stdscr, TRUE); // a scrolled window costs a scroll, not a repaint
        curs_set(1);
    }
    CursesSession(const CursesSession&) = delete;
    CursesSession& operator=(const CursesSession&) = delete;
    ~CursesSession() { end(); }

    void end() {
        if (ended_) return;
        ended_ = true;
        endwin();
    }
    bool ended() const { return ended_; }

private:
    struct Release {
        void operator()(SCREEN* screen) const { delscreen(screen); }
    };
    std::optional<system::TerminalModes> shell_modes_; // first in, last out
    std::unique_ptr<SCREEN, Release> screen_;
    bool ended_ = false;
};

struct Style {
    attr_t attributes = A_NORMAL;
    short pair = 0;
};

class CursesTerminal final : public Terminal {
public:
    CursesTerminal()
        : utf8_(utf8_locale()),
          colours_(has_colors()),
          alternate_screen_(has_string_capability("smcup")),
          decoder_([] { beep(); }) {
        if (colours_) {
            start_color();
            // Curses ends every update in its normal colours; the terminal's own cost fewest bytes.
            use_default_colors();
        }
        sixteen_colours_ = colours_ && COLORS >= 16;
        for (int byte = 0; byte < 256; ++byte) glyphs_[byte] = glyph(static_cast<std::uint8_t>(byte));
        // After newterm, which puts in handlers of its own.
        signals::install();
        signals::watch_resize();
    }

    void attach(Screen& screen) override { screen_ = &screen; }

    void show() override {
        if (session_.ended() || !screen_) return;
        const Screen& screen = *screen_;
        cursor_row_ = screen.cursor_row();
        cursor_column_ = std::min(screen.cursor_column(), Screen::columns);
        if (rows_needed([&screen](int row, int column) { return screen.cell(row, column); }) > 0) {
            for (int row = 1; row <= Screen::rows; ++row)
                for (int column = 1; column <= Screen::columns; ++column)
                    shown(row, column) = screen.cell(row, column);
            draw_notice();
            return;
        }
        // curses ends every update in pair 0 with no attributes: make pair 0 the
        // colours in force, so that a key echoed in them costs no colour change.
        if (sixteen_colours_ && screen.attribute() != normal_attribute_) {
            normal_attribute_ = screen.attribute();
            const auto [foreground, background] = colours_of(screen.attribute());
            assume_default_colors(curses_colour(foreground), curses_colour(background));
            in_curses_ = false; // the cells move between pair 0 and their own pairs
        }
        copy_changes([&screen](int row, int column) { return screen.cell(row, column); });
        update();
    }

    Key wait_key() override {
        if (session_.ended()) return {Key::Kind::end_of_input};
        for (;;) {
            if (auto key = signals::take()) {
                if (key->kind == Key::Kind::interrupt && notice_shown_) return {Key::Kind::leave};
                return *key;
            }
            if (gone_) return {Key::Kind::hangup};
            if (auto key = fetch()) {
                if (!notice_shown_) return *key;
                // Keys typed while the program cannot be seen are not taken.
                if (key->kind == Key::Kind::interrupt) return {Key::Kind::leave};
                beep();
                continue;
            }
            const short events = signals::wait_readable(input_fd, sequence_time_left());
            if (events == 0 && sequence_deadline_ && Clock::now() >= *sequence_deadline_) {
                decoder_.time_out();
                sequence_deadline_.reset();
            }
            // A terminal that hung up reads as "ready" with nothing to read, for ever.
            if ((events & (POLLHUP | POLLERR | POLLNVAL)) || ((events & POLLIN) && nothing_queued()))
                gone_ = true;
        }
    }

    void bell() override {
        if (!session_.ended()) beep(); // beep() sends its output at once
    }
    bool interactive() const override { return true; }
    void discard_typeahead() override {
        if (!session_.ended()) flushinp();
        decoder_.clear();
        sequence_deadline_.reset();
    }

    void finish() override {
        if (session_.ended()) return;
        show();
        session_.end();
        // endwin() went back from the alternate screen, taking the last screen with it.
        if (alternate_screen_) {
            std::array<std::string, 256> glyph_text;
            for (int byte = 0; byte < 256; ++byte) glyph_text[byte] = multibyte(glyphs_[byte]);
            std::fflush(stdout);
            signals::write_all(fileno(stdout), plain_dump(shown_, glyph_text, {colours_, sixteen_colours_}));
        }
    }

private:
    static constexpr int input_fd = 0;
    using Clock = std::chrono::steady_clock;

    static bool nothing_queued() {
        int queued = 0;
        return ioctl(input_fd, FIONREAD, &queued) == 0 && queued == 0;
    }

    /// The rows the window must have to show the cells, or 0 when it has them.
    template <typename CellAt> static int rows_needed(CellAt cell_at) {
        bool blank = true;
        for (int column = 1; column <= Screen::columns; ++column) {
            const std::uint8_t ch = cell_at(Screen::rows, column).ch;
            blank = blank && (ch == ' ' || ch == 0);
        }
        return console::rows_needed(LINES, COLS, blank);
    }
    int rows_needed() {
        return rows_needed([this](int row, int column) { return shown(row, column); });
    }
    /// The rows of the Screen that the window shows.
    static int rows_shown() { return std::min(LINES, Screen::rows); }

    /// How long a wait may last while a key's escape sequence is still arriving; -1: for ever.
    int sequence_time_left() {
        const auto wait = decoder_.wait();
        if (!wait) {
            sequence_deadline_.reset();
            return -1;
        }
        if (!sequence_deadline_) sequence_deadline_ = Clock::now() + *wait;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*sequence_deadline_ - Clock::now());
        return static_cast<int>(std::max<long long>(left.count(), 0));
    }

    Cell& shown(int row, int column) { return shown_[(row - 1) * Screen::columns + (column - 1)]; }

    wchar_t glyph(std::uint8_t byte) const {
        if (utf8_) {
            const auto code_point = static_cast<wchar_t>(cp437::to_unicode(byte));
            if (wcwidth(code_point) == 1) return code_point; // one cell, or the rows shift
        }
        return static_cast<wchar_t>(static_cast<unsigned char>(cp437::to_ascii(byte)));
    }

    /// A glyph as the bytes the terminal takes in this locale.
    static std::string multibyte(wchar_t glyph) {
        char bytes[MB_LEN_MAX];
        std::mbstate_t state{};
        const std::size_t n = std::wcrtomb(bytes, glyph, &state);
        if (n == static_cast<std::size_t>(-1)) return "?";
        return std::string(bytes, n);
    }

    cchar_t to_cchar(Cell cell) {
        const wchar_t text[2] = {glyphs_[cell.ch], L'\0'};
        const Style style = style_of(cell.attribute);
        cchar_t out{};
        setcchar(&out, text, style.attributes, style.pair, nullptr);
        return out;
    }

    Style style_of(std::uint8_t attribute) {
        const auto [foreground, background] = colours_of(attribute); // bit 7 (blink) is not shown
        const bool bright = foreground >= 8;
        if (sixteen_colours_ && attribute == normal_attribute_) return {A_NORMAL, 0};
        if (colours_) {
            if (const short pair = pair_of(foreground, background))
                return {bright && !sixteen_colours_ ? A_BOLD : A_NORMAL, pair};
        }
        return {(background != 0 ? A_REVERSE : A_NORMAL) | (bright ? A_BOLD : A_NORMAL), 0};
    }

    /// The curses colour of a PC colour 0-15.
    static short curses_colour(int pc) {
        // Curses numbers its eight colours as ANSI does (COLOR_RED is 1).
        return static_cast<short>(pc_to_ansi[pc & 0x07] + (pc >= 8 ? 8 : 0));
    }

    /// The colour pair for a PC foreground and background, made when first used; 0 when none is left.
    short pair_of(int foreground, int background) {
        // Without 16 colours a bright foreground is its base colour in bold, so it shares the pair.
        if (!sixteen_colours_) foreground &= 0x07;
        short& pair = pairs_[background * 16 + foreground];
        if (pair == 0 && next_pair_ < COLOR_PAIRS) {
            if (init_pair(next_pair_, curses_colour(foreground), curses_colour(background)) == OK)
                pair = next_pair_++;
        }
        return pair;
    }

    /// Copies into curses, in runs, the cells that differ from the ones shown; all of
    /// them when curses does not hold what was shown. A row below the window is
    /// only kept (row 25 of a 24-row window, blank or the notice would stand).
    template <typename CellAt> void copy_changes(CellAt cell_at) {
        std::vector<cchar_t> run;
        for (int row = rows_shown() + 1; row <= Screen::rows; ++row)
            for (int column = 1; column <= Screen::columns; ++column) shown(row, column) = cell_at(row, column);
        for (int row = 1; row <= rows_shown(); ++row) {
            for (int column = 1; column <= Screen::columns;) {
                const int first = column;
                run.clear();
                for (; column <= Screen::columns; ++column) {
                    const Cell cell = cell_at(row, column);
                    if (in_curses_ && cell == shown(row, column)) break;
                    shown(row, column) = cell;
                    run.push_back(to_cchar(cell));
                }
                if (run.empty()) ++column;
                else mvwadd_wchnstr(stdscr, row - 1, first - 1, run.data(), static_cast<int>(run.size()));
            }
        }
        in_curses_ = true;
    }

    void update() {
        notice_shown_ = false;
        wmove(stdscr, std::min(cursor_row_, rows_shown()) - 1, cursor_column_ - 1);
        wnoutrefresh(stdscr);
        doupdate();
    }

    /// The notice, word-wrapped into the window, instead of the screen.
    void draw_notice() {
        notice_shown_ = true;
        werase(stdscr);
        std::vector<std::string> lines(1);
        const std::string notice = too_small_notice(std::max(rows_needed(), Screen::rows - 1));
        std::string_view rest = notice;
        while (!rest.empty()) {
            const std::size_t blank = rest.find(' ');
            std::string_view word = rest.substr(0, blank);
            rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
            if (!lines.back().empty() && lines.back().size() + 1 + word.size() > static_cast<std::size_t>(COLS))
                lines.emplace_back();
            if (!lines.back().empty()) lines.back() += ' ';
            lines.back() += word;
        }
        int row = 0;
        for (; row < static_cast<int>(lines.size()) && row < LINES; ++row)
            mvwaddnstr(stdscr, row, 0, lines[row].c_str(), COLS);
        wmove(stdscr, std::min(row, LINES - 1), 0);
        in_curses_ = false;
        wnoutrefresh(stdscr);
        doupdate();
    }

    /// On a new window size: the notice, or everything again once the window is large enough.
    void resized() {
        if (rows_needed() > 0) {
            draw_notice();
            return;
        }
        clearok(curscr, TRUE);
        in_curses_ = false;
        copy_changes([this](int row, int column) { return shown(row, column); });
        update();
    }

    /// The next decoded key, feeding the decoder what curses has queued; nothing
    /// when no key is complete. A resize is no key.
    std::optional<Key> fetch() {
        if (session_.ended()) return std::nullopt;
        for (;;) {
            if (auto key = decoder_.next()) return key;
            wint_t code = 0;
            const int kind = wget_wch(stdscr, &code);
            if (kind == ERR) return std::nullopt;
            if (kind == KEY_CODE_YES) {
                if (code == KEY_RESIZE) resized();
                continue; // keypad mode is off: no other key codes come
            }
            decoder_.feed(static_cast<char32_t>(code));
            sequence_deadline_.reset(); // each code point of a sequence gets the whole wait again
        }
    }

    CursesSession session_; // first in, last out: curses outlives everything below
    const Screen* screen_ = nullptr;
    bool utf8_;
    bool colours_;
    bool alternate_screen_;
    bool sixteen_colours_ = false;
    int normal_attribute_ = -1; // the attribute that is curses' pair 0; none before the first show
    std::array<wchar_t, 256> glyphs_{};
    std::array<short, 8 * 16> pairs_{};
    short next_pair_ = 1;
    std::array<Cell, Screen::rows * Screen::columns> shown_{};
    bool in_curses_ = false; // curses holds shown_, so only changes need copying
    int cursor_row_ = 1;
    int cursor_column_ = 1;
    bool gone_ = false;      // the terminal hung up
    bool notice_shown_ = false; // the window is too small: the notice stands instead of the screen
    KeyDecoder decoder_;
    std::optional<Clock::time_point> sequence_deadline_; // when the escape sequence begun is given up
};

} // namespace

std::unique_ptr<Terminal> make_curses_terminal() { return std::make_unique<CursesTerminal>(); }

} // namespace velmora::console
