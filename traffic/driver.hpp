// SPDX-License-Identifier: GPL-3.0-or-later
// The program driver: start screen, station questions, the message loop and the
// farewell screen.
#pragma once

#include "console/console.hpp"

namespace velmora::traffic {

/// The whole run, on `console`.
void run(console::Console& console);

} // namespace velmora::traffic
