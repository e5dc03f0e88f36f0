// SPDX-License-Identifier: GPL-3.0-or-later
// One run of a real program of the package: in a folder, with an environment of
// the test's own (nothing of the caller's, so no settings file of the machine's
// can creep in), no controlling terminal, standard input from a file or
// /dev/null, standard output and error kept apart.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velmora::testing {

struct ProgramRun {
    int status = -1; // the exit status, or 128 + the signal
    std::string out;
    std::string err;
};

struct RunSetting {
    std::map<std::string, std::string> environment{}; // the whole environment; PATH is added
    std::string input{};                             // standard input's bytes
    std::filesystem::path output{};                  // standard output to this file (/dev/full) instead of kept
    bool closed_pipe = false;                        // standard output a pipe nobody reads
};

ProgramRun run_program(const std::string& binary, const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments, const RunSetting& setting = {});

} // namespace velmora::testing
