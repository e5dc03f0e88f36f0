// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-send's driver. The books come first: a message counts as delivered
// only once the outbox has moved it to sent.out, and whatever goes wrong, the
// operator reads the tally of what was delivered and what stays.
#include "send/sender.hpp"

#include "send/bbs_session.hpp"
#include "send/folder_files.hpp"
#include "send/link.hpp"
#include "send/outbox.hpp"
#include "send/session_log.hpp"
#include "system/file_io.hpp"
#include "system/run_error.hpp"
#include "traffic/blocks.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#ifndef VELMORA_VERSION
#error "VELMORA_VERSION must name the version"
#endif

namespace velmora::send {

using system::RunError;
using traffic::Block;

namespace {

std::string utc_now() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

/// "NR 13 ST 62701 @ NTSIL"
std::string message_name(const Block& block) {
    return "NR " + (block.number.empty() ? std::string("?") : block.number) + " " + block.send_line();
}

/// At most `most` bytes of `text` as a terminal can show them whatever they are:
/// control bytes as ^G (DEL as ^?), bytes past ASCII as \xNN, "..." when cut.
std::string visible(std::string_view text, std::size_t most) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text.substr(0, most)) {
        const auto byte = static_cast<unsigned char>(c);
        if (traffic::is_control_byte(byte)) out += {'^', static_cast<char>(byte == 0x7F ? '?' : byte + 0x40)};
        else if (byte >= 0x80) out += {'\\', 'x', hex[byte >> 4], hex[byte & 0x0F]};
        else out += c;
    }
    if (text.size() > most) out += "...";
    return out;
}

/// Line `number` of the stretch, without its line end; empty when the stretch does not reach it.
std::string_view line_of(std::string_view file, const traffic::Unsendable& stretch, int number) {
    std::string_view rest = file.substr(std::min(stretch.offset, file.size()));
    rest = rest.substr(0, std::min(stretch.length, rest.size()));
    for (int line = stretch.first_line; line < number; ++line) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) return {};
        rest.remove_prefix(end + 1);
    }
    rest = rest.substr(0, rest.find('\n'));
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    return rest;
}

/// The check of traffic.out: what is never sent and why, and where a check disagrees with its text.
/// False, having said so, when there is no traffic.out.
bool print_check(const TrafficOnStart& start, bool dry_run, std::ostream& out) {
    if (!start.found) {
        out << "There is no traffic.out in this folder: nothing to send.\n";
        return false;
    }
    const auto& contents = start.contents;
    out << "traffic.out: " << plural(contents.blocks.size(), "message", "messages") << " to send";
    if (!contents.unsendable.empty())
        out << ", " << plural(contents.unsendable.size(), "stretch", "stretches") << " never sent";
    out << ".\n";
    if (!start.already_sent.empty())
        out << plural(start.already_sent.size(), "message", "messages") << " already in sent.out: "
            << (dry_run ? "would be taken" : "taken") << " out of traffic.out, not sent again.\n";
    if (start.closed > 0)
        out << plural(start.closed, "stretch", "stretches") << " never sent "
            << (dry_run ? "would be" : start.closed == 1 ? "was" : "were")
            << " closed with a line \"/AB\" (after a line end it lacked), so that what follows cannot run into it.\n";
    if (start.torn_copy_bytes > 0)
        out << "sent.out ends in an unfinished copy of a message (" << start.torn_copy_bytes << " bytes): "
            << (dry_run ? "would be cut off" : "cut off") << "; the message is still in traffic.out.\n";
    for (const auto& stretch : contents.unsendable) {
        out << "  not sent, ";
        if (stretch.first_line != stretch.last_line)
            out << "lines " << stretch.first_line << "-" << stretch.last_line << ": ";
        else if (stretch.first_line != stretch.line)
            out << "line " << stretch.first_line << ": ";
        // The line itself, so the operator sees what to mend without opening the file.
        const std::string_view line = contents.file ? line_of(*contents.file, stretch, stretch.line) : "";
        out << "line " << stretch.line << ": \"" << visible(line, 60) << "\" " << stretch.reason << "\n";
    }
    for (const Block& block : contents.blocks) {
        for (const traffic::CheckWarning& warning : block.warnings)
            out << "  warning, line " << warning.line << " (" << message_name(block) << "): " << warning.text << "\n";
        // What a BBS would change: said before a link is made, for each family, since only the login tells which.
        OutgoingMessage message{block.send_line(), bid_of(block.bytes), block.title(), block.text()};
        if (auto change = would_change(fallback_family(), message))
            out << "  warning, line " << block.first_line + 1 << " (" << message_name(block) << "): " << *change << "\n";
        for (const Family& family : known_families())
            if (auto problem = would_alter(family, message, block.first_line))
                out << "  warning (" << message_name(block) << "): not sent to " << family.name << ": " << *problem
                    << "\n";
    }
    return true;
}

