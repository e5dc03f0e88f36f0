// SPDX-License-Identifier: GPL-3.0-or-later
// Date: a day of the year as the program shows it, month and day only.
#pragma once

namespace velmora::system {

struct Date {
    int month = 1; // 1..12
    int day = 1;   // 1..31
};

} // namespace velmora::system
