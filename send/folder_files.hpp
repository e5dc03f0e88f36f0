// SPDX-License-Identifier: GPL-3.0-or-later
// The files a run of velmora-send relies on besides the link, judged before any
// link is made: traffic.out and sent.out must be plain files, and two files of
// their own (a sent.out that is traffic.out under a second name would book each
// message into the file it is sent from); the log must be neither of them; a run
// that books must be able to write them, and replace traffic.out. No check waits
// on a file: a FIFO is found out by its kind, never by opening it to read. Only a
// trial of traffic.out waits, for the traffic lock, as the run's start does.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace velmora::send {

/// A file of the folder that the sender will not use; what() names it and says why.
class RefusedFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Throws RefusedFile when traffic.out or sent.out of `folder`, or the log at
/// `log_path` (none when empty), is a file the run must not use. A run that books
/// (`booking`) also needs a folder it can write in, and a sent.out it may append to:
/// a read-only file system, or a folder or sent.out this run's user may not write, is refused, as is
/// another user's traffic.out in a sticky folder that will not let this run rename over it (tried by
/// replacing it with its own bytes).
/// Returns where sent.out is (or is to be made), its name found once for the run.
std::filesystem::path check_folder_files(const std::filesystem::path& folder, const std::string& log_path,
                                         bool booking);

} // namespace velmora::send
