// Picks the Terminal for this process: curses on a terminal, a plain stream otherwise.
#include "console/terminal.hpp"

#include <clocale>
#include <stdexcept>

#include <unistd.h>

namespace velmora {

std::unique_ptr<Terminal> make_terminal() {
    if (isatty(0) && isatty(1)) {
        try {
            return make_curses_terminal();
        } catch (const std::runtime_error&) {
            // A terminal that curses does not know (TERM unset or unknown) still works as a stream.
        }
    }
    // The glyphs follow the locale's character set; numbers keep the C form.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    return make_stream_terminal(0, 1);
}

} // namespace velmora
