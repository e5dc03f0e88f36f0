// SPDX-License-Identifier: GPL-3.0-or-later
// The questions asked of terminfo, the first of them before curses starts. A file of its own:
// <term.h> defines a macro for every capability name (columns, lines, ...).
#include "console/terminal_common.hpp"

#include <curses.h>
#include <term.h>

#include <cstdio>

namespace velmora::console {

bool terminal_can_position_cursor() {
    int error = 0;
    if (setupterm(nullptr, fileno(stdout), &error) != OK) return false;
    const bool can = has_string_capability("cup");
    del_curterm(cur_term);
    return can;
}

bool has_string_capability(const char* name) {
    const char* value = tigetstr(name);
    return value != nullptr && value != reinterpret_cast<char*>(-1) && *value != '\0';
}

} // namespace velmora::console
