// SPDX-License-Identifier: GPL-3.0-or-later
// What a fuzz target asserts beyond not crashing.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace velmora::fuzz {

/// Stops the run with what failed; libFuzzer keeps the input that did it.
inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fails: %s\n", what);
    std::abort();
}

} // namespace velmora::fuzz
