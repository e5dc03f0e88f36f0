// SPDX-License-Identifier: GPL-3.0-or-later
// The program driver: start screen, station questions, the message loop and the
// farewell screen.
#pragma once

#include "console/console.hpp"

#include <string>

namespace velmora::compose {

/// The whole run, on `console`.
void run(console::Console& console);

/// What to tell the operator after a run that ended with `exit_code`, once the
/// screen is handed back: how to make num.dat when the run could not start
/// without it; empty otherwise.
std::string closing_hint(const console::Console& console, int exit_code);

} // namespace velmora::compose
