// SPDX-License-Identifier: GPL-3.0-or-later
// Picks the Terminal for this process: curses on a terminal, a plain stream otherwise.
#include "console/terminal.hpp"

#include "console/terminal_common.hpp"

#include <stdexcept>

#include <unistd.h>

namespace velmora::console {

std::unique_ptr<Terminal> make_terminal() {
    if (isatty(0) && isatty(1)) {
        try {
            return make_curses_terminal();
        } catch (const std::runtime_error&) {
            // A terminal that curses does not know (TERM unset or unknown) or that
            // cannot position the cursor (TERM=dumb) still works as a stream.
        }
    }
    use_terminal_locale();
    return make_stream_terminal(0, 1);
}

} // namespace velmora::console
