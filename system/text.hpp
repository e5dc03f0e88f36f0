// SPDX-License-Identifier: GPL-3.0-or-later
// Byte rules for text both programs handle: what counts as a control byte.
#pragma once

#include <cstdint>

namespace velmora::system {

/// A control byte (below 0x20, or 0x7F): what no answer stores and no block may
/// hold, since a packet BBS ends a line at LF and a message at Ctrl-Z.
constexpr bool is_control(std::uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

} // namespace velmora::system
