// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a command line by the package's conventions, and the texts every
// program answers with.
#include "system/arguments.hpp"

#include "system/file_io.hpp"

#include <algorithm>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace velmora::system {

// One pass over argv turns its words into Argument records, in order and with repeats kept; a
// UsageError thrown on the way drops what was gathered. report_usage_error turns that error into a
// message and an exit status. It and put_answer build each message whole before handing it to
// write_all, and return the status to the caller instead of exiting.
std::vector<Argument> read_arguments(int argc, const char* const* argv, std::span<const OptionSpec> options) {
    std::vector<Argument> arguments;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view text = argv[i];
        if (options_ended || !text.starts_with('-') || text == "-") {
            arguments.push_back({"", std::string(text)});
            continue;
        }
        if (text == "--") {
            // The first "--" is not stored; a second one comes out as an operand.
            options_ended = true;
            continue;
        }
        // Only the first '=' splits: "--via=a=b" gives "--via" and "a=b". Without one, npos makes
        // substr keep the whole word.
        const std::size_t equals = text.find('=');
        const std::string_view name = text.substr(0, equals);
        const auto known = std::find_if(options.begin(), options.end(),
                                       [&](const OptionSpec& option) { return option.name == name; });
        // This test must come before known is dereferenced below.
        if (!text.starts_with("--") || known == options.end())
            throw UsageError{"unknown option " + std::string(name)};
        Argument argument{std::string(name), ""};
        // "--name=" counts as a given, empty value and does not take the next word.
        if (equals != std::string_view::npos) {
            if (!known->takes_value) throw UsageError{argument.option + " takes no value"};
            argument.value = std::string(text.substr(equals + 1));
        } else if (known->takes_value) {
            if (i + 1 >= argc) throw UsageError{argument.option + " needs a value"};
            // The next word is taken whatever it looks like, so in "--call --" the "--" is the
            // value and options go on.
            argument.value = argv[++i];
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string version_text(std::string_view program, std::string_view version) {
    std::string text(program);
    if (program != "velmora") text += " (velmora)";
    text += " ";
    text += version;
    text += "\n"
            "Copyright (C) 2026 Velmora maintainers\n"
            "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n";
    return text;
}

int put_answer(std::string_view program, std::string_view what, std::string_view text) {
    // A closed pipe is told like a full disk, not ended silently by the signal.
    std::signal(SIGPIPE, SIG_IGN);
    const int error = write_all(STDOUT_FILENO, text);
    if (error == 0) return 0;
    std::string message(program);
    message += ": cannot write the ";
    message += what;
    message += ": ";
    message += std::strerror(error);
    message += "\n";
    (void)write_all(STDERR_FILENO, message);
    return exit_output_failed;
}

int report_usage_error(std::string_view program, const UsageError& error) {
    std::string message(program);
    message += ": " + error.what + "\nTry '";
    message += program;
    message += " --help'.\n";
    (void)write_all(STDERR_FILENO, message);
    // The status stays the same even when standard error could not be written.
    return exit_usage;
}

} // namespace velmora::system
