// SPDX-License-Identifier: GPL-3.0-or-later
// How a printed or written item ends; shared by the Screen and the file channels.
#pragma once

namespace velmora::system {

/// Where the cursor (or the file) goes after an item.
enum class Ending { line_end, stay, next_zone };

} // namespace velmora::system
