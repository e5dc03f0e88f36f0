// SPDX-License-Identifier: GPL-3.0-or-later
#include "take/taker.hpp"

#include "send/bbs_family.hpp"
#include "send/bbs_session.hpp"
#include "send/interaction.hpp"
#include "send/session_log.hpp"
#include "system/folder_lock.hpp"
#include "system/run_error.hpp"
#include "system/text.hpp"
#include "take/listing.hpp"
#include "take/reading.hpp"
#include "take/received.hpp"
#include "take/take_session.hpp"

#include <algorithm>
#include <optional>
#include <set>

namespace velmora::take {

namespace {

using system::plural;
using system::RunError;
using system::to_upper;

using system::visible;
/// At most 80 bytes of `text` as any terminal shows them.
std::string visible(std::string_view text) { return visible(text, 80); }

/// "101 62701@NTSIL from N1ABC, 1225/1746, 141 bytes, \"SPRINGFIELD IL 217-555-0100\""
std::string described(const Listed& m) {
    // An empty `at` leaves out the "@" too, so no bare "@" follows the addressee. Every text field
    // comes from the BBS and goes through visible() with its own limit; the title gets the 80
    // bytes of the overload above.
    return std::to_string(m.number) + " " + visible(m.to, 12) + (m.at.empty() ? "" : "@" + visible(m.at, 40)) +
           " from " + visible(m.from, 12) + ", " + visible(m.date, 16) + ", " + std::to_string(m.size) + " bytes, \"" +
           visible(m.title) + "\"";
}

// Counts the outcomes of one run. A message that take_one finishes adds to one of the counters
// after `found`, but their sum need not equal `found`: a message killed but still listed is found
// and then dropped, and a JNOS area that does not open adds to `not_taken` without being found.
struct Tally {
    std::size_t found = 0;          // listed for the station
    std::size_t killed = 0;         // kept now, and killed
    std::size_t kept = 0;           // kept now, not killed (--keep)
    std::size_t held_killed = 0;    // received.out held it already; killed now
    std::size_t held = 0;           // received.out held it already; left (--keep)
    std::size_t kill_refused = 0;   // kept; the BBS refused the kill
    std::size_t kill_unknown = 0;   // kept; the kill's answer fit no form, or the link failed during it
    std::size_t not_taken = 0;      // not read whole, not the message listed
    std::size_t passed_over = 0;    // another station delivered it already (flagged, or killed since the list)

    // What still wants attention: any of these makes the exit status some_left. Messages held
    // already or passed over do not count, since nothing is left to do for them.
    std::size_t left() const { return kill_refused + kill_unknown + not_taken; }
};

/// What identifies a listed message whatever number the BBS gives it now.
std::string content_key(const Listed& m) {
    // The newlines keep neighbouring fields apart, so "AB" then "C" never equals "A" then "BC".
    // Number and status are left out because both can change between two listings of the same
    // message. Addresses compare without regard to case, date and title exactly.
    return to_upper(m.to) + "\n" + to_upper(m.at) + "\n" + to_upper(m.from) + "\n" + m.date + "\n" + std::to_string(m.size) +
           "\n" + m.title;
}

// Holds references to what take_all owns, so all of it must outlive the Run. For each message the
// order is list, read, compare, keep, kill; an exception from any step leaves `tally` as it stood
// at that moment.
class Run {
public:
    Run(const Options& options, Received& received, TakeSession& session, Kind kind, std::string bbs,
        std::function<std::string()> now, std::ostream& out)
        : options_(options), received_(received), session_(session), kind_(kind), bbs_(std::move(bbs)),
          now_(std::move(now)), out_(out) {}

    // Public because take_all copies it after the run, also when an exception cut the run short.
    Tally tally;

