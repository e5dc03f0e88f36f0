// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the modem side of the AGW link: the input is what the modem sends, in
// pieces (a length byte, then that many bytes), one piece per read; the end of
// the input closes the connection to the modem. The link registers, connects,
// receives, sends a text of several frames, receives again and closes.
// Beyond not crashing or hanging: what the link hands up is exactly the data
// the BBS's call sent on our radio port once connected, in order; every data
// frame we send holds at most the packet length; never more frames go than
// the window beyond what the modem last said was unacknowledged; and on the
// way out the call is taken back once it was registered.
#include "send/agw_link.hpp"
#include "require.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

using velmora::fuzz::require;
using namespace velmora::send;

namespace {

bool same_call(std::string_view a, std::string_view b) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return up(x) == up(y); });
}

struct Seen {
    std::string handed_up;  // what the link's receive returned
    std::string bbs_sent;   // the data frames from the BBS's call on our port while connected, as the modem sent them
    bool connected = false; // the modem said so, after answering the registration
    bool gone = false;      // the modem said the connection ended
    std::size_t beyond = 0, most_beyond = 0, longest = 0;
    bool registered = false;         // the modem answered the registration with yes
    bool unregistered_after = false; // the last frame we sent takes the call back
};

class FuzzModem final : public Link {
public:
    FuzzModem(std::span<const std::uint8_t> input, Seen& seen) : input_(input), seen_(seen) {}

    void send(std::string_view bytes, std::chrono::milliseconds) override {
        ours_.feed(bytes);
        while (auto frame = ours_.next()) {
            if (frame->kind == 'D') {
                seen_.longest = std::max(seen_.longest, frame->data.size());
                seen_.most_beyond = std::max(seen_.most_beyond, ++seen_.beyond);
            }
            seen_.unregistered_after = frame->kind == 'x';
        }
    }

    std::string receive(std::chrono::milliseconds) override {
        if (input_.empty()) throw LinkError("the modem closed the connection");
        std::size_t length = std::min<std::size_t>(input_[0], input_.size() - 1);
        std::string piece(reinterpret_cast<const char*>(input_.data()) + 1, length);
        input_ = input_.subspan(1 + length);
        // A frame too long ends the model where it ends the link: the link reads this piece and fails the same.
        try {
            take(piece);
        } catch (const LinkError&) {
        }
        return piece;
    }

private:
    void take(const std::string& piece) {
        theirs_.feed(piece);
        // The frames in the order the link takes them: up to the registration's answer nothing counts, then
        // until the BBS's connect nothing of its data, and after its disconnect nothing more.
        while (auto frame = theirs_.next()) {
            const bool bbs = frame->port == 0 && same_call(frame->from, "N0BBS-1");
            if (!registered_) {
                if (frame->kind == 'X') {
                    registered_ = true;
                    refused_ = frame->data.empty() || frame->data[0] != 1;
                    seen_.registered = !refused_;
                }
                continue;
            }
            if (refused_ || seen_.gone) continue;
            if (frame->kind == 'C' && bbs) seen_.connected = true;
            if (frame->kind == 'd' && bbs) seen_.gone = true;
            if (frame->kind == 'D' && bbs && seen_.connected && !seen_.gone) seen_.bbs_sent += frame->data;
            if (frame->kind == 'Y' && frame->port == 0 && same_call(frame->to, "N0BBS-1") && frame->data.size() >= 4)
                seen_.beyond = static_cast<unsigned char>(frame->data[0]) |
                               static_cast<std::size_t>(static_cast<unsigned char>(frame->data[1])) << 8 |
                               static_cast<std::size_t>(static_cast<unsigned char>(frame->data[2])) << 16 |
                               static_cast<std::size_t>(static_cast<unsigned char>(frame->data[3])) << 24;
        }
    }

    std::span<const std::uint8_t> input_;
    Seen& seen_;
    bool registered_ = false, refused_ = false;
    agw::FrameReader ours_;   // never fails: our frames are ours
    agw::FrameReader theirs_; // the link's own reader fails first on a frame too long
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Seen seen;
    AgwSettings settings;
    settings.call = "N0CALL";
    settings.bbs = "N0BBS-1";
    settings.packet_length = 32;
    settings.window = 3;
    settings.timeout = std::chrono::seconds(1);
    try {
        auto link = open_agw(std::make_unique<FuzzModem>(std::span(data, size), seen), settings);
        std::string text;
        for (int i = 0; i < 8; ++i) text += "LINE " + std::to_string(i) + " OF A LONGER TEXT\r\n";
        try {
            for (int i = 0; i < 3; ++i) seen.handed_up += link->receive(std::chrono::milliseconds(10));
            link->send(text, std::chrono::seconds(1));
            for (int i = 0; i < 3; ++i) seen.handed_up += link->receive(std::chrono::milliseconds(10));
        } catch (const LinkError&) {
        }
        // What came and was not asked for yet is still there: take it all before judging.
        try {
            for (;;) {
                std::string more = link->receive(std::chrono::milliseconds(0));
                if (more.empty()) break;
                seen.handed_up += more;
            }
        } catch (const LinkError&) {
        }
    } catch (const LinkError&) {
    }
    require(seen.bbs_sent.starts_with(seen.handed_up), "the link handed up only what the BBS sent, in order");
    require(seen.longest <= 32, "every data frame within the packet length");
    require(seen.most_beyond <= 3, "never more frames than the window beyond the modem's count");
    require(!seen.registered || seen.unregistered_after, "the call taken back on the way out");
    return 0;
}
