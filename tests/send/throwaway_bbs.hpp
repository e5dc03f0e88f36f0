// SPDX-License-Identifier: GPL-3.0-or-later
// A real F6FBB for one test: its own folder (configuration copied from the
// package's, data created on first start), its own free loopback port, run as
// `xfbbd -v -n` in its own process group and stopped with the group (SIGTERM,
// then SIGKILL) when the object goes, whatever the test did.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::testing {

/// A message as the BBS holds it: the list and read commands' fields, and the text as stored.
struct StoredMessage {
    int number = 0;
    std::string to;    // "62701"
    std::string route; // "NTSIL"
    std::string from;
    std::string bid;
    std::string title;
    std::string text; // the message file's bytes: CR LF lines
};

class ThrowawayBbs {
public:
    static constexpr const char* daemon = "/usr/sbin/xfbbd";
    static constexpr const char* stock_config = "/etc/ax25/fbb";
    static constexpr const char* sysop = "N0SYS";

    struct Options {
        /// The telnet port lets callers read but not send (port mode R): every send line is refused.
        bool read_only = false;
        /// Loopback callers come in without a password ("127.0.0.1 +" in passwd.sys); without it an unknown
        /// caller is offered read-only access.
        bool trust_loopback = true;
    };

    /// Why no BBS can run here, or nothing when one can.
    static std::optional<std::string> why_not();

    ThrowawayBbs() : ThrowawayBbs(Options{}) {}
    explicit ThrowawayBbs(Options options);
    ~ThrowawayBbs();
    ThrowawayBbs(const ThrowawayBbs&) = delete;
    ThrowawayBbs& operator=(const ThrowawayBbs&) = delete;

    std::uint16_t port() const { return port_; }
    const std::filesystem::path& folder() const { return folder_; }

    /// Logs in as `call`, sends each command once the BBS is back at its prompt, logs out;
    /// what the BBS said, telnet commands removed.
    std::string talk(const std::string& call, const std::vector<std::string>& commands) const;
    /// Every message `call` can list, read back with the BBS's list and read commands.
    std::vector<StoredMessage> messages(const std::string& call = "N0CALL") const;
    /// Lets loopback callers in without a password, or not; the BBS reads this at every login.
    void trust_loopback(bool trusted) const;
    /// The daemon's own output so far (for a failing test's message).
    std::string daemon_log() const;

private:
    void set_up(const Options& options);
    void write_config(const Options& options) const;
    bool start();
    void stop();

    std::filesystem::path folder_; // in /tmp whatever TMPDIR says: F6FBB cuts long paths short
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

} // namespace velmora::testing
