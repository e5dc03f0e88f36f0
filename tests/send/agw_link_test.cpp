// SPDX-License-Identifier: GPL-3.0-or-later
// The AGW link's framing and its rules against a modem played by the test on
// loopback TCP. This modem is a fake: it answers as Direwolf does, but there is
// no radio behind it, so what it acknowledges and when it reports the link gone
// is up to the test; the real modems are in tests/radio.
#include "send/agw_link.hpp"

#include "loopback_bbs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velmora::send {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackListener;

// Checks the AGW link in two layers: frames encoded, cut up and read back as plain values, and
// whole links opened with open_agw against FakeModem on loopback TCP. The fake modem runs in its
// own thread, records a frame before handing it to the test's answer function, and the answer
// sends replies back over the same socket. A link test therefore ends the link first, then calls
// wait_closed(), and reads got() after that; read sooner, the record could lack the frames sent on
// the way out. What an answer function shares with the test body needs a lock of its own.
TEST(AgwFrames, SurviveAnyCutOfTheStream) {
    const agw::Frame sent[] = {
        {0, 'X', 0, "N0CALL", {}, {}},
        {1, 'D', agw::pid_data, "N0CALL-15", "N0BBS-1", std::string("ST 62701\r\n\0\xff", 12)},
        {0, 'v', agw::pid_data, "N0CALL", "N0BBS", std::string(1, '\2') + std::string("N0DIG\0\0\0\0\0WIDE2-1\0\0\0", 20)},
    };
    // The sizes pin the wire form: the second frame carries 12 bytes of data and the third 21,
    // with NULs and a 0xFF among them, so a reader that stopped at a NUL would lose data. The
    // explicit lengths given to std::string keep those NULs.
    std::string wire;
    for (const auto& f : sent) wire += agw::encode(f);
    ASSERT_EQ(wire.size(), 3 * agw::header_size + 12 + 21);
    // Cuts of 1 and 7 split headers and data at many places, 36 is exactly one AGW header, 37 runs
    // one byte past it, and 1000 gives the whole stream in one read, where next() must yield three
    // frames from one feed().
    for (std::size_t piece : {1u, 7u, 36u, 37u, 1000u}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        agw::FrameReader reader;
        std::vector<agw::Frame> got;
        for (std::size_t at = 0; at < wire.size(); at += piece) {
            reader.feed(std::string_view(wire).substr(at, piece));
            while (auto f = reader.next()) got.push_back(*f);
        }
        // An ASSERT, since the loop below indexes got and must not run on a shorter vector.
        ASSERT_EQ(got.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(got[i].port, sent[i].port);
            EXPECT_EQ(got[i].kind, sent[i].kind);
            EXPECT_EQ(got[i].pid, sent[i].pid);
            EXPECT_EQ(got[i].from, sent[i].from);
            EXPECT_EQ(got[i].to, sent[i].to);
            EXPECT_EQ(got[i].data, sent[i].data);
        }
    }
}

TEST(AgwFrames, AHeaderAnnouncingMoreThanAnyModemSendsEndsTheLink) {
    // What a telnet BBS greets with, read as a header: its "length" is four letters.
    agw::FrameReader reader;
    // In the AGW header the length is the four bytes from offset 28, low byte first. Here they are
    // "llsi", or 0x69736C6C, about 1.7 billion. feed() itself has to throw; waiting for that much
    // data would look like a silent modem.
    EXPECT_THROW(reader.feed("N0BBS BBS. TELNET Access\r\nCallsign : "), LinkError);
}

// The SSID may be left out or run up to 15, without a leading zero, and small letters pass. An
// SSID of 16, a dash with nothing after it or before it, and a blank or dash inside the call are
// refused.
TEST(AgwCalls, AsModemsTakeThem) {
    for (const char* good : {"N0BBS", "N0BBS-1", "W1AW-15", "K1A", "n0call"}) EXPECT_TRUE(agw::is_call(good)) << good;
    for (const char* bad : {"", "N0BBS-16", "N0BBS-", "TOOLONG7", "N0-BB", "N0BBS-01", "N0 BB", "-1"})
        EXPECT_FALSE(agw::is_call(bad)) << bad;
}

