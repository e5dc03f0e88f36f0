// SPDX-License-Identifier: GPL-3.0-or-later
// The AGW link. It rides on a plain TCP link to the modem and keeps the
// connection's state: data from the BBS waits in `inbox_` until it is asked
// for, and a disconnect the modem reports is held in `gone_` until that data
// is taken, so an answer that came before the link broke is never lost. The
// window is kept by asking the modem how many of our frames are still
// unacknowledged ('Y') before sending more than it allows.
#include "send/agw_link.hpp"

#include "system/text.hpp"

#include <algorithm>
#include <utility>

namespace velmora::send {

namespace agw {

namespace {

void put_call(std::string& wire, std::string_view call) {
    std::string field(10, '\0');
    call = call.substr(0, 9);
    std::copy(call.begin(), call.end(), field.begin());
    wire += field;
}

std::string call_at(std::string_view header, std::size_t at) {
    std::string_view field = header.substr(at, 10);
    return std::string(field.substr(0, std::min(field.find('\0'), field.size())));
}

std::uint32_t little_endian_at(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

constexpr std::size_t data_length_at = 28;

} // namespace

std::string encode(const Frame& frame) {
    std::string wire;
    wire.reserve(header_size + frame.data.size());
    wire += {static_cast<char>(frame.port), '\0', '\0', '\0', frame.kind, '\0', static_cast<char>(frame.pid), '\0'};
    put_call(wire, frame.from);
    put_call(wire, frame.to);
    auto length = static_cast<std::uint32_t>(frame.data.size());
    for (int i = 0; i < 4; ++i) wire += static_cast<char>((length >> (8 * i)) & 0xFF);
    wire += std::string(4, '\0');
    wire += frame.data;
    return wire;
}

void FrameReader::feed(std::string_view bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= header_size) {
        std::uint32_t length = little_endian_at(buffer_, data_length_at);
        if (length > max_data)
            throw LinkError("this is no AGW modem: it announced a frame of " + std::to_string(length) + " bytes");
    }
}

std::optional<Frame> FrameReader::next() {
    if (buffer_.size() < header_size) return std::nullopt;
    std::size_t length = little_endian_at(buffer_, data_length_at);
    if (buffer_.size() < header_size + length) return std::nullopt;
    Frame frame;
    frame.port = static_cast<std::uint8_t>(buffer_[0]);
    frame.kind = buffer_[4];
    frame.pid = static_cast<std::uint8_t>(buffer_[6]);
    frame.from = call_at(buffer_, 8);
    frame.to = call_at(buffer_, 18);
    frame.data = buffer_.substr(header_size, length);
    buffer_.erase(0, header_size + length);
    // The next header may be whole already: its length is judged now, not when more comes.
    if (buffer_.size() >= header_size && little_endian_at(buffer_, data_length_at) > max_data)
        feed({});
    return frame;
}

bool is_call(std::string_view call) {
    std::size_t dash = call.find('-');
    std::string_view base = call.substr(0, dash);
    if (base.empty() || base.size() > 6) return false;
    for (char c : base)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    if (dash == std::string_view::npos) return true;
    std::string_view ssid = call.substr(dash + 1);
    if (ssid.empty() || ssid.size() > 2 || (ssid.size() == 2 && ssid[0] == '0')) return false;
    int value = 0;
    for (char c : ssid) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= 15;
}

} // namespace agw

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using system::equal_ignoring_case;
using system::to_upper;
using system::whole_seconds;

/// The modem's own words, fit to be shown: printable ASCII, at most 120 characters.
std::string modem_words(std::string_view data) {
    std::string out;
    for (char c : data.substr(0, 120))
        if (c >= ' ' && c <= '~') out += c;
        else if (c == '\r' || c == '\n') out += ' ';
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

milliseconds left_until(Clock::time_point deadline) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

class AgwLink final : public Link {
public:
    AgwLink(std::unique_ptr<Link> modem, AgwSettings settings)
        : modem_(std::move(modem)), s_(std::move(settings)), port_(static_cast<std::uint8_t>(s_.radio_port - 1)) {}

    ~AgwLink() override {
        // Every way out: what we sent last (the log-off) is let go out first, unless a signal is ending us.
        try {
            if (connected_ && !gone_ && !stop_requested()) wait_until_sent(Clock::now() + std::chrono::seconds(10));
        } catch (const LinkError&) {
        }
        try {
            if ((connected_ || connecting_) && !gone_) put({port_, 'd', 0, s_.call, s_.bbs, {}});
            if (registered_) put({port_, 'x', 0, s_.call, {}, {}});
        } catch (const LinkError&) {
            // The modem is gone too: it drops what was ours when the connection to it ends.
        }
    }

    void open() {
        auto deadline = Clock::now() + s_.timeout;
        // A modem answers a registration at once; a peer that says nothing in this time is no modem.
        auto answer_deadline = std::min(deadline, Clock::now() + std::chrono::seconds(10));
        put({port_, 'X', 0, s_.call, {}, {}});
        for (;;) {
            std::optional<agw::Frame> frame = next_frame(answer_deadline);
            if (!frame)
                throw LinkError("no answer from the modem at " + modem_name() + " to the registration of " + s_.call +
                                ": is it an AGW modem?");
            if (frame->kind != 'X') continue;
            if (frame->data.empty() || frame->data[0] != 1)
                throw LinkError("the modem at " + modem_name() + " would not register " + s_.call + " on radio port " +
                                std::to_string(s_.radio_port) + " (has it such a port?)");
            registered_ = true;
            break;
        }

        if (s_.via.empty()) {
            put({port_, 'C', agw::pid_data, s_.call, s_.bbs, {}});
        } else {
            std::string digipeaters(1, static_cast<char>(s_.via.size()));
            for (const std::string& call : s_.via) {
                std::string field(10, '\0');
                std::copy(call.begin(), call.end(), field.begin());
                digipeaters += field;
            }
            put({port_, 'v', agw::pid_data, s_.call, s_.bbs, digipeaters});
        }
        connecting_ = true;
        while (!connected_) {
            if (gone_) throw LinkError(*gone_);
            if (!await_frame(deadline))
                throw LinkError("no connection to " + s_.bbs + " within " + whole_seconds(s_.timeout) + " s");
        }
        connecting_ = false;
    }

    void send(std::string_view bytes, milliseconds timeout) override {
        auto deadline = Clock::now() + timeout;
        while (!bytes.empty()) {
            if (gone_) throw LinkError(*gone_); // what came before it may still be received
            if (unacknowledged_ >= s_.window) {
                ask_unacknowledged(deadline);
                // Full: wait for the modem to get some acknowledged, asking again now and then.
                while (unacknowledged_ >= s_.window) {
                    auto pause = std::min(Clock::now() + milliseconds(500), deadline);
                    while (Clock::now() < pause && await_frame(pause)) throw_if_gone();
                    throw_if_gone();
                    if (Clock::now() >= deadline)
                        throw LinkError("the radio link did not take what was sent within " + whole_seconds(timeout) +
                                        " s");
                    ask_unacknowledged(deadline);
                }
            }
            std::string_view piece = bytes.substr(0, s_.packet_length);
            put({port_, 'D', agw::pid_data, s_.call, s_.bbs, std::string(piece)}, left_until(deadline));
            ++unacknowledged_;
            bytes.remove_prefix(piece.size());
        }
    }

    std::string receive(milliseconds timeout) override {
        auto deadline = Clock::now() + timeout;
        while (inbox_.empty()) {
            throw_if_gone();
            if (!await_frame(deadline)) return {};
        }
        // What else has come already goes with it, as much as one answer may hold: a modem that never stops
        // sending does not hold the caller here.
        for (int more = 0; more < 64 && inbox_.size() < max_inbox && await_frame(Clock::now()); ++more) {}
        return std::exchange(inbox_, {});
    }

private:
    std::string modem_name() const {
        bool ipv6 = s_.host.find(':') != std::string::npos;
        return (ipv6 ? "[" + s_.host + "]" : s_.host) + ":" + std::to_string(s_.port);
    }

    void put(const agw::Frame& frame, milliseconds timeout = milliseconds(10000)) {
        modem_->send(agw::encode(frame), timeout);
    }

    void throw_if_gone() {
        if (gone_ && inbox_.empty()) throw LinkError(*gone_);
    }

    /// The next frame from the modem by `deadline`; nothing when none came.
    std::optional<agw::Frame> next_frame(Clock::time_point deadline) {
        for (;;) {
            if (std::optional<agw::Frame> frame = reader_.next()) return frame;
            std::string bytes = modem_->receive(left_until(deadline));
            if (bytes.empty()) {
                if (Clock::now() >= deadline) return std::nullopt;
                continue;
            }
            reader_.feed(bytes);
        }
    }

    /// Takes one frame from the modem by `deadline` into the connection's state; false when none came.
    bool await_frame(Clock::time_point deadline) {
        std::optional<agw::Frame> frame;
        try {
            frame = next_frame(deadline);
        } catch (const Interrupted&) {
            throw;
        } catch (const LinkError& error) {
            throw LinkError(std::string("the modem at ") + modem_name() + ": " + error.what());
        }
        if (!frame) return false;
        take(*frame);
        return true;
    }

    bool from_bbs(const agw::Frame& frame) const { return frame.port == port_ && equal_ignoring_case(frame.from, s_.bbs); }

    void take(const agw::Frame& frame) {
        switch (frame.kind) {
        case 'D':
            if (connected_ && !gone_ && from_bbs(frame)) {
                // What the BBS says while we send waits here; a BBS that floods it is no BBS talking.
                if (inbox_.size() + frame.data.size() > max_inbox)
                    throw LinkError("the BBS sent more than " + std::to_string(max_inbox) + " bytes without being read");
                inbox_ += frame.data;
            }
            break;
        case 'C':
            if (connecting_ && from_bbs(frame)) {
                connected_ = true;
                note(modem_words(frame.data));
            }
            break;
        case 'd':
            if (from_bbs(frame) && (connected_ || connecting_) && !gone_) {
                std::string words = modem_words(frame.data);
                note(words);
                gone_ = reason(words);
            }
            break;
        case 'Y':
            if (frame.data.size() >= 4 && frame.port == port_ && equal_ignoring_case(frame.to, s_.bbs)) {
                std::uint32_t count = 0;
                for (std::size_t i = 0; i < 4; ++i)
                    count |= std::uint32_t(static_cast<unsigned char>(frame.data[i])) << (8 * i);
                unacknowledged_ = count;
                answered_ = true;
            }
            break;
        default:
            break; // what else a modem tells (heard stations, monitor frames) is not ours
        }
    }

    std::string reason(const std::string& words) const {
        const bool retry_out = to_upper(words).find("RETRYOUT") != std::string::npos;
        const std::string quoted = words.empty() ? "" : " (\"" + words + "\")";
        if (connecting_ && retry_out)
            return "retry-out: " + s_.bbs + " did not answer the connect request, and the modem gave up after its "
                   "retries" + quoted;
        if (connecting_) return s_.bbs + " refused the connection" + quoted;
        if (retry_out)
            return "retry-out: " + s_.bbs + " stopped answering, and the modem gave up on the link after its retries" +
                   quoted;
        return s_.bbs + " ended the radio link" + quoted;
    }

    void note(const std::string& words) {
        if (s_.note && !words.empty()) s_.note(words);
    }

    void ask_unacknowledged(Clock::time_point deadline) {
        answered_ = false;
        put({port_, 'Y', 0, s_.call, s_.bbs, {}}, left_until(deadline));
        while (!answered_) {
            throw_if_gone();
            if (!await_frame(deadline)) throw LinkError("the modem did not say how many frames wait to be sent");
        }
    }

    void wait_until_sent(Clock::time_point deadline) {
        ask_unacknowledged(deadline);
        while (unacknowledged_ > 0 && !gone_ && Clock::now() < deadline) {
            auto pause = std::min(Clock::now() + milliseconds(500), deadline);
            while (Clock::now() < pause && await_frame(pause)) {}
            if (!gone_) ask_unacknowledged(deadline);
        }
    }

    static constexpr std::size_t max_inbox = 1 << 20;
    std::unique_ptr<Link> modem_;
    AgwSettings s_;
    std::uint8_t port_;
    agw::FrameReader reader_;
    bool registered_ = false;
    bool connecting_ = false;
    bool connected_ = false;
    std::optional<std::string> gone_; // why the connection ended, once the modem said so
    std::string inbox_;               // data from the BBS not yet received
    std::size_t unacknowledged_ = 0;  // our data frames the modem still holds, as it last said and since
    bool answered_ = false;
};

} // namespace

std::chrono::milliseconds radio_quiet_moment(std::size_t packet_length) {
    // Within one answer the BBS's frames come as fast as the air carries them; between its bursts it waits for
    // our acknowledgement. Quiet for longer than a frame and a turnaround is the end of what it had to say.
    auto frame_on_air = std::chrono::milliseconds(static_cast<long>((packet_length + 20) * 8 * 1000 / 1200));
    return std::chrono::milliseconds(2000) + frame_on_air;
}

std::chrono::milliseconds radio_step_timeout(std::size_t digipeaters) {
    // A frame is resent after FRACK (3 s by default) times 2 per digipeater plus 1, up to 10 times.
    return std::chrono::milliseconds(120000 * static_cast<long>(2 * digipeaters + 1));
}

std::unique_ptr<Link> open_agw(const AgwSettings& settings) {
    std::unique_ptr<Link> modem;
    try {
        modem = open_tcp(settings.host, settings.port, std::min(settings.timeout, std::chrono::milliseconds(10000)));
    } catch (const Interrupted&) {
        throw;
    } catch (const LinkError& error) {
        throw LinkError(std::string("no AGW modem: ") + error.what());
    }
    return open_agw(std::move(modem), settings);
}

std::unique_ptr<Link> open_agw(std::unique_ptr<Link> modem, const AgwSettings& settings) {
    auto link = std::make_unique<AgwLink>(std::move(modem), settings);
    link->open();
    return link;
}

} // namespace velmora::send
