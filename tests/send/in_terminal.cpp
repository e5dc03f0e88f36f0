// SPDX-License-Identifier: GPL-3.0-or-later
// forkpty, with the start reported as every program a test starts is: a child
// that cannot become the program says which step failed and why.
#include "in_terminal.hpp"

#include "support/child_start.hpp"

#include <pty.h>
#include <unistd.h>

namespace velmora::testing {

InTerminal start_in_terminal(const std::filesystem::path& folder, const std::vector<std::string>& command) {
    // Everything the child needs is made before the fork: a test's BBS thread may hold the allocator's lock.
    const std::string where = folder.string();
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    StartReport report;
    InTerminal started;
    started.pid = ::forkpty(&started.terminal, nullptr, nullptr, nullptr);
    if (started.pid == 0) {
        if (::chdir(where.c_str()) != 0) report.fail(StartStep::folder, 120);
        ::execv(argv[0], argv.data());
        report.fail(StartStep::exec, 121);
    }
    if (started.pid > 0) report.expect_started(started.pid, command.front());
    return started;
}

} // namespace velmora::testing
