// SPDX-License-Identifier: GPL-3.0-or-later
// Whole runs of velmora-take against the recorded F6FBB, LinBPQ and JNOS
// (recorded_bbs.hpp), each replayed with its answers whole and one byte at a
// time: what is listed, read, kept in received.out (byte for byte: the
// fixtures in tests/fixtures/take/expected), killed, and left; the traps the
// recordings show (F6FBB's pages and its killed messages still readable,
// LinBPQ's delivered flag, JNOS renumbering its area).
#include "recorded_bbs.hpp"
#include "support/temp_folder.hpp"
#include "take/taker.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace velmora::testing {
namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
    std::vector<std::string> sent, unanswered, from;
};

take::Options options_for(std::vector<std::string> zips, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"velmora-take", "--call", "N0CALL", "bbs.example"};
    for (const std::string& z : zips) args.insert(args.end(), {"--zip", z});
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    // No settings: no HOME, and for the system's folders nobody's home, never there (unset is /etc/xdg).
    const send::Environment none = [](const std::string& name) {
        return name == "XDG_CONFIG_DIRS" ? std::optional<std::string>("/nonexistent") : std::nullopt;
    };
    take::Options o = take::parse(static_cast<int>(argv.size()), argv.data(), none);
    o.bbs.password = "secret";
    o.bbs.timeout_seconds = 30;
    return o;
}

Outcome run(const TempFolder& folder, const std::string& family, const std::vector<std::string>& recordings,
        const take::Options& options, bool byte_at_a_time, std::function<void(RecordedBbs&)> set_up = {}) {
    auto bbs = std::make_unique<RecordedBbs>(family, recordings, byte_at_a_time);
    if (set_up) set_up(*bbs);
    take::Seams seams;
    seams.clock = bbs->clock();
    seams.now = [] { return std::string("2026-12-25 18:00:00 UTC"); };
    std::ostringstream out, err;
    // The link lives until the run returns: keep what it saw before it goes.
    Outcome r;
    struct Keep final : send::Link {
        std::unique_ptr<RecordedBbs> inner;
        Outcome* r;
        void send(std::string_view b, std::chrono::milliseconds t) override { inner->send(b, t); }
        std::string receive(std::chrono::milliseconds t) override { return inner->receive(t); }
        ~Keep() override {
            r->sent = inner->sent();
            r->unanswered = inner->unanswered();
            r->from = inner->answered_from();
        }
    };
    seams.connect = [&]() -> std::unique_ptr<send::Link> {
        auto k = std::make_unique<Keep>();
        k->inner = std::move(bbs);
        k->r = &r;
        return k;
    };
    r.status = take::take_all(options, folder.path(), out, err, seams);
    r.out = out.str();
    r.err = err.str();
    return r;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l == "\r\n" ? "<CR LF>\n" : l == " " ? "<space>\n" : l.substr(0, l.find('\r')) + "\n";
    return s;
}

struct Case {
    const char* name;
    const char* family;
    std::vector<std::string> recordings;
    std::vector<std::string> zips;
    std::vector<std::string> extra;
    std::string commands;  // every line sent after the login, the page answers as <CR LF> or <space>
    const char* expected;  // tests/fixtures/take/expected/<name>.out; "" when received.out stays empty
    int status;
    std::vector<std::string> said; // in the report, in this order
};

const std::vector<std::string> fbb_all{"list_traffic", "read_traffic", "kill_traffic", "read_killed", "take_all", "list_empty"};
const std::vector<std::string> bpq_all{"read_traffic", "kill_traffic", "read_killed", "take_other", "take_all", "kill_delivered", "list_empty"};
const std::vector<std::string> jnos_all{"list_traffic", "read_traffic", "kill_traffic", "read_killed", "take_all", "list_empty"};

