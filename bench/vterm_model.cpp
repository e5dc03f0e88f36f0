// SPDX-License-Identifier: GPL-3.0-or-later
// libvterm as the benchmark's model of the terminal, driven over a pipe by
// run.py: "feed N" and N bytes of the program's output, or "snapshot", which
// answers with one line of JSON: the rows, each a list of cells as a person sees
// them (a blank only by its background). Rows and columns count from 0.
#include <vterm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Keeps one libvterm terminal alive for the whole run, so a snapshot shows the sum of every feed
// before it. The main loop reads a command line, then either passes the raw bytes that follow it
// to the terminal or walks the screen cell by cell and prints the result. A feed gets no reply; a
// snapshot is flushed at once.
struct Free {
    void operator()(VTerm* vt) const { vterm_free(vt); }
};

// The default flags are tested first because a default colour also carries an indexed or RGB type.
// Defaults come out as 7 on 0, the same as those palette entries.
std::string colour(const VTermColor& c, bool foreground) {
    if (foreground && VTERM_COLOR_IS_DEFAULT_FG(&c)) return "7";
    if (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&c)) return "0";
    if (VTERM_COLOR_IS_INDEXED(&c)) return std::to_string(c.indexed.idx);
    return "[\"rgb\"," + std::to_string(c.rgb.red) + "," + std::to_string(c.rgb.green) + "," +
           std::to_string(c.rgb.blue) + "]";
}

std::string json_char(uint32_t c) {
    if (c == 0) c = ' ';
    if (c == '"' || c == '\\') return std::string("\"\\") + static_cast<char>(c) + "\"";
    if (c < 0x20) {
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "\"\\u%04x\"", c);
        return escaped;
    }
    std::string out = "\"";
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Three bytes carry 4, 6 and 6 bits: U+2592 becomes E2 96 92.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out + "\"";
}

std::string snapshot(VTermScreen* screen, int rows, int columns) {
    std::string out = "[";
    for (int row = 0; row < rows; ++row) {
        out += row ? ",[" : "[";
        for (int column = 0; column < columns; ++column) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
            std::string fg = colour(cell.fg, true), bg = colour(cell.bg, false);
            // Reverse video is resolved here, so a reversed blank in default colours is reported
            // with background 7.
            if (cell.attrs.reverse) std::swap(fg, bg);
            // libvterm marks the second column of a wide character with -1; it is reported as a
            // blank.
            const uint32_t ch = cell.chars[0] == static_cast<uint32_t>(-1) ? ' ' : cell.chars[0];
            if (column) out += ',';
            // An underlined blank keeps the long form, since its line is visible.
            if ((ch == 0 || ch == ' ') && !cell.attrs.underline) {
                out += "[\" \"," + bg + "]";
            } else {
                out += "[" + json_char(ch) + "," + fg + "," + bg + "," + (cell.attrs.bold ? "true" : "false") +
                       "," + (cell.attrs.underline ? "true" : "false") + "," +
                       (cell.attrs.blink ? "true" : "false") + "]";
            }
        }
        out += "]";
    }
    return out + "]\n";
}

} // namespace

int main(int argc, char** argv) {
    // Both sizes must be given; a single argument is ignored and leaves 25 by 80.
    const int rows = argc > 2 ? std::atoi(argv[1]) : 25;
    const int columns = argc > 2 ? std::atoi(argv[2]) : 80;
    std::unique_ptr<VTerm, Free> vt(vterm_new(rows, columns));
    vterm_set_utf8(vt.get(), 1);
    VTermScreen* screen = vterm_obtain_screen(vt.get());
    // Without this, libvterm ignores a program's switch to the alternate screen.
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);

    char line[64];
    std::vector<char> bytes;
    while (std::fgets(line, sizeof line, stdin)) {
        if (std::strncmp(line, "feed ", 5) == 0) {
            bytes.resize(std::strtoul(line + 5, nullptr, 10));
            // fgets has consumed the newline, so the N bytes start here and may themselves hold
            // newlines. A short read ends the run with status 1.
            if (std::fread(bytes.data(), 1, bytes.size(), stdin) != bytes.size()) return 1;
            vterm_input_write(vt.get(), bytes.data(), bytes.size());
        } else if (std::strncmp(line, "snapshot", 8) == 0) {
            std::fputs(snapshot(screen, rows, columns).c_str(), stdout);
            // Stdout is a pipe and so fully buffered; without the flush the reader would wait for
            // its answer.
            std::fflush(stdout);
        }
    }
    return 0;
}
