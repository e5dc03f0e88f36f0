// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-send: hands the blocks of traffic.out in the current folder to a
// packet BBS, one dialogue per message, and keeps the books (sent.out) so
// that each message reaches the BBS once. This file is only the entry point:
// the command line, then the sender's driver, each failure its exit status.
#include "send/command_line.hpp"
#include "send/folder_files.hpp"
#include "send/sender.hpp"
#include "send/settings.hpp"
#include "system/arguments.hpp"
#include "system/process.hpp"
#include "system/run_error.hpp"

#include <csignal>
#include <iostream>

namespace exit_status = velmora::send::exit_status;

int main(int argc, char** argv) {
    // As for velmora: descriptors 0 to 2 open before any file is, and a write past the
    // file size limit fails (and is cut back) instead of killing the run mid-copy.
    velmora::system::prepare_process();
    std::signal(SIGPIPE, SIG_IGN);
    velmora::send::Options options;
    try {
        options = velmora::send::parse(argc, argv, velmora::send::process_environment());
    } catch (const velmora::system::UsageError& error) {
        return velmora::system::report_usage_error("velmora-send", error);
    }
    if (options.help) return velmora::system::put_answer("velmora-send", "help text", velmora::send::usage_text);
    if (options.version)
        return velmora::system::put_answer("velmora-send", "version",
                                           velmora::system::version_text("velmora-send", VELMORA_VERSION));
    if (options.dry_run)
        for (const std::string& line : velmora::send::describe(options.settings))
            std::cout << "A run would use " << line << ".\n";
    try {
        return options.dry_run ? velmora::send::dry_run(".", std::cout)
                               : velmora::send::send_all(options, ".", std::cout, std::cerr);
    } catch (const velmora::system::RunError& error) {
        std::cerr << "velmora-send: " << error.what() << "\n";
        return exit_status::file_error;
    } catch (const velmora::send::RefusedFile& refused) {
        std::cerr << "velmora-send: " << refused.what() << "; nothing was sent\n";
        return exit_status::file_error;
    }
}
