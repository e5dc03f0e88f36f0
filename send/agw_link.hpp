// SPDX-License-Identifier: GPL-3.0-or-later
// A link to a BBS over the radio: the AGW interface of a soundcard modem
// (Direwolf, soundmodem, AGWPE), which runs the AX.25 connected mode itself.
// The link registers our call, connects to the BBS (directly or through
// digipeaters), carries the dialogue in data frames no longer than the
// packet length, keeps at most a window of frames unacknowledged, and
// disconnects and unregisters on every way out. When the modem reports the
// connection gone (a disconnect, a retry-out) the link fails with that reason.
//
// On the wire every AGW frame is a 36-byte header, then DataLen bytes:
// port, 3 reserved, DataKind, 1 reserved, PID, 1 reserved, CallFrom (10,
// NUL-padded), CallTo (10), DataLen (4, little-endian), User (4).
#pragma once

#include "send/link.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::send {

namespace agw {

inline constexpr std::size_t header_size = 36;
/// A modem's frame longer than this is no AGW modem talking.
inline constexpr std::size_t max_data = 64 * 1024;
inline constexpr std::uint8_t pid_data = 0xF0;

struct Frame {
    std::uint8_t port = 0; // the modem's radio port, from 0
    char kind = 0;         // DataKind: 'X' register, 'C' connect, 'D' data, 'd' disconnect, ...
    std::uint8_t pid = 0;
    std::string from; // at most 9 characters go on the wire
    std::string to;
    std::string data;
};

/// The frame as bytes on the wire.
std::string encode(const Frame& frame);

/// Cuts the modem's byte stream into frames; never holds more than one header and max_data bytes.
class FrameReader {
public:
    /// Takes bytes as they came. Throws LinkError once a header announces more than max_data bytes.
    void feed(std::string_view bytes);
    /// The next whole frame, if one has come.
    std::optional<Frame> next();

private:
    std::string buffer_;
};

/// An AX.25 call as modems take it: 1 to 6 letters and digits, and an SSID from 0 to 15 after a '-'.
bool is_call(std::string_view call);

} // namespace agw

struct AgwSettings {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8000;
    int radio_port = 1;            // as modems number them: Port1 is the first
    std::string call;              // ours
    std::string bbs;               // the BBS's call, with its SSID
    std::vector<std::string> via;  // digipeaters, in order, at most 7
    std::size_t packet_length = 128; // bytes of dialogue per data frame at most
    std::size_t window = 4;          // data frames unacknowledged at most
    /// Bounds the connect: the modem's own retries end it first, as a rule.
    std::chrono::milliseconds timeout{120000};
    /// What the modem says of the connection ("*** CONNECTED With Station N0BBS-1"), for the session log.
    std::function<void(std::string_view)> note;
};

/// How long a radio link takes to give up on its own: the modem resends a frame every few seconds
/// (longer through each digipeater) some ten times. A step of the dialogue waits longer than that.
std::chrono::milliseconds radio_step_timeout(std::size_t digipeaters);

/// How long a BBS over the radio must be quiet before what it sent counts as all it had to say: longer than
/// the gaps between the frames of one answer (a frame's time on the air at 1200 bit/s, and a turnaround).
std::chrono::milliseconds radio_quiet_moment(std::size_t packet_length);

/// Connects to the modem, registers our call on the radio port and connects to the BBS. Throws LinkError
/// naming what failed: no modem there, not a modem, the port refused, the BBS not answering.
std::unique_ptr<Link> open_agw(const AgwSettings& settings);
/// The same over a link to the modem already made (a fuzzer's, say); `settings.host` and `port` only name it.
std::unique_ptr<Link> open_agw(std::unique_ptr<Link> modem, const AgwSettings& settings);

} // namespace velmora::send