/// A modem on loopback: it records every frame and answers each through `answer`, which may send frames back.
class FakeModem {
public:
    using Answer = std::function<void(const agw::Frame&, FakeModem&)>;
    explicit FakeModem(Answer answer) : answer_(std::move(answer)) {
        // Started in the body and not in the initializer list: run() uses fd_, mutex_ and got_,
        // which are declared after thread_ and would not be constructed yet.
        thread_ = std::thread([this] { run(); });
    }
    ~FakeModem() {
        // The flag ends the poll loop within about 50 ms, but run() does not look at it while it
        // waits in accept(), so the listener is shut down too before the join. The join has to
        // come before the members that run() uses are destroyed.
        stop_ = true;
        listener_.shut_down();
        thread_.join();
    }
    std::uint16_t port() const { return listener_.port(); }
    // Meant to be called from an answer, on the modem's thread, where fd_ is already the accepted
    // connection. MSG_NOSIGNAL keeps a link that has closed its end from killing the test with
    // SIGPIPE; the result is dropped on purpose.
    void put(const agw::Frame& frame) {
        std::string wire = agw::encode(frame);
        (void)!::send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL);
    }
    std::vector<agw::Frame> got() {
        std::lock_guard lock(mutex_);
        return got_;
    }
    /// Waits until the link closed its connection to the modem.
    void wait_closed() {
        // Gives up after 500 waits of 10 ms, about 5 s, and returns without failing; the caller's
        // own expectations then show what is missing.
        for (int i = 0; i < 500 && !closed_; ++i) std::this_thread::sleep_for(10ms);
    }

private:
    // Serves a single connection, then ends. A poll that times out goes round again to look at
    // stop_; a read of 0 means that the link closed its end.
    void run() {
        fd_ = listener_.accept();
        if (fd_ < 0) return;
        agw::FrameReader reader;
        char buffer[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            while (auto frame = reader.next()) {
                {
                    // Recorded before it is answered, so a frame is in got_ by the time the link
                    // can react to the reply. The lock is released before answer_ runs, so an
                    // answer may call got() without a deadlock.
                    std::lock_guard lock(mutex_);
                    got_.push_back(*frame);
                }
                answer_(*frame, *this);
            }
        }
        // Set after the last frame was read and answered, which is what makes got() complete once
        // wait_closed() has seen it.
        closed_ = true;
        ::close(fd_);
    }

    LoopbackListener listener_;
    Answer answer_;
    std::thread thread_;
    std::atomic<bool> stop_{false}, closed_{false};
    int fd_ = -1;
    std::mutex mutex_;
    std::vector<agw::Frame> got_;
};

// The count as the 'Y' answer carries it, four bytes with the lowest first: 2 becomes 02 00 00 00.
std::string count_bytes(std::uint32_t n) {
    return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF), static_cast<char>((n >> 16) & 0xFF),
            static_cast<char>(n >> 24)};
}

/// Registers and connects as Direwolf does, and has every frame acknowledged at once unless `then` answers the
/// question itself; what else comes goes to `then`.
FakeModem::Answer direwolf_like(std::function<void(const agw::Frame&, FakeModem&)> then = {}) {
    // `then` is captured by value, as the returned function outlives this call. When it is given
    // it gets the 'Y' questions too and the last branch is not reached, so a test whose link asks
    // must answer them itself. Replies about a connection swap the calls: they come from the
    // station that was called.
    return [then](const agw::Frame& f, FakeModem& modem) {
        if (f.kind == 'X') modem.put({f.port, 'X', 0, f.from, {}, std::string(1, '\1')});
        else if (f.kind == 'C' || f.kind == 'v')
            modem.put({f.port, 'C', 0, f.to, f.from, "*** CONNECTED With Station " + f.to + "\r"});
        else if (then) then(f, modem);
        else if (f.kind == 'Y') modem.put({f.port, 'Y', 0, f.from, f.to, std::string(4, '\0')});
    };
}

AgwSettings settings(std::uint16_t port) {
    AgwSettings s;
    s.port = port;
    s.call = "N0CALL";
    s.bbs = "N0BBS-1";
    s.timeout = 5s;
    return s;
}

