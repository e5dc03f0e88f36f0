#include "console/console.hpp"
#include "console/terminal.hpp"
#include "traffic/driver.hpp"

int main() {
    velmora::Console console(velmora::make_terminal(), velmora::system_today, ".");
    return console.run(velmora::traffic::run);
}
