// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-send's driver, as compose::run is velmora's: the check of
// traffic.out, then one dialogue per message with the books kept after each,
// and the report the operator reads. The result is the exit status.
#pragma once

#include "send/command_line.hpp"
#include "send/link.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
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
    std::size_t refused = 0;      // by the BBS
    std::size_t answered_otherwise = 0; // the BBS's answer fit no form the step expects
    std::size_t altered = 0;      // the BBS holds them with another size than was sent
    std::size_t not_booked = 0;   // the BBS took it, but sent.out could not be written
    std::size_t not_sent = 0;     // never offered: the BBS would not hold it as sent

    std::size_t delivered() const { return stored + duplicate + already; }
    /// Not confirmed: an answer that fit no form, or the link failed before the confirmation.
    std::size_t unconfirmed() const { return messages - delivered() - refused - altered - not_booked - not_sent; }
    /// Kept in traffic.out for a reason the operator must look at.
    std::size_t kept() const { return refused + answered_otherwise + altered + not_sent; }
};

/// "Delivered 2 of 3 messages (2 stored), now in sent.out.\n" and, when anything
/// stays, "Kept in traffic.out: ...\n".
std::string summary(const Tally& tally);

/// Checks the traffic.out of `folder` and lists what a run would send; changes nothing.
int dry_run(const std::filesystem::path& folder, std::ostream& out);

/// Where the run's link comes from, and the time its session keeps: the BBS of the
/// options, or, in a test, a recorded one on its own time.
struct LinkSource {
    /// Opens the link; `timeout` bounds the connect. Throws LinkError.
    std::function<std::unique_ptr<Link>(std::chrono::milliseconds timeout)> open;
    /// The session's clock; the steady clock when empty.
    std::function<std::chrono::steady_clock::time_point()> clock = {};
    std::chrono::milliseconds settle{400};
    /// What the link tells besides the dialogue, to whom the run says while it goes: a link command's standard
    /// error for the operator (kept out of the progress lines), a modem's word on the connection for the log.
    struct Talk {
        ErrorLineSink complaints;
        std::function<void(std::string_view)> notes;
    };
    std::shared_ptr<Talk> talk = std::make_shared<Talk>();
};

/// The link the options name: telnet to the host, or the --connect command.
LinkSource link_of(const Options& options);

/// Sends every block of the traffic.out of `folder` to the BBS of `source`,
/// the report on `out`, the failures on `err`; the books are written back on
/// every way out. Throws RunError when a file cannot be read or written before
/// the first message.
int send_all(const Options& options, const std::filesystem::path& folder, std::ostream& out, std::ostream& err,
             const LinkSource& source);
/// The same over link_of(options).
int send_all(const Options& options, const std::filesystem::path& folder, std::ostream& out, std::ostream& err);

} // namespace velmora::send
