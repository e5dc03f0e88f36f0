// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-send's driver, as compose::run is velmora's: the check of
// traffic.out, then one dialogue per message with the books kept after each,
// and the report the operator reads. The result is the exit status.
#pragma once

#include "send/command_line.hpp"

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>

namespace velmora::send {

/// The exit status of a run.
namespace exit_status {
inline constexpr int all_sent = 0;
inline constexpr int some_kept = 1;    // refused, not sendable, or not confirmed
inline constexpr int link_failed = 2;  // no link, no login, or the link dropped
inline constexpr int usage = 64;       // sysexits' EX_USAGE
inline constexpr int file_error = 74;  // EX_IOERR
inline constexpr int folder_busy = 75; // EX_TEMPFAIL: another sender works here; try later
} // namespace exit_status

/// What became of the messages of one run.
struct Tally {
    std::size_t messages = 0;   // sendable blocks found in traffic.out
    std::size_t never_sent = 0; // stretches that are no message
    std::size_t stored = 0;     // the BBS took them now
    std::size_t duplicate = 0;  // the BBS held them already
    std::size_t already = 0;    // sent.out held them already
    std::size_t refused = 0;      // by the BBS, or not sent since it would not hold them as sent
    std::size_t answered_otherwise = 0; // the BBS's answer fit no form the step expects
    std::size_t altered = 0;      // the BBS holds them with another size than was sent
    std::size_t not_booked = 0;   // the BBS took it, but sent.out could not be written

    std::size_t delivered() const { return stored + duplicate + already; }
    /// Not confirmed: an answer that fit no form, or the link failed before the confirmation.
    std::size_t unconfirmed() const { return messages - delivered() - refused - altered - not_booked; }
    /// Kept in traffic.out for a reason the operator must look at.
    std::size_t kept() const { return refused + answered_otherwise + altered; }
};

/// "Delivered 2 of 3 messages (2 stored), now in sent.out.\n" and, when anything
/// stays, "Kept in traffic.out: ...\n".
std::string summary(const Tally& tally);

/// Checks the traffic.out of `folder` and lists what a run would send; changes nothing.
int dry_run(const std::filesystem::path& folder, std::ostream& out);

/// Sends every block of the traffic.out of `folder` to the BBS of `options`,
/// the report on `out`, the failures on `err`. Throws RunError when a file
/// cannot be read or written before the first message.
int send_all(const Options& options, const std::filesystem::path& folder, std::ostream& out, std::ostream& err);

/// Asks on the terminal, without echo; never from standard input, which may be a link.
/// The echo comes back on every way out, a signal included. Throws LoginError when
/// there is no terminal.
std::string ask_password(const std::string& call, const std::string& bbs);

} // namespace velmora::send
