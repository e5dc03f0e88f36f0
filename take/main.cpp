// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-take: takes the NTS traffic for a station's ZIP codes off a packet
// BBS into received.out, each message kept on the disk before it is killed.
// This file is only the entry point: the command line, then the driver.
#include "send/settings.hpp"
#include "system/arguments.hpp"
#include "system/process.hpp"
#include "system/run_error.hpp"
#include "take/command_line.hpp"
#include "take/delivery_copy.hpp"
#include "take/taker.hpp"

#include <csignal>
#include <iostream>

namespace exit_status = velmora::take::exit_status;

int main(int argc, char** argv) {
    velmora::system::prepare_process();
    std::signal(SIGPIPE, SIG_IGN);
    velmora::take::Options options;
    try {
        options = velmora::take::parse(argc, argv, velmora::send::process_environment());
    } catch (const velmora::system::UsageError& error) {
        return velmora::system::report_usage_error("velmora-take", error);
    }
    if (options.help) return velmora::system::put_answer("velmora-take", "help text", velmora::take::usage_text);
    if (options.version)
        return velmora::system::put_answer("velmora-take", "version",
                                           velmora::system::version_text("velmora-take", VELMORA_VERSION));
    try {
        if (options.show) return velmora::take::show(".", options.show_number, std::cout, std::cerr);
        return velmora::take::take_all(options, ".", std::cout, std::cerr);
    } catch (const velmora::system::RunError& error) {
        std::cerr << "velmora-take: " << error.what() << "\n";
        return exit_status::file_error;
    }
}
