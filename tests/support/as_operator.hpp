// SPDX-License-Identifier: GPL-3.0-or-later
// Running part of a test as an operator would run the program. Root may write
// any file, so as root the part runs as nobody, in a folder handed to nobody,
// and a test of a refused write checks what an operator really meets.
#pragma once

#include <filesystem>
#include <functional>

namespace velmora::testing {

/// Exit codes of as_operator's own: nobody is missing or cannot be become,
/// nobody cannot write in the folder (set TMPDIR to one it can reach), `body` threw.
inline constexpr int cannot_become_nobody = 90;
inline constexpr int folder_not_writable = 91;
inline constexpr int body_threw = 92;

/// Runs `body` in a child process (ended after 20 seconds at the latest), as
/// nobody when the test runs as root, the folder and its entries handed to
/// nobody first. Returns `body`'s result, one of the codes above, or -1 when the
/// child did not exit normally.
int as_operator(const std::filesystem::path& folder, const std::function<int()>& body);

} // namespace velmora::testing