std::string kinds(const std::vector<agw::Frame>& frames) {
    std::string out;
    for (const auto& f : frames) out += f.kind;
    return out;
}

struct RefusalCase {
    const char* name;
    FakeModem::Answer answer;
    std::string reason; // in the LinkError's words
    std::string asked;  // the kinds of frame the modem got, in order, the link's way out included
};

// GoogleTest finds this by argument lookup and prints the case's name in its reports instead of
// the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class AgwOpen : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(AgwOpen, FailsNamingWhyAndLeavesNothingRegistered) {
    const auto& c = GetParam();
    FakeModem modem(c.answer);
    AgwSettings s = settings(modem.port());
    s.radio_port = 2;
    try {
        open_agw(s);
        FAIL() << "no error";
    } catch (const LinkError& e) {
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    // The unregistering 'x' goes out while open_agw fails, and the modem may read it after the
    // exception has arrived here; without the wait the comparison below would be a race.
    modem.wait_closed();
    EXPECT_EQ(kinds(modem.got()), c.asked);
    for (const auto& f : modem.got()) EXPECT_EQ(f.port, 1) << f.kind; // radio port 2 is the modem's second
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgwOpen,
    ::testing::Values(
        RefusalCase{"port_refused",
                    [](const agw::Frame& f, FakeModem& m) {
                        // A data byte of 0 refuses the registration and 1 grants it. After a
                        // refusal there is nothing to take back, so no 'x' is expected.
                        if (f.kind == 'X') m.put({f.port, 'X', 0, f.from, {}, std::string(1, '\0')});
                    },
                    "would not register N0CALL on radio port 2", "X"},
        RefusalCase{"retry_out_on_connect",
                    [](const agw::Frame& f, FakeModem& m) {
                        if (f.kind == 'X') m.put({f.port, 'X', 0, f.from, {}, std::string(1, '\1')});
                        // The modem answers the connect request with 'd' where 'C' would mean
                        // success. The registration made before it still has to be undone, hence
                        // "XCx", with no 'd' from the link because no connection stood.
                        if (f.kind == 'C')
                            m.put({f.port, 'd', 0, f.to, f.from, "*** DISCONNECTED RETRYOUT With " + f.to + "\r"});
                    },
                    "retry-out: N0BBS-1 did not answer the connect request", "XCx"},
        RefusalCase{"busy",
                    [](const agw::Frame& f, FakeModem& m) {
                        if (f.kind == 'X') m.put({f.port, 'X', 0, f.from, {}, std::string(1, '\1')});
                        if (f.kind == 'C')
                            m.put({f.port, 'd', 0, f.to, f.from, "*** DISCONNECTED From Station " + f.to + "\r"});
                    },
                    "N0BBS-1 refused the connection", "XCx"},
        RefusalCase{"no_answer_at_all", [](const agw::Frame&, FakeModem&) {}, "is it an AGW modem?", "X"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AgwLink, ConnectsViaTheDigipeatersInOrder) {
    FakeModem modem(direwolf_like());
    AgwSettings s = settings(modem.port());
    s.via = {"N0DIG", "WIDE2-1"};
    { auto link = open_agw(s); }
    modem.wait_closed();
    auto got = modem.got();
    // got[0] is the registration and got[1] the connect request. The latter is of kind 'v' instead
    // of 'C' when there are digipeaters: one byte with their number, then 10 bytes for each call,
    // padded with NULs, so 1 + 10 + 10 = 21.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1].kind, 'v');
    EXPECT_EQ(got[1].from, "N0CALL");
    EXPECT_EQ(got[1].to, "N0BBS-1");
    EXPECT_EQ(got[1].data, std::string("\2N0DIG\0\0\0\0\0WIDE2-1\0\0\0", 21));
}

TEST(AgwLink, SendsFramesOfThePacketLengthWithinTheWindow) {
    // The modem acknowledges one frame each time it is asked how many are outstanding.
    std::mutex mutex;
    // Written on the modem's thread and read by the test, hence the mutex. They are declared
    // before the modem, so its thread is joined before they go.
    std::size_t outstanding = 0, most = 0;
    std::string carried;
    bool too_long = false;
    FakeModem modem(direwolf_like([&](const agw::Frame& f, FakeModem& m) {
        std::lock_guard lock(mutex);
        if (f.kind == 'D') {
            carried += f.data;
            too_long = too_long || f.data.size() > 32;
            most = std::max(most, ++outstanding);
        } else if (f.kind == 'Y') {
            // With three frames out, the first question brings the answer 2, which leaves room for
            // one more. A link that sent without asking would push `most` above the window.
            if (outstanding > 0) --outstanding;
            m.put({f.port, 'Y', 0, f.from, f.to, count_bytes(static_cast<std::uint32_t>(outstanding))});
        }
    }));
    AgwSettings s = settings(modem.port());
    s.packet_length = 32;
    s.window = 3;
    std::string text;
    // The text comes to 530 bytes, at least 17 frames of 32, so the window of 3 has to be waited
    // for many times.
    for (int i = 0; i < 20; ++i) text += "LINE " + std::to_string(i) + " OF A LONG MESSAGE\r\n";
    {
        auto link = open_agw(s);
        link->send(text, 5s);
    }
    modem.wait_closed();
    std::lock_guard lock(mutex);
    EXPECT_EQ(carried, text);
    EXPECT_FALSE(too_long);
    EXPECT_LE(most, 3u);
    // On the way out: everything let go out first, then disconnect and unregister.
    std::string asked = kinds(modem.got());
    EXPECT_TRUE(asked.ends_with("dx")) << asked;
}

struct GoneCase {
    const char* name;
    std::string modem_says;
    std::string reason;
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class AgwGone : public ::testing::TestWithParam<GoneCase> {};

TEST_P(AgwGone, WhatCameBeforeIsReceivedThenTheLinkFailsWithTheReason) {
    const auto& c = GetParam();
    FakeModem modem(direwolf_like([&](const agw::Frame& f, FakeModem& m) {
        if (f.kind == 'D' && f.data == "B\r\n") {
            m.put({f.port, 'D', agw::pid_data, f.to, f.from, "Bid: 101_N0BBS\r"});
            m.put({f.port, 'd', 0, f.to, f.from, c.modem_says});
        }
    }));
    auto link = open_agw(settings(modem.port()));
    link->send("B\r\n", 2s);
    std::string got;
    // Stops at the 15 bytes of the BBS's line. One more receive() here could meet the link's end
    // and throw outside the try below.
    for (int i = 0; i < 40 && got.size() < 15; ++i) got += link->receive(100ms);
    EXPECT_EQ(got, "Bid: 101_N0BBS\r");
    try {
        link->receive(2s);
        FAIL() << "no error";
    } catch (const LinkError& e) {
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    // The failure lasts: a later send throws as well, and its text does not reach the modem, which
    // is why the list below holds a single 'D'.
    EXPECT_THROW(link->send("more\r\n", 1s), LinkError);
    link.reset();
    modem.wait_closed();
    // The link is gone already: only the registration is taken back.
    EXPECT_EQ(kinds(modem.got()), "XCDx");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgwGone,
    ::testing::Values(GoneCase{"retry_out", "*** DISCONNECTED RETRYOUT With N0BBS-1\r",
                               "retry-out: N0BBS-1 stopped answering, and the modem gave up on the link after its "
                               "retries (\"*** DISCONNECTED RETRYOUT With N0BBS-1\")"},
                      GoneCase{"disconnected", "*** DISCONNECTED From Station N0BBS-1\r",
                               "N0BBS-1 ended the radio link"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AgwLink, NoModemThereIsAnErrorAtOnce) {
    std::uint16_t port;
    {
        // Takes a port from the system and gives it up at the end of the block, so that the
        // connection attempt finds a port with no listener.
        LoopbackListener nobody;
        port = nobody.port();
    }
    try {
        open_agw(settings(port));
        FAIL() << "no error";
    } catch (const LinkError& e) {
        EXPECT_NE(std::string(e.what()).find("no AGW modem: cannot connect to 127.0.0.1:" + std::to_string(port)),
                  std::string::npos)
            << e.what();
    }
}

} // namespace
} // namespace velmora::send
