// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-send's driver. The books come first: a message counts as delivered
// only once the outbox has moved it to sent.out, and whatever goes wrong, the
// operator reads the tally of what was delivered and what stays.
#include "send/sender.hpp"

#include "send/agw_link.hpp"
#include "send/bbs_session.hpp"
#include "send/interaction.hpp"
#include "send/folder_files.hpp"
#include "send/link.hpp"
#include "send/outbox.hpp"
#include "send/outgoing_message.hpp"
#include "send/session_log.hpp"
#include "system/file_io.hpp"
#include "system/run_error.hpp"
#include "system/text.hpp"
#include "traffic/blocks.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#ifndef VELMORA_VERSION
#error "VELMORA_VERSION must name the version"
#endif

namespace velmora::send {

using system::plural;
using system::RunError;
using system::utc_now;
using system::visible;
using traffic::Block;

namespace {

/// "NR 13 ST 62701 @ NTSIL"
std::string message_name(const Block& block) {
    return "NR " + std::string(block.number().empty() ? "?" : block.number()) + " " + block.send_line();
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

/// The message the dialogue carries for `block`: a view into the file's one copy, its BID computed. Made when
/// it is needed and dropped after, so that a run holds one at a time, not one for every block.
OutgoingMessage message_of(const std::shared_ptr<const std::string>& file, const Block& block) {
    return OutgoingMessage(file, block.bytes, bid_of(block.bytes), block.first_line);
}

/// The check of traffic.out: what is never sent and why, and where a check disagrees with its text. Each block
/// is made the message the dialogue carries, judged, and handed to `take` in order. False, having said so,
/// when there is no traffic.out.
bool print_check(const TrafficOnStart& start, bool dry_run, std::ostream& out,
                 const std::function<void(const OutgoingMessage&)>& take) {
    if (!start.found) {
        out << "There is no traffic.out in this folder: nothing to send.\n" << std::flush;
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
    if (start.stretches_closed > 0)
        out << plural(start.stretches_closed, "stretch", "stretches") << " never sent "
            << (dry_run ? "would be" : start.stretches_closed == 1 ? "was" : "were")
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
    for (std::size_t i = 0; i < contents.blocks.size(); ++i) {
        const Block& block = contents.blocks[i];
        const OutgoingMessage message = message_of(contents.file, block);
        for (const traffic::CheckWarning& warning : block.warnings)
            out << "  warning, line " << warning.line << " (" << message_name(block) << "): " << warning.text << "\n";
        // What a BBS would change: said before a link is made, for each family, since only the login tells which.
        if (auto change = would_change(fallback_family(), message))
            out << "  warning, line " << block.first_line + 1 << " (" << message_name(block) << "): " << *change << "\n";
        for (const Family& family : known_families())
            if (const auto& problem = message.alteration(family))
                out << "  warning (" << message_name(block) << "): not sent to " << family.name << ": " << *problem
                    << "\n";
        take(message);
    }
    // Seen at once through a pipe too, though the link may take long to come up.
    out << std::flush;
    return true;
}

/// The summary on `out` and in the log; returns `status`.
/// Takes what went out of traffic.out, once for the run; a failure is reported and
/// leaves the blocks in both files, which the next start puts right.
int write_back(Outbox& outbox, std::ostream& out, std::ostream& err, int status) {
    try {
        const Rewrite done = outbox.write_back();
        if (done.stretches_closed > 0)
            out << "traffic.out: " << plural(done.stretches_closed, "stretch", "stretches")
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

/// One run's dialogue with the BBS, message by message, the books kept after each. Every failure ends here
/// as an exit status, said on `err`; the caller writes the books back.
class Delivering {
public:
    Delivering(const Options& options, const LinkSource& source, const traffic::TrafficContents& contents,
               Outbox& outbox, Tally& tally, SessionLog& log, std::ostream& out, std::ostream& err)
        : options_(options), source_(source), file_(contents.file), blocks_(contents.blocks), outbox_(outbox), tally_(tally),
          log_(log), out_(out), err_(err), bbs_(bbs_name(options)) {}

    int run(std::optional<StopOnSignals>& stop);

private:
    SessionOptions session_options() const;
    /// One block: offered, answered, booked. Throws what ends the run.
    void offer(BbsSession& session, std::size_t i);
    /// The end of the line of a message the run stopped in.
    void stopped_in_message(std::string_view why) {
        if (under_way_) out_ << "not confirmed, " << why << "\n";
        under_way_ = false;
        end_line();
    }
    /// A progress line has ended: it shows at once, and what the link command said meanwhile after it.
    void end_line() {
        line_open_ = false;
        out_ << std::flush;
        for (const std::string& held : complaints_) err_ << held << "\n";
        complaints_.clear();
        err_ << std::flush;
    }
    void complaint(std::string_view line) {
        if (line_open_) {
            complaints_.emplace_back(line);
            return;
        }
        out_ << std::flush;
        err_ << line << "\n" << std::flush;
    }
    /// While it lives, what the link tells comes to this run.
    class Listening {
    public:
        explicit Listening(Delivering& run) : talk_(*run.source_.talk) {
            talk_.complaints = [&run](std::string_view line) { run.complaint(line); };
            talk_.notes = [&run](std::string_view words) { run.log_.note("modem: " + std::string(words)); };
        }
        Listening(const Listening&) = delete;
        Listening& operator=(const Listening&) = delete;
        ~Listening() { talk_ = {}; }

    private:
        LinkSource::Talk& talk_;
    };

    const Options& options_;
    const LinkSource& source_;
    const std::shared_ptr<const std::string>& file_; // the reading the blocks point into
    const std::vector<Block>& blocks_;
    Outbox& outbox_;
    Tally& tally_;
    SessionLog& log_;
    std::ostream& out_;
    std::ostream& err_;
    const std::string bbs_;
    bool under_way_ = false; // a message's line is started and not ended
    bool line_open_ = false; // a progress line is started and not ended
    std::vector<std::string> complaints_; // the link command's, held while a progress line is open
};

SessionOptions Delivering::session_options() const {
    SessionOptions o;
    o.call = options_.call;
    o.name = options_.name;
    o.timeout = step_timeout(options_);
    o.settle = source_.settle;
    o.messages = blocks_.size();
    if (source_.clock) o.clock = source_.clock;
    o.password = [this]() { return options_.password ? *options_.password : ask_password(options_.call, bbs_); };
    if (log_.active()) o.log = [this](char direction, std::string_view bytes) { log_.add(direction, bytes); };
    return o;
}

void Delivering::offer(BbsSession& session, std::size_t i) {
    const Block& block = blocks_[i];
    out_ << i + 1 << "/" << blocks_.size() << " " << message_name(block) << " ... " << std::flush;
    line_open_ = true;
    if (outbox_.holds(block)) { // the same block twice in traffic.out: the first copy went already
        outbox_.mark_gone(block);
        ++tally_.already;
        out_ << "already in sent.out, taken out of traffic.out\n";
        end_line();
        return;
    }
    under_way_ = true;
    const OutgoingMessage message = message_of(file_, block);
    Delivery delivery;
    try {
        delivery = session.send(message);
    } catch (const NotSent& reason) {
        // The BBS would not hold it as sent: nothing of it went.
        ++tally_.not_sent;
        under_way_ = false;
        out_ << "not sent: " << reason.what() << "\n";
        end_line();
        return;
    }
    const std::string& bid = message.bid();
    switch (delivery.result) {
    case Delivery::Result::stored:
        outbox_.confirm(block);
        ++tally_.stored;
        out_ << "stored, Bid " << bid;
        if (auto change = would_change(session.family(), message)) out_ << "; warning: " << *change;
        out_ << "\n";
        break;
    case Delivery::Result::duplicate:
        outbox_.confirm(block);
        ++tally_.duplicate;
        out_ << "the BBS already holds it, Bid " << bid << "\n";
        break;
    case Delivery::Result::refused:
        ++tally_.refused;
        out_ << "refused: " << delivery.bbs_words << "\n";
        break;
    case Delivery::Result::not_confirmed:
        ++tally_.answered_otherwise;
        out_ << "not confirmed, the BBS said: " << delivery.bbs_words << "\n";
        break;
    case Delivery::Result::stored_altered:
        ++tally_.altered;
        out_ << "stored altered: the BBS counts " << delivery.bbs_size << " bytes where " << delivery.sent_size
             << " were sent (" << delivery.bbs_words << "); kept: read it on the BBS (Bid " << bid
             << "), kill it there if it is not as sent, and change the block before sending it again "
                "(sent as it is, the BBS takes it for a duplicate)\n";
        break;
    }
    under_way_ = false;
    end_line();
}

int Delivering::run(std::optional<StopOnSignals>& stop) {
    const SessionOptions session_options = this->session_options();
    Listening listening(*this); // outlives the link, which may still tell as it closes
    std::unique_ptr<Link> link;
    std::optional<BbsSession> session;
    bool logged_in = false;
    int status = exit_status::all_sent;
    try {
        stop.emplace();
        link = source_.open(session_options.timeout);
        session.emplace(*link, session_options);
        session->log_in();
        logged_in = true;
        for (std::size_t i = 0; i < blocks_.size(); ++i) offer(*session, i);
        try {
            session->log_out();
        } catch (const Interrupted&) {
            throw;
        } catch (const LinkError&) {
            // Everything is booked; a link that drops on the way out loses nothing.
        }
        status = tally_.kept() + tally_.never_sent == 0 ? exit_status::all_sent : exit_status::some_kept;
    } catch (const LoginError& error) {
        err_ << "velmora-send: the BBS " << bbs_ << " did not let " << options_.call << " in: " << error.what() << "\n";
        status = exit_status::link_failed;
    } catch (const Interrupted&) {
        stopped_in_message("stopped");
        err_ << "velmora-send: stopped by a signal; every message the BBS did not confirm stays in traffic.out\n";
        status = stopped_status();
    } catch (const OutOfStep& error) {
        stopped_in_message("the BBS went out of step");
        err_ << "velmora-send: " << error.what() << "; every message it did not confirm stays in traffic.out\n";
        status = exit_status::link_failed;
    } catch (const LinkError& error) {
        stopped_in_message(std::string("the link failed: ") + error.what());
        log_.note(std::string(logged_in ? "the link to the BBS failed: " : "no link to the BBS: ") + error.what());
        if (logged_in)
            err_ << "velmora-send: the link to the BBS failed: " << error.what()
                 << "; every message it did not confirm stays in traffic.out\n";
        else
            err_ << "velmora-send: no link to the BBS " << bbs_ << ": " << error.what() << "\n";
        status = exit_status::link_failed;
    } catch (const RunError& error) {
        ++tally_.not_booked;
        under_way_ = false;
        out_ << "not booked\n";
        end_line();
        err_ << "velmora-send: " << error.what() << "; the message is kept, and the next run finds it delivered\n";
        try {
            if (session) session->log_out();
        } catch (const LinkError&) {
        }
        status = exit_status::file_error;
    }
    return status;
}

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
    if (tally.not_sent > 0)
        kept.push_back(plural(tally.not_sent, "message", "messages") + " not sent, which the BBS would not hold as sent");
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
    const auto& blocks = start.contents.blocks;
    // Only the BIDs are kept: a dry run of a large traffic.out holds no second copy of it.
    std::vector<std::string> bids;
    bids.reserve(blocks.size());
    // Inspecting removes nothing: what a run would take out of traffic.out is said, not done.
    if (!print_check(start, true, out, [&](const OutgoingMessage& message) { bids.push_back(message.bid()); }))
        return exit_status::all_sent;
    if (!blocks.empty()) {
        out << "Would send:\n";
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const Block& block = blocks[i];
            out << "  " << i + 1 << "/" << blocks.size() << " " << message_name(block) << "  \""
                << visible(block.title(), 60) << "\"  check " << block.check_text() << "  Bid "
                << bids[i] << "\n";
        }
    }
    return start.contents.unsendable.empty() ? exit_status::all_sent : exit_status::some_kept;
}

LinkSource link_of(const Options& options) {
    LinkSource source;
    if (options.agw) {
        source.settle = radio_quiet_moment(options.packet_length);
        source.open = [&options, talk = source.talk](std::chrono::milliseconds timeout) {
            AgwSettings radio;
            radio.host = options.agw->host;
            radio.port = options.agw->port;
            radio.radio_port = options.radio_port;
            radio.call = options.call;
            radio.bbs = options.agw->bbs;
            radio.via = options.via;
            radio.packet_length = options.packet_length;
            radio.timeout = timeout;
            radio.note = [talk](std::string_view words) {
                if (talk->notes) talk->notes(words);
            };
            return open_agw(radio);
        };
    } else if (!options.command.empty()) {
        source.open = [&options, talk = source.talk](std::chrono::milliseconds) {
            return open_command(options.command, [talk](std::string_view line) {
                if (talk->complaints) talk->complaints(line);
            });
        };
    } else {
        source.open = [&options](std::chrono::milliseconds timeout) {
            return open_telnet(options.host, options.port, timeout);
        };
    }
    return source;
}

int send_all(const Options& options, const std::filesystem::path& folder, std::ostream& out, std::ostream& err) {
    return send_all(options, folder, out, err, link_of(options));
}

int send_all(const Options& options, const std::filesystem::path& folder, std::ostream& out, std::ostream& err,
             const LinkSource& source) {
    std::optional<Outbox> outbox = Outbox::take(folder, check_folder_files(folder, options.log_path, true));
    if (!outbox) {
        err << "velmora-send: another velmora-send is working in this folder; "
               "try again when it has finished\n";
        return exit_status::folder_busy;
    }
    // Opened and written before anything is decided, so that a log that cannot be written is never passed over.
    SessionLog log(options.log_path, &err);
    log.note("velmora-send " VELMORA_VERSION " to " + bbs_name(options) + " as " + options.call + ", " + utc_now());
    for (const std::string& line : describe(options.settings)) log.note("using " + line);
    TrafficOnStart start = outbox->start();
    const std::vector<Block>& blocks = start.contents.blocks;
    // Each message is made again as it is sent (see message_of): judged here, none kept.
    if (!print_check(start, false, out, [](const OutgoingMessage&) {}))
        return exit_status::all_sent;
    Tally tally;
    tally.messages = blocks.size();
    tally.never_sent = start.contents.unsendable.size();

    // Signals stop the run, not the process, until the books are written back.
    std::optional<StopOnSignals> stop;
    int status = tally.never_sent == 0 ? exit_status::all_sent : exit_status::some_kept;
    if (blocks.empty()) out << "Nothing to send.\n";
    else status = Delivering(options, source, start.contents, *outbox, tally, log, out, err).run(stop);
    // The one way out: the books first, then the summary.
    status = write_back(*outbox, out, err, status);
    if (!blocks.empty()) finish(tally, log, out, status);
    return status;
}

} // namespace velmora::send