    /// One pass over what the BBS lists now (JNOS: in the area selected).
    void take_listed() {
        if (kind_ == Kind::jnos) {
            // JNOS numbers anew whenever an area is left: every step goes by what it listed just before.
            std::set<std::string> done;
            // Each turn lists again and takes the first message whose key is not in `done`. The
            // loop ends because every turn adds a new key and a listing with none left returns.
            for (;;) {
                // `done` is empty on the first turn only, so the report is printed and `found`
                // counted once, however often the area is listed. With --list that first call
                // returns nothing and the loop ends there.
                std::vector<Listed> wanted = list(done.empty());
                auto next = std::find_if(wanted.begin(), wanted.end(),
                                         [&](const Listed& m) { return !done.contains(content_key(m)); });
                if (next == wanted.end()) return;
                // Marked before it is taken, whatever comes of it: a message that is not read
                // whole or whose kill is refused stays listed, and would otherwise be tried
                // forever.
                done.insert(content_key(*next));
                take_one(*next);
            }
        }
        // For the other kinds one listing serves the whole pass, and its numbers are used for each
        // read and kill.
        std::vector<Listed> wanted = list(true);
        for (const Listed& m : wanted) take_one(m);
    }

private:
    /// Lists the traffic; the messages for the station, oldest first. `report`: said on `out`.
    std::vector<Listed> list(bool report) {
        const Answer answer = session_.command(kind_ == Kind::jnos ? "LA" : "LT");
        Listing listing = parse_listing(kind_, answer.lines);
        if (!answer.whole && report)
            out_ << "  the list was longer than velmora-take reads: only its last lines were read\n";
        for (const std::string& line : listing.unfit)
            if (report) out_ << "  not understood, passed over (nothing taken by it): \"" << visible(line) << "\"\n";
        std::vector<Listed> wanted;
        for (Listed& m : listing.messages) {
            // A type of 0 passes like 'T'; only a message with some other type is dropped.
            if (m.type != 0 && m.type != 'T') continue;
            // The `take::` is needed: the local vector `wanted` hides the function of the same
            // name.
            if (!take::wanted(m.to, options_.zips)) continue;
            wanted.push_back(std::move(m));
        }
        // Lowest number first; equal numbers stay in the order the BBS listed them.
        std::stable_sort(wanted.begin(), wanted.end(), [](const Listed& a, const Listed& b) { return a.number < b.number; });
        if (report) {
            // Counted before killed messages are removed below: with three listed and one of them
            // killed, `found` is 3 and two are returned.
            tally.found += wanted.size();
            if (options_.list) {
                for (const Listed& m : wanted) {
                    out_ << "  " << described(m);
                    if (m.killed) out_ << " (killed, still listed)";
                    else if (kind_ == Kind::linbpq && m.status == "D") out_ << " (flagged as delivered: not taken)";
                    out_ << "\n";
                }
                // With --list the caller gets nothing to take, so no message is read, kept or
                // killed.
                return {};
            }
        }
        // A message killed but still listed is gone already.
        std::erase_if(wanted, [](const Listed& m) { return m.killed; });
        return wanted;
    }

    // Ends the output line that take_one began; passed_over below does the same.
    void not_taken(const std::string& why) {
        ++tally.not_taken;
        out_ << "not taken, not killed: " << why << "\n";
    }

    /// Delivered by another station: nothing for this one to do, and no fault.
    void passed_over(const std::string& why) {
        ++tally.passed_over;
        out_ << "passed over, not killed: " << why << "\n";
    }

