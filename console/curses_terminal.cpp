// The Terminal on a tty, over ncursesw. The last shown Screen is kept; show()
// copies only the cells that changed into curses, and curses sends only the
// difference. Rows and columns of the Screen count from 1, curses' from 0.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS
#include <curses.h>

#include "console/cp437.hpp"
#include "console/signals.hpp"
#include "console/terminal.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velmora {
namespace {

constexpr std::string_view too_small_notice =
    "Velmora needs a window of 80 columns by 25 rows - please enlarge it";

/// Curses mode for as long as it lives: ends it on every way out, exceptions included.
class CursesSession {
public:
    CursesSession() {
        std::setlocale(LC_ALL, "");
        std::setlocale(LC_NUMERIC, "C"); // numbers keep the C form whatever the locale
        screen_.reset(newterm(nullptr, stdout, stdin));
        if (!screen_) throw std::runtime_error("curses cannot drive this terminal");
        raw(); // Ctrl-C, Ctrl-Z and Ctrl-S arrive as plain bytes
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        nodelay(stdscr, TRUE);
        idlok(stdscr, TRUE); // a scrolled window costs a scroll, not a repaint
        set_escdelay(100);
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
        : utf8_(std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0),
          colours_(has_colors()),
          alternate_screen_(has_alternate_screen()) {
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

    void show(const Screen& screen) override {
        if (session_.ended()) return;
        cursor_row_ = screen.cursor_row();
        cursor_column_ = std::min(screen.cursor_column(), Screen::columns);
        if (too_small()) {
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
            assume_default_colors(curses_colour(normal_attribute_ & 0x0F),
                                  curses_colour((normal_attribute_ >> 4) & 0x07));
            in_curses_ = false; // the cells move between pair 0 and their own pairs
        }
        copy_changes([&screen](int row, int column) { return screen.cell(row, column); });
        update();
    }

    Key wait_key() override {
        if (session_.ended()) return {Key::Kind::end_of_input};
        for (;;) {
            if (auto key = signals::take()) return *key;
            if (gone_) return {Key::Kind::hangup};
            if (auto key = fetch()) return *key;
            const short events = signals::wait_readable(input_fd);
            // A terminal that hung up reads as "ready" with nothing to read, for ever.
            if ((events & (POLLHUP | POLLERR | POLLNVAL)) || ((events & POLLIN) && nothing_queued()))
                gone_ = true;
        }
    }

    std::optional<Key> poll_key() override {
        if (auto key = signals::take()) return key;
        if (gone_) return Key{Key::Kind::hangup};
        return fetch();
    }

    void bell() override {
        if (!session_.ended()) beep(); // beep() sends its output at once
    }
    bool interactive() const override { return true; }
    void discard_typeahead() override {
        if (!session_.ended()) flushinp();
    }

    void finish(const Screen& screen) override {
        if (session_.ended()) return;
        show(screen);
        session_.end();
        // endwin() went back from the alternate screen, taking the last screen with it.
        if (alternate_screen_) {
            std::fflush(stdout);
            signals::write_all(fileno(stdout), plain_lines());
        }
    }

private:
    static constexpr int input_fd = 0;

    static bool has_alternate_screen() {
        const char* enter = tigetstr("smcup");
        return enter != nullptr && enter != reinterpret_cast<char*>(-1) && *enter != '\0';
    }

    static bool nothing_queued() {
        int queued = 0;
        return ioctl(input_fd, FIONREAD, &queued) == 0 && queued == 0;
    }

    static bool too_small() { return LINES < Screen::rows || COLS < Screen::columns; }

    Cell& shown(int row, int column) { return shown_[(row - 1) * Screen::columns + (column - 1)]; }

    wchar_t glyph(std::uint8_t byte) const {
        if (utf8_) {
            const auto code_point = static_cast<wchar_t>(cp437::to_unicode(byte));
            if (wcwidth(code_point) == 1) return code_point; // one cell, or the rows shift
        }
        return static_cast<wchar_t>(static_cast<unsigned char>(cp437::to_ascii(byte)));
    }

    cchar_t to_cchar(Cell cell) {
        const wchar_t text[2] = {glyphs_[cell.ch], L'\0'};
        const Style style = style_of(cell.attribute);
        cchar_t out{};
        setcchar(&out, text, style.attributes, style.pair, nullptr);
        return out;
    }

    Style style_of(std::uint8_t attribute) {
        const int foreground = attribute & 0x0F;
        const int background = (attribute >> 4) & 0x07; // bit 7 (blink) is not shown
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
        static constexpr std::array<short, 8> pc_to_curses = {
            COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN, COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
        return static_cast<short>(pc_to_curses[pc & 0x07] + (pc >= 8 ? 8 : 0));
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
    /// them when curses does not hold what was shown.
    template <typename CellAt> void copy_changes(CellAt cell_at) {
        std::vector<cchar_t> run;
        for (int row = 1; row <= Screen::rows; ++row) {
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
        wmove(stdscr, cursor_row_ - 1, cursor_column_ - 1);
        wnoutrefresh(stdscr);
        doupdate();
    }

    /// The notice, word-wrapped into the window, instead of the screen.
    void draw_notice() {
        werase(stdscr);
        std::vector<std::string> lines(1);
        std::string_view rest = too_small_notice;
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
        if (too_small()) {
            draw_notice();
            return;
        }
        clearok(curscr, TRUE);
        in_curses_ = false;
        copy_changes([this](int row, int column) { return shown(row, column); });
        update();
    }

    /// One get_wch, translated; nothing when no key is queued. A resize is no key.
    std::optional<Key> fetch() {
        if (session_.ended()) return std::nullopt;
        for (;;) {
            wint_t code = 0;
            const int kind = wget_wch(stdscr, &code);
            if (kind == ERR) return std::nullopt;
            if (kind == KEY_CODE_YES && code == KEY_RESIZE) {
                resized();
                continue;
            }
            return kind == KEY_CODE_YES ? function_key(code) : character_key(code);
        }
    }

    static Key function_key(wint_t code) {
        switch (code) {
        case KEY_ENTER: return {Key::Kind::enter};
        case KEY_BACKSPACE: return {Key::Kind::backspace};
        case KEY_LEFT: return {Key::Kind::left};
        case KEY_RIGHT: return {Key::Kind::right};
        case KEY_HOME: return {Key::Kind::home};
        case KEY_END: return {Key::Kind::end};
        case KEY_DC: return {Key::Kind::erase_right};
        default: return {Key::Kind::other};
        }
    }

    static Key character_key(wint_t code) {
        switch (code) {
        case 3: return {Key::Kind::interrupt};
        case 13:
        case 10: return {Key::Kind::enter};
        case 8:
        case 127: return {Key::Kind::backspace};
        case 27: return {Key::Kind::escape};
        default: break;
        }
        if (code < 0x20) return Key::character(static_cast<std::uint8_t>(code));
        if (auto byte = cp437::from_unicode(static_cast<char32_t>(code))) return Key::character(*byte);
        beep(); // a character code page 437 lacks
        return {Key::Kind::other};
    }

    /// The screen as lines of text with SGR colours, for after curses has ended.
    std::string plain_lines() const {
        static constexpr std::array<int, 8> pc_to_ansi = {0, 4, 2, 6, 1, 5, 3, 7};
        std::vector<std::string> lines;
        std::size_t kept = 0; // lines up to the last one with text
        for (int row = 0; row < Screen::rows; ++row) {
            const Cell* cells = &shown_[row * Screen::columns];
            int end = Screen::columns;
            while (end > 0 && glyphs_[cells[end - 1].ch] == L' ') --end;
            std::string line;
            int attribute = -1;
            for (int column = 0; column < end; ++column) {
                if (colours_ && cells[column].attribute != attribute) {
                    attribute = cells[column].attribute;
                    const int foreground = attribute & 0x0F;
                    const int background = (attribute >> 4) & 0x07;
                    line += "\x1b[0;";
                    if (foreground >= 8 && !sixteen_colours_) line += "1;";
                    line += std::to_string((foreground >= 8 && sixteen_colours_ ? 90 : 30) + pc_to_ansi[foreground & 7]);
                    line += ';' + std::to_string(40 + pc_to_ansi[background]) + 'm';
                }
                char bytes[MB_LEN_MAX];
                std::mbstate_t state{};
                const std::size_t n = std::wcrtomb(bytes, glyphs_[cells[column].ch], &state);
                if (n != static_cast<std::size_t>(-1)) line.append(bytes, n);
                else line += '?';
            }
            if (attribute >= 0) line += "\x1b[0m";
            if (end > 0) kept = lines.size() + 1;
            lines.push_back(std::move(line));
        }
        std::string out;
        for (std::size_t i = 0; i < kept; ++i) out += lines[i] + '\n';
        return out;
    }

    CursesSession session_; // first in, last out: curses outlives everything below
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
};

} // namespace

std::unique_ptr<Terminal> make_curses_terminal() { return std::make_unique<CursesTerminal>(); }

} // namespace velmora