/// The summary on `out` and in the log; returns `status`.
/// Takes what went out of traffic.out, once for the run; a failure is reported and
/// leaves the blocks in both files, which the next start puts right.
int write_back(Outbox& outbox, std::ostream& out, std::ostream& err, int status) {
    try {
        const Rewrite done = outbox.write_back();
        if (done.closed > 0)
            out << "traffic.out: " << plural(done.closed, "stretch", "stretches")
                << " never sent closed with a line \"/AB\" (after a line end it lacked), so that what "
                   "follows cannot run into it.\n";
    } catch (const RunError& error) {
        err << "velmora-send: " << error.what()
            << "; what was delivered is in sent.out, and the next run takes it out of traffic.out\n";
        if (status == exit_status::all_sent || status == exit_status::some_kept) return exit_status::file_error;
    }
    return status;
}

int finish(const Tally& tally, SessionLog& log, std::ostream& out, int status) {
    out << summary(tally);
    log.note("velmora-send ended, " + utc_now() + ": " + std::to_string(tally.delivered()) + " delivered, " +
             std::to_string(tally.messages - tally.delivered()) + " kept");
    return status;
}

// The signal that stopped the run, for the exit status.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void stop_on_signal(int signal) {
    stop_signal = signal;
    request_stop();
}

/// While it lives, SIGINT, SIGTERM and SIGHUP stop the run at its next wait on the link
/// instead of killing it, so that the books are put right on the way out; the handlers
/// it replaced come back when it goes.
class StopOnSignals {
public:
    StopOnSignals() {
        prepare_stop();
        struct sigaction action {};
        action.sa_handler = stop_on_signal;
        ::sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < signals.size(); ++i) ::sigaction(signals[i], &action, &previous_[i]);
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;
    ~StopOnSignals() {
        for (std::size_t i = 0; i < signals.size(); ++i) ::sigaction(signals[i], &previous_[i], nullptr);
    }

private:
    static constexpr std::array<int, 3> signals{SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, signals.size()> previous_{};
};

/// The end of a run that a signal stopped: the shell's status for a process the signal ended.
int stopped(std::ostream& err) {
    err << "velmora-send: stopped by a signal; every message the BBS did not confirm stays in traffic.out\n";
    return 128 + (stop_signal != 0 ? static_cast<int>(stop_signal) : SIGTERM);
}

// The terminal whose echo an EchoOff has turned off, for the signal handler.
int echo_off_tty = -1;
struct termios echo_saved {};
constexpr std::array<int, 3> echo_signals{SIGINT, SIGTERM, SIGHUP};

extern "C" void restore_echo_and_die(int signal) {
    if (echo_off_tty >= 0) ::tcsetattr(echo_off_tty, TCSANOW, &echo_saved);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

/// Turns a terminal's echo off (a line end still echoes) while it lives, and
/// back on when it goes or when a signal ends the process first.
class EchoOff {
public:
    explicit EchoOff(int tty) {
        struct termios settings {};
        if (::tcgetattr(tty, &settings) != 0) return; // no terminal: nothing to turn off
        echo_saved = settings;
        echo_off_tty = tty;
        struct sigaction action {};
        action.sa_handler = restore_echo_and_die;
        ::sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < echo_signals.size(); ++i) ::sigaction(echo_signals[i], &action, &previous_[i]);
        settings.c_lflag &= static_cast<tcflag_t>(~ECHO);
        settings.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &settings);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() {
        if (!active()) return;
        ::tcsetattr(echo_off_tty, TCSAFLUSH, &echo_saved);
        echo_off_tty = -1;
        for (std::size_t i = 0; i < echo_signals.size(); ++i) ::sigaction(echo_signals[i], &previous_[i], nullptr);
    }

    bool active() const { return echo_off_tty >= 0; }

private:
    std::array<struct sigaction, echo_signals.size()> previous_{};
};

} // namespace