    // Every way out before keep() leaves received.out as it was and sends no kill. Each one
    // finishes the output line and adds to one counter, so a new early return must do both.
    void take_one(const Listed& listed) {
        // Flushed so that the message is named on the terminal while its read is still under way.
        out_ << described(listed) << " ... " << std::flush;
        if (kind_ == Kind::linbpq && listed.status == "D") {
            // Flagged as delivered by a station: it was taken already, and a D on a killed message brings it back.
            return passed_over("the BBS has it flagged as delivered (status D)");
        }
        const Answer answer = session_.command("R " + std::to_string(listed.number), TakeSession::Holds::message);
        if (!answer.whole)
            return not_taken("not read whole: the message is longer than velmora-take reads (" +
                             std::to_string(TakeSession::max_answer_bytes) + " bytes, lines of " +
                             std::to_string(TakeSession::max_line_bytes) + ")");
        ReadResult read = parse_read(kind_, listed.number, answer.bytes);
        if (!read.message) return not_taken("not read whole: " + visible(read.problem, 200));
        const ReadMessage& m = *read.message;
        // Compares what came with the listing, so that a number that now stands for another
        // message is neither kept nor killed.
        if (auto why = differs(kind_, listed, m)) return not_taken("not the message listed: " + visible(*why, 200));
        // The size is checked only where listed_size gives one for this kind. If the list says 141
        // bytes and the text measures 120, the message counts as not taken and stays on the BBS.
        if (auto size = listed_size(kind_, m.text); size && *size != listed.size)
            return not_taken("not read whole: the BBS lists " + std::to_string(listed.size) + " bytes, and " +
                             std::to_string(*size) + " came");
        Kept kept;
        kept.bbs = bbs_;
        kept.taken = now_();
        kept.number = m.number;
        kept.bid = m.bid;
        kept.from = m.from;
        kept.to = m.to;
        // The address read with the message goes first; the listing's fills in when the message
        // carries none.
        kept.at = m.at.empty() ? listed.at : m.at;
        kept.date = m.date;
        kept.title = m.title;
        kept.status = m.status;
        kept.listed = listed.line;
        kept.text = m.text;
        // Looked up before keep(), so it tells whether an earlier copy exists. It later chooses
        // the counter and the wording.
        const bool held = received_.find(kind_, kept) != nullptr;
        // Listings already dropped messages shown as killed, so this one was killed after it was
        // listed, or its listing did not show it. No kill is sent; an earlier copy counts as held,
        // otherwise it is passed over and not kept.
        if (m.killed) {
            if (held) {
                ++tally.held;
                out_ << "already in received.out, and killed on the BBS\n";
                return;
            }
            return passed_over("the BBS shows it killed already");
        }
        if (held && options_.keep) {
            ++tally.held;
            out_ << "already in received.out\n";
            return;
        }
        if (!held) received_.keep(kept); // on the disk before anything is killed; a failure ends the run
        if (options_.keep) {
            ++tally.kept;
            out_ << "kept\n";
            return;
        }
        // Flushed before the kill, so that the line already says the message is kept if the link
        // then fails.
        out_ << (held ? "already in received.out, " : "kept, ") << std::flush;
        // Reached only without --keep and with the message in received.out, either from just now
        // or from an earlier run.
        kill(listed, held);
    }

    // Call this only once received.out holds the message: nothing in here checks that. `held` only
    // chooses which counter a successful kill adds to.
    void kill(const Listed& listed, bool held) {
        int number = listed.number;
        if (kind_ == Kind::jnos) {
            // The number to kill by comes from a listing made just now, found by what the message carries.
            const Answer again = session_.command("LA");
            // Collects all unkilled messages in the area that match, by the same key that
            // take_listed uses.
            std::vector<int> found;
            for (const Listed& m : parse_listing(kind_, again.lines).messages)
                if (!m.killed && content_key(m) == content_key(listed)) found.push_back(m.number);
            // Exactly one match is required. With none there is nothing to kill, and with two
            // there is no telling which one was read, so both stay on the BBS and the kept copy
            // counts as not confirmed.
            if (found.size() != 1) {
                ++tally.kill_unknown;
                out_ << "not killed: "
                     << (found.empty() ? std::string("the BBS no longer lists it")
                                       : std::to_string(found.size()) + " messages the BBS lists look the same")
                     << "\n";
                return;
            }
            // A message read as number 5 may be listed as 4 by now; the command sent is then "K
            // 4".
            number = found.front();
        }
        KillAnswer answer;
        try {
            // judge_kill gets the number that was sent, which for JNOS may differ from the one in
            // the listing.
            answer = judge_kill(kind_, number, session_.command("K " + std::to_string(number)).lines);
        } catch (const send::LinkError&) {
            ++tally.kill_unknown;
            out_ << "the kill was not confirmed (the link failed during it)\n";
            // Thrown on so that take_all ends the run; the count above is already in `tally` and
            // reaches the summary.
            throw;
        }
        switch (answer.result) {
        case KillResult::killed:
            ++(held ? tally.held_killed : tally.killed);
            out_ << "killed\n";
            break;
        case KillResult::refused:
        case KillResult::missing:
            // A message the BBS calls missing counts as refused: in both cases the copy is kept
            // and this kill removed nothing.
            ++tally.kill_refused;
            out_ << "but the BBS refused the kill: " << visible(answer.words, 200) << "\n";
            break;
        case KillResult::unknown:
            ++tally.kill_unknown;
            out_ << "but the BBS's answer to the kill fits no form: " << visible(answer.words, 200) << "\n";
            break;
        }
    }

