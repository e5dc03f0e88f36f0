// SPDX-License-Identifier: GPL-3.0-or-later
// What the process puts in order before it opens anything.
#pragma once

namespace velmora::system {

/// Opens /dev/null on any of descriptors 0 to 2 that is closed, so that no file or
/// pipe of the run can become standard input or output; and ignores SIGXFSZ, so that
/// a write past the file size limit fails and is rolled back as on a full disk
/// instead of ending the run in the middle of a block. Call it first in main.
void prepare_process();

} // namespace velmora::system
