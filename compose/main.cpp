// SPDX-License-Identifier: GPL-3.0-or-later
// velmora: puts the process in order, builds the Console on the terminal it has and
// runs the program driver in the current folder. The only arguments are --help and
// --version, answered before anything is opened: no terminal, no file.
#include "compose/driver.hpp"
#include "console/console.hpp"
#include "console/terminal.hpp"
#include "system/arguments.hpp"
#include "system/process.hpp"

#include <array>
#include <cstdio>
#include <string_view>

namespace {

constexpr std::string_view usage_text =
    "Usage: velmora\n"
    "       velmora --help | --version\n"
    "Composes NTS radiograms one prompt at a time and appends each one, as a whole\n"
    "message for a packet BBS, to traffic.out in the current folder.\n"
    "\n"
    "Run it in the station's folder. It must hold num.dat, the number of the next\n"
    "message; make it once with:  printf ' 1 \\r\\n' > num.dat\n"
    "velmora keeps LAST.MSG (the last text, to copy) and velmora.lock there too.\n"
    "Hand traffic.out to the BBS with velmora-send, or upload it by hand.\n"
    "\n"
    "Exit status:\n"
    "  0   every message begun was saved to traffic.out (a normal end, or an end\n"
    "      before the next message was begun), or a person broke off with Ctrl-C\n"
    "  1   an error screen; every message begun was saved, or none was begun\n"
    "  2   a message was begun and not saved: an error, the end of redirected\n"
    "      input, SIGTERM or SIGHUP came before its block was written\n"
    "  64  a usage error: an argument other than --help or --version\n"
    "  74  this text (or --version) could not be written\n"
    "More in velmora(1) and velmora-send(1).\n";

constexpr std::array<velmora::system::OptionSpec, 2> options{{{"--help"}, {"--version"}}};

/// What the command line asks for. Throws UsageError.
velmora::system::Argument asked(int argc, char** argv) {
    using velmora::system::UsageError;
    const auto arguments = velmora::system::read_arguments(argc, argv, options);
    for (const auto& argument : arguments)
        if (argument.is_operand()) throw UsageError{"unexpected argument \"" + argument.value + "\""};
    for (const auto& argument : arguments)
        if (argument.option != arguments[0].option) throw UsageError{"give --help or --version, not both"};
    return arguments.empty() ? velmora::system::Argument{} : arguments[0];
}

} // namespace

int main(int argc, char** argv) {
    velmora::system::Argument argument;
    try {
        argument = asked(argc, argv);
    } catch (const velmora::system::UsageError& error) {
        return velmora::system::report_usage_error("velmora", error);
    }
    if (argument.option == "--help") return velmora::system::put_answer("velmora", "help text", usage_text);
    if (argument.option == "--version")
        return velmora::system::put_answer("velmora", "version",
                                           velmora::system::version_text("velmora", VELMORA_VERSION));

    velmora::system::prepare_process();
    velmora::console::Console console(velmora::console::make_terminal(), velmora::console::system_today, ".");
    const int code = console.run(velmora::compose::run);
    // The screen is handed back by now, so the line stays below it.
    const std::string hint = velmora::compose::closing_hint(console, code);
    if (!hint.empty()) std::fprintf(stderr, "%s\n", hint.c_str());
    return code;
}
