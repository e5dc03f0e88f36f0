// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line conventions every program of the package keeps alike: long
// options only ("--name value" or "--name=value"), "--" ending the options, one
// shape for a usage error, the GNU --version text, and one exit status when
// --help or --version cannot be written.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::system {

inline constexpr int exit_usage = 64;         // sysexits' EX_USAGE
inline constexpr int exit_output_failed = 74; // EX_IOERR: --help or --version could not be written

/// A command line the program cannot run; `what` is the sentence after "PROGRAM: ".
struct UsageError {
    std::string what;
};

struct OptionSpec {
    std::string_view name; // with its dashes: "--call"
    bool takes_value = false;
};

/// An option with its value (empty for a flag), or an operand (`option` empty).
struct Argument {
    std::string option;
    std::string value;

    bool is_operand() const { return option.empty(); }
};

/// argv[1..argc-1] as options and operands. Before "--" anything that begins with
/// '-' is an option; there are no one-letter options, so "-h" is unknown, not an
/// operand. Throws UsageError for an unknown option, a missing value, or a value
/// given to a flag.
std::vector<Argument> read_arguments(int argc, const char* const* argv, std::span<const OptionSpec> options);

/// The GNU form: "PROGRAM (velmora) VERSION" (just "velmora VERSION" for the
/// composer), then the copyright and licence lines.
std::string version_text(std::string_view program, std::string_view version);

/// Writes `text` (what --help or --version asked for, `what` naming it) to standard
/// output. Returns 0, or exit_output_failed after saying why on standard error.
int put_answer(std::string_view program, std::string_view what, std::string_view text);

/// "PROGRAM: WHAT" and "Try 'PROGRAM --help'." on standard error; returns exit_usage.
int report_usage_error(std::string_view program, const UsageError& error);

} // namespace velmora::system