    const Options& options_;
    Received& received_;
    TakeSession& session_;
    Kind kind_;
    // The family name, a space and the BBS's name, as take_all joins them; written into each kept
    // record.
    std::string bbs_;
    // Called once for each message that gets as far as the lookup, so every record carries its own
    // time.
    std::function<std::string()> now_;
    std::ostream& out_;
};

// Two killed and one held and killed, without --keep, give "Found 3 messages for this station: 2
// kept in received.out and killed on the BBS, 1 received.out held already (1 killed now)."
// Messages kept without a confirmed kill are not in the 2; they have their own lines below.
std::string summary(const Tally& t, bool keep) {
    std::string s = "Found " + plural(t.found, "message", "messages") + " for this station";
    // One of the two is zero in any run: --keep never kills, and without it `kept` is never
    // raised.
    const std::size_t taken = t.killed + t.kept;
    s += ": " + std::to_string(taken) + " kept in received.out" + (keep ? "" : " and killed on the BBS");
    if (t.held_killed + t.held > 0)
        s += ", " + std::to_string(t.held_killed + t.held) + " received.out held already" +
             (t.held_killed > 0 ? " (" + std::to_string(t.held_killed) + " killed now)" : "");
    s += ".\n";
    if (t.kill_refused > 0) s += "Kept, but the BBS refused the kill: " + std::to_string(t.kill_refused) + ".\n";
    if (t.kill_unknown > 0) s += "Kept, the kill not confirmed: " + std::to_string(t.kill_unknown) + ".\n";
    if (t.not_taken > 0) s += "Left on the BBS, not taken: " + std::to_string(t.not_taken) + ".\n";
    if (t.passed_over > 0)
        s += "Passed over, delivered by another station already: " + std::to_string(t.passed_over) + ".\n";
    return s;
}

int stopped(std::ostream& err) {
    err << "velmora-take: stopped by a signal; what received.out holds was kept, and nothing else was killed\n";
    return send::stopped_status();
}

} // namespace

int take_all(const Options& options, const std::filesystem::path& folder, std::ostream& out, std::ostream& err,
             Seams seams) {
    // Taken before received.out is opened, so a second run in the same folder turns back without
    // touching the file.
    auto lock = system::FolderLock::try_take(folder, system::FolderRole::taker);
    if (!lock) {
        err << "velmora-take: another velmora-take is working in this folder; try again when it has finished\n";
        return exit_status::folder_busy;
    }
    Received received = Received::open(folder, !options.list);
    if (received.torn_bytes_cut() > 0)
        out << "received.out ended in an unfinished record (" << received.torn_bytes_cut()
            << " bytes), cut off: its message was never killed, and is taken again.\n";
    if (received.unreadable() > 0)
        out << "received.out: " << plural(received.unreadable(), "stretch", "stretches")
            << " that are no kept message, passed over.\n";

    const std::string bbs = send::bbs_name(options.bbs);
    // The logging callbacks below capture `log` by reference, so it is declared before the link
    // and the sessions and outlives them.
    send::SessionLog log(options.bbs.log_path, &err);
    log.note("velmora-take to " + bbs + " as " + options.bbs.call + ", " + system::utc_now());
    send::SessionOptions login;
    login.call = options.bbs.call;
    login.name = options.bbs.name;
    // No --timeout is the sender's default, not a step with no time at all.
    login.timeout = send::step_timeout(options.bbs);
    login.settle = seams.settle;
    if (seams.clock) login.clock = seams.clock;
    // Runs only when the login asks for it, so nobody is prompted for a password that the BBS does
    // not want or the options already give.
    login.password = [&]() {
        return options.bbs.password ? *options.bbs.password : send::ask_password(options.bbs.call, bbs);
    };
    if (log.active()) login.log = [&log](char direction, std::string_view bytes) { log.add(direction, bytes); };

    // Declared outside the try because they are used after it, and filled inside so that their
    // failures are caught. The link comes first, so it is destroyed after the session that refers
    // to it.
    std::unique_ptr<send::Link> link;
    std::optional<send::BbsSession> bbs_session;
    std::optional<send::StopOnSignals> stop;
    // `finish` reads this copy, not the Run's own tally, so each path must copy `run.tally` before
    // calling it.
    Tally tally;
    auto finish = [&](int status) {
        if (!options.list) out << summary(tally, options.keep);
        return status;
    };
    try {
        // In place before the link is opened, so that a signal while connecting or logging in is
        // covered too.
        stop.emplace();
        // A connect seam wins; otherwise an empty command means telnet to the host and port, and
        // any other command is run as the link.
        link = seams.connect ? seams.connect()
               : options.bbs.command.empty()
                   ? send::open_telnet(options.bbs.host, options.bbs.port, login.timeout)
                   : send::open_command(options.bbs.command);
        bbs_session.emplace(*link, login);
        bbs_session->log_in();
    } catch (const send::LoginError& error) {
        err << "velmora-take: the BBS " << bbs << " did not let " << options.bbs.call << " in: " << error.what() << "\n";
        return exit_status::link_failed;
    } catch (const send::Interrupted&) {
        return stopped(err);
    } catch (const send::LinkError& error) {
        // Handlers are tried from the top, so this one gets only the link failures the two before
        // it did not take.
        err << "velmora-take: no link to the BBS " << bbs << ": " << error.what() << "\n";
        return exit_status::link_failed;
    }
    auto log_out = [&] {
        try {
            bbs_session->log_out();
        } catch (const send::LinkError&) {
            // Whatever was kept is on the disk; a link that drops on the way out loses nothing.
        }
    };
    // The family is known only after the login, which is why the checks on --area come this late
    // and must log out before they return.
    const auto kind = kind_named(bbs_session->family().name);
    if (!kind) {
        err << "velmora-take: the BBS " << bbs << " is none of the families velmora-take knows (F6FBB, LinBPQ, "
            << "JNOS): nothing taken\n";
        log_out();
        return exit_status::link_failed;
    }
    if (*kind == Kind::jnos && options.areas.empty()) {
        err << "velmora-take: JNOS keeps NTS traffic in message areas: name each one to look in with --area "
               "(as --area NTSIL)\n";
        log_out();
        return exit_status::usage;
    }
    if (*kind != Kind::jnos && !options.areas.empty())
        out << bbs_session->family().name << " lists all its traffic at once: --area is left unused.\n";

    // Timeout, settle, clock and log match those of the login, so both sessions wait and log
    // alike.
    SessionSettings settings;
    settings.timeout = login.timeout;
    settings.settle = seams.settle;
    if (seams.clock) settings.clock = seams.clock;
    if (log.active()) settings.log = [&log](char direction, std::string_view bytes) { log.add(direction, bytes); };
    std::string prompt = bbs_session->command_prompt();
    if (*kind == Kind::jnos) prompt = any_area_prompt(prompt);
    // Works over the same link as bbs_session, which is kept for logging out; session.finish()
    // therefore comes before log_out() at the end.
    TakeSession session(*link, *kind, prompt, settings);
    Run run(options, received, session, *kind, std::string(bbs_session->family().name) + " " + bbs,
            seams.now ? seams.now : system::utc_now, out);
    try {
        if (*kind == Kind::jnos) {
            for (const std::string& area : options.areas) {
                const Answer opened = session.command("A " + area);
                bool open = false;
                // One fitting line is enough, wherever it stands in the answer.
                for (const std::string& line : opened.lines) open = open || send::matches("@: # message*", send::normalized(line));
                if (!open) {
                    // An area that does not open counts as one message not taken, so a run without
                    // --list ends with some_left even if the other areas went well. The next area
                    // is still tried.
                    ++run.tally.not_taken;
                    out << "The area " << area << " did not open: "
                        << (opened.lines.empty() ? std::string("(nothing)") : visible(send::normalized(opened.lines.front())))
                        << "\n";
                    continue;
                }
                out << "Area " << area << ":\n";
                run.take_listed();
            }
        } else {
            run.take_listed();
        }
    } catch (const send::Interrupted&) {
        tally = run.tally;
        out << "\n";
        // Called for the summary alone; the exit status comes from stopped().
        finish(0);
        return stopped(err);
    } catch (const send::LinkError& error) {
        tally = run.tally;
        out << "\n";
        err << "velmora-take: the link to the BBS failed: " << error.what()
            << "; nothing was killed that is not in received.out\n";
        // No logout here, since the link it would need has failed.
        return finish(exit_status::link_failed);
    } catch (const RunError& error) {
        tally = run.tally;
        // Completes the line take_one left open at " ... " when keep() threw. The link still
        // works, so the session is finished and logged out in the usual way.
        out << "not kept, not killed\n";
        err << "velmora-take: " << error.what() << "; the message stays on the BBS\n";
        try {
            session.finish();
        } catch (const send::LinkError&) {
        }
        log_out();
        return finish(exit_status::file_error);
    }
    tally = run.tally;
    try {
        session.finish();
    } catch (const send::LinkError&) {
    }
    log_out();
    if (options.list) {
        out << "Would take " << plural(tally.found, "message", "messages") << ".\n";
        return exit_status::all_taken;
    }
    return finish(tally.left() == 0 ? exit_status::all_taken : exit_status::some_left);
}

} // namespace velmora::take
