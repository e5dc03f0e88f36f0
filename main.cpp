// SPDX-License-Identifier: GPL-3.0-or-later
// velmora: puts the process in order, builds the Console on the terminal it has and
// runs the program driver in the current folder. It takes no arguments.
#include "console/console.hpp"
#include "system/process.hpp"
#include "console/terminal.hpp"
#include "traffic/driver.hpp"

int main() {
    velmora::system::prepare_process();
    velmora::console::Console console(velmora::console::make_terminal(), velmora::console::system_today, ".");
    return console.run(velmora::traffic::run);
}