const Case cases[] = {
    {"fbb_take_all", "f6fbb", {"take_all", "list_empty"}, {"627"}, {},
     "LT\nR 103\n<CR LF>\nK 103\nR 107\n<CR LF>\nK 107\nB\n", "fbb_take_all", 0,
     {"103 62702@NTSIL from N1ABC, 1225/1746, 141 bytes, \"SPRINGFIELD IL 217-555-0142\" ... kept, killed",
      "107 62701@NTSIL", "kept, killed", "Found 2 messages for this station: 2 kept in received.out and killed on the BBS."}},
    {"fbb_from_the_start", "f6fbb", fbb_all, {"62701"}, {},
     "LT\nR 101\n<CR LF>\nK 101\nR 107\n<CR LF>\nK 107\nB\n", "fbb_from_the_start", 0,
     {"101 62701@NTSIL", "kept, killed", "107 62701@NTSIL", "kept, killed", "2 kept in received.out and killed"}},
    // Between the list and the read another station killed 101: F6FBB still shows it, as TK.
    {"fbb_killed_meanwhile", "f6fbb", {"list_traffic", "read_killed", "take_all"}, {"62701"}, {},
     "LT\nR 101\n<CR LF>\nR 107\n<CR LF>\nK 107\nB\n", "fbb_killed_meanwhile", 0,
     {"101 62701@NTSIL", "passed over, not killed: the BBS shows it killed already", "107 62701@NTSIL", "kept, killed",
      "Passed over, delivered by another station already: 1."}},
    {"fbb_keep", "f6fbb", {"take_all"}, {"627"}, {"--keep"}, "LT\nR 103\n<CR LF>\nR 107\n<CR LF>\nB\n", "fbb_take_all", 0,
     {"kept\n", "2 kept in received.out."}},
    {"fbb_list", "f6fbb", {"list_traffic"}, {"627"}, {"--list"}, "LT\nB\n", "", 0,
     {"  101 62701@NTSIL from N1ABC, 1225/1746, 141 bytes, \"SPRINGFIELD IL 217-555-0100\"\n", "  103 62702@NTSIL",
      "  107 62701@NTSIL", "Would take 3 messages."}},
    {"fbb_nothing", "f6fbb", {"list_empty"}, {"627"}, {}, "LT\nB\n", "", 0, {"Found 0 messages for this station"}},

    {"bpq_from_the_start", "linbpq", bpq_all, {"627"}, {},
     "LT\nR 3\nK 3\nR 4\nK 4\nR 6\nK 6\nB\n", "bpq_from_the_start", 0,
     {"3 62701@NTSIL from N1ABC, 25-Dec, 152 bytes, \"SPRINGFIELD IL 217-555-0100\" ... kept, killed", "4 62702@NTSIL",
      "6 62701@NTSIL", "3 kept in received.out and killed"}},
    // Flagged as delivered (D n) by a station, and one of them after it was killed: neither is taken.
    {"bpq_delivered_flag", "linbpq", {"take_all", "kill_delivered", "list_empty"}, {"627"}, {},
     "LT\nR 4\nK 4\nB\n", "bpq_delivered_flag", 0,
     {"3 62701@NTSIL", "passed over, not killed: the BBS has it flagged as delivered (status D)", "4 62702@NTSIL",
      "kept, killed", "6 62701@NTSIL", "flagged as delivered", "Passed over, delivered by another station already: 2."}},
    {"bpq_list", "linbpq", {"list_traffic"}, {"62701"}, {"--list"}, "LT\nB\n", "", 0,
     {"  3 62701@NTSIL from N1ABC, 25-Dec, 152 bytes", "  6 62701@NTSIL", "Would take 2 messages."}},

    // JNOS renumbers: the second message listed by number 2 is, when read, the 62702 one.
    {"jnos_renumbered", "jnos", jnos_all, {"62701"}, {"--area", "NTSIL"},
     "A NTSIL\nLA\nR 1\nLA\nK 1\nLA\nR 2\nLA\nB\n", "jnos_renumbered", 1,
     {"Area NTSIL:", "1 62701@ntsil from n1abc, Dec 25, 508 bytes, \"SPRINGFIELD IL 217-555-0100\" ... kept, killed",
      "2 62701@ntsil", "not taken, not killed: not the message listed: the list shows it to 62701, the read to 62702"}},
    {"jnos_list", "jnos", {"list_traffic"}, {"627"}, {"--list", "--area", "NTSIL"}, "A NTSIL\nLA\nB\n", "", 0,
     {"  1 62701@ntsil", "  2 62701@ntsil", "  3 62702@ntsil", "Would take 3 messages."}},
    {"jnos_no_such_area", "jnos", {"kill_traffic"}, {"627"}, {"--area", "ALL"}, "A ALL\nB\n", "", 1,
     {"The area ALL did not open: No such message area: all"}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Recorded : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(Recorded, TakesListsAndKillsAsTheRecordingsAllow) {
    const auto& [c, bytewise] = GetParam();
    TempFolder folder;
    Outcome r = run(folder, c.family, c.recordings, options_for(c.zips, c.extra), bytewise);
    SCOPED_TRACE(r.out + r.err + "answered from:\n" + joined(r.from));
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.unanswered.empty()) << joined(r.unanswered);
    // The login's lines first, then the commands.
    std::vector<std::string> commands(r.sent.begin() + (std::string(c.family) == "f6fbb" ? 1 : std::string(c.family) == "linbpq" ? 3 : 2), r.sent.end());
    EXPECT_EQ(joined(commands), c.commands);
    const std::string expected = *c.expected ? fixture(std::string("take/expected/") + c.expected + ".out") : "";
    EXPECT_EQ(folder.exists("received.out") ? folder.read("received.out") : "", expected);
    std::size_t at = 0;
    for (const std::string& s : c.said) {
        std::size_t found = r.out.find(s, at);
        EXPECT_NE(found, std::string::npos) << "not said (in order): " << s;
        if (found != std::string::npos) at = found + s.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, Recorded, ::testing::Combine(::testing::ValuesIn(cases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_bytewise" : "_whole");
                         });

} // namespace
} // namespace velmora::testing

namespace velmora::testing {
namespace {

TEST(RecordedDrops, ALinkLostInTheReadKeepsAndKillsNothingOneLostInTheKillKeepsAndTheRerunKillsWithoutKeepingAgain) {
    const std::string all = fixture("take/expected/fbb_take_all.out");
    const std::string first_record = all.substr(0, all.find("--- velmora-take kept message", 1));
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "one byte at a time" : "whole");
        {
            TempFolder station;
            Outcome lost = run(station, "f6fbb", {"take_all"}, options_for({"627"}), bytewise,
                               [](RecordedBbs& bbs) { bbs.drop_after("R 103\r\n", 300); });
            EXPECT_EQ(lost.status, 2) << lost.out << lost.err;
            EXPECT_EQ(station.exists("received.out") ? station.read("received.out") : "", "");
            EXPECT_EQ(joined(lost.sent), "N0CALL\nLT\nR 103\n") << lost.out;
        }
        TempFolder station;
        Outcome lost = run(station, "f6fbb", {"take_all"}, options_for({"627"}), bytewise,
                           [](RecordedBbs& bbs) { bbs.drop_after("K 103\r\n", 0); });
        EXPECT_EQ(lost.status, 2) << lost.out << lost.err;
        EXPECT_NE(lost.out.find("kept, the kill was not confirmed (the link failed during it)"), std::string::npos)
            << lost.out;
        EXPECT_EQ(station.read("received.out"), first_record);
        // The BBS never got the kill: the next run finds 103 listed, reads it, and kills it without keeping it again.
        Outcome rerun = run(station, "f6fbb", {"take_all"}, options_for({"627"}), bytewise);
        EXPECT_EQ(rerun.status, 0) << rerun.out << rerun.err;
        EXPECT_NE(rerun.out.find("already in received.out, killed"), std::string::npos) << rerun.out;
        EXPECT_EQ(joined(rerun.sent), "N0CALL\nLT\nR 103\n<CR LF>\nK 103\nR 107\n<CR LF>\nK 107\nB\n");
        EXPECT_EQ(station.read("received.out"), all);
    }
}

} // namespace
} // namespace velmora::testing
