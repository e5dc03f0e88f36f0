// SPDX-License-Identifier: GPL-3.0-or-later
// The one question asked of terminfo before curses starts. A file of its own:
// <term.h> defines a macro for every capability name (columns, lines, ...).
#include "console/terminal_common.hpp"

#include <curses.h>
#include <term.h>

#include <cstdio>

namespace velmora::console {

bool terminal_can_position_cursor() {
    int error = 0;
    if (setupterm(nullptr, fileno(stdout), &error) != OK) return false;
    const char* cup = tigetstr("cup");
    const bool can = cup != nullptr && cup != reinterpret_cast<char*>(-1) && *cup != '\0';
    del_curterm(cur_term);
    return can;
}

} // namespace velmora::console