std::string summary(const Tally& tally) {
    std::string out = "Delivered " + std::to_string(tally.delivered()) + " of " +
                      plural(tally.messages, "message", "messages");
    if (tally.delivered() > 0) {
        out += " (" + std::to_string(tally.stored) + " stored";
        if (tally.duplicate > 0) out += ", " + std::to_string(tally.duplicate) + " the BBS already held";
        if (tally.already > 0) out += ", " + std::to_string(tally.already) + " already in sent.out";
        out += "), now in sent.out";
    }
    out += ".\n";
    std::vector<std::string> kept;
    if (tally.refused > 0) kept.push_back(plural(tally.refused, "refused message", "refused messages"));
    if (tally.altered > 0) kept.push_back(plural(tally.altered, "message", "messages") + " stored altered");
    if (tally.unconfirmed() > 0) kept.push_back(plural(tally.unconfirmed(), "message", "messages") + " not confirmed");
    if (tally.not_booked > 0)
        kept.push_back(plural(tally.not_booked, "message", "messages") + " the BBS took but not yet booked in sent.out");
    if (tally.never_sent > 0) kept.push_back(plural(tally.never_sent, "stretch", "stretches") + " never sent");
    for (std::size_t i = 0; i < kept.size(); ++i)
        out += (i == 0 ? "Kept in traffic.out: " : ", ") + kept[i] + (i + 1 == kept.size() ? ".\n" : "");
    return out;
}

int dry_run(const std::filesystem::path& folder, std::ostream& out) {
    check_folder_files(folder, {}, false);
    TrafficOnStart start = Outbox::inspect(folder);
    // Inspecting removes nothing: what a run would take out of traffic.out is said, not done.
    if (!print_check(start, true, out)) return exit_status::all_sent;
    const auto& blocks = start.contents.blocks;
    if (!blocks.empty()) {
        out << "Would send:\n";
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const Block& block = blocks[i];
            out << "  " << i + 1 << "/" << blocks.size() << " " << message_name(block) << "  \""
                << visible(block.title(), 60) << "\"  check " << block.check_text() << "  Bid "
                << bid_of(block.bytes) << "\n";
        }
    }
    return start.contents.unsendable.empty() ? exit_status::all_sent : exit_status::some_kept;
}

int send_all(const Options& options, const std::filesystem::path& folder, std::ostream& out, std::ostream& err) {
    check_folder_files(folder, options.log_path, true);
    std::optional<Outbox> outbox = Outbox::take(folder);
    if (!outbox) {
        err << "velmora-send: another velmora-send is working in this folder; "
               "try again when it has finished\n";
        return exit_status::folder_busy;
    }
    const std::string bbs = bbs_name(options);
    // Opened and written before anything is decided, so that a log that cannot be written is never passed over.
    SessionLog log(options.log_path, &err);
    log.note("velmora-send " VELMORA_VERSION " to " + bbs + " as " + options.call + ", " + utc_now());
    for (const std::string& line : describe(options.settings)) log.note("using " + line);
    TrafficOnStart start = outbox->start();
    if (!print_check(start, false, out)) return exit_status::all_sent;
    const std::vector<Block>& blocks = start.contents.blocks;
    Tally tally;
    tally.messages = blocks.size();
    tally.never_sent = start.contents.unsendable.size();
    if (blocks.empty()) {
        out << "Nothing to send.\n";
        return write_back(*outbox, out, err, tally.never_sent == 0 ? exit_status::all_sent : exit_status::some_kept);
    }

    SessionOptions session_options;
    session_options.call = options.call;
    session_options.name = options.name;
    session_options.timeout = std::chrono::seconds(options.timeout_seconds);
    session_options.password = [&]() { return options.password ? *options.password : ask_password(options.call, bbs); };
    if (log.active())
        session_options.log = [&log](char direction, std::string_view bytes) { log.add(direction, bytes); };

    std::unique_ptr<Link> link;
    std::optional<BbsSession> session;
    std::optional<StopOnSignals> stop;
    try {
        stop.emplace();
        link = options.command.empty() ? open_telnet(options.host, options.port, session_options.timeout)
                                       : open_command(options.command);
        session.emplace(*link, session_options);
        session->log_in();
    } catch (const LoginError& error) {
        err << "velmora-send: the BBS " << bbs << " did not let " << options.call << " in: " << error.what() << "\n";
        return finish(tally, log, out, write_back(*outbox, out, err, exit_status::link_failed));
    } catch (const Interrupted&) {
        return finish(tally, log, out, write_back(*outbox, out, err, stopped(err)));
    } catch (const LinkError& error) {
        err << "velmora-send: no link to the BBS " << bbs << ": " << error.what() << "\n";
        return finish(tally, log, out, write_back(*outbox, out, err, exit_status::link_failed));
    }

    try {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const Block& block = blocks[i];
            out << i + 1 << "/" << blocks.size() << " " << message_name(block) << " ... " << std::flush;
            std::string bid = bid_of(block.bytes);
            if (outbox->holds(block)) { // the same block twice in traffic.out: the first copy went already
                outbox->remove(block);
                ++tally.already;
                out << "already in sent.out, taken out of traffic.out\n";
                continue;
            }
            OutgoingMessage message{block.send_line(), bid, block.title(), block.text()};
            if (auto problem = would_alter(session->family(), message, block.first_line)) {
                // The BBS would not hold it as sent: nothing of it goes.
                ++tally.refused;
                out << "not sent: " << *problem << "\n";
                continue;
            }
            Delivery delivery;
            try {
                delivery = session->send(message);
            } catch (const std::invalid_argument& reason) {
                // The BBS would not hold it as sent: nothing of it went.
                ++tally.refused;
                out << "not sent: " << reason.what() << "\n";
                continue;
            } catch (const Interrupted&) {
                out << "not confirmed, stopped\n";
                throw;
            } catch (const LinkError&) {
                // Not confirmed: kept, and sent again (or found a duplicate) next time.
                out << "not confirmed, the link failed\n";
                throw;
            }
            switch (delivery.result) {
            case Delivery::Result::stored:
                outbox->confirm(block);
                ++tally.stored;
                out << "stored, Bid " << bid;
                if (auto change = would_change(session->family(), message)) out << "; warning: " << *change;
                out << "\n";
                break;
            case Delivery::Result::duplicate:
                outbox->confirm(block);
                ++tally.duplicate;
                out << "the BBS already holds it, Bid " << bid << "\n";
                break;
            case Delivery::Result::refused:
                ++tally.refused;
                out << "refused: " << delivery.bbs_words << "\n";
                break;
            case Delivery::Result::not_confirmed:
                ++tally.answered_otherwise;
                out << "not confirmed, the BBS said: " << delivery.bbs_words << "\n";
                break;
            case Delivery::Result::stored_altered:
                ++tally.altered;
                out << "stored altered: the BBS counts " << delivery.held_size << " bytes where " << delivery.sent_size
                    << " were sent (" << delivery.bbs_words << "); kept: read it on the BBS (Bid " << bid
                    << "), kill it there if it is not as sent, and change the block before sending it again "
                       "(sent as it is, the BBS takes it for a duplicate)\n";
                break;
            }
        }
    } catch (const Interrupted&) {
        return finish(tally, log, out, write_back(*outbox, out, err, stopped(err)));
    } catch (const LinkError& error) {
        err << "velmora-send: the link to the BBS failed: " << error.what()
            << "; every message it did not confirm stays in traffic.out\n";
        return finish(tally, log, out, write_back(*outbox, out, err, exit_status::link_failed));
    } catch (const RunError& error) {
        ++tally.not_booked;
        out << "not booked\n";
        err << "velmora-send: " << error.what() << "; the message is kept, and the next run finds it delivered\n";
        try {
            session->log_out();
        } catch (const LinkError&) {
        }
        return finish(tally, log, out, write_back(*outbox, out, err, exit_status::file_error));
    }
    try {
        session->log_out();
    } catch (const LinkError&) {
        // Everything is booked; a link that drops on the way out loses nothing.
    }
    return finish(tally, log, out,
                  write_back(*outbox, out, err,
                             tally.kept() + tally.never_sent == 0 ? exit_status::all_sent : exit_status::some_kept));
}

std::string ask_password(const std::string& call, const std::string& bbs) {
    system::Descriptor tty(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!tty.valid())
        throw LoginError("the BBS asks for a password and there is no terminal to ask it on "
                         "(use --password-file FILE)");
    std::string password;
    {
        // Off before the prompt shows, so that nothing typed after it is echoed.
        EchoOff echo_off(tty.get());
        (void)system::write_all(tty.get(), "Password for " + call + " at " + bbs + ": ");
        char c;
        while (::read(tty.get(), &c, 1) == 1 && c != '\n' && c != '\r') password += c;
        if (!echo_off.active()) (void)system::write_all(tty.get(), "\n");
    }
    return password;
}

} // namespace velmora::send
