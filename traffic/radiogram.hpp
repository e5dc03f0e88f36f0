// Radiogram: the message being composed. TrafficFile: its block in traffic.out,
// a packet-BBS "ST" message ending in "/EX". The block is built in memory and
// goes into the file whole, so the file only ever holds complete messages.
#pragma once

#include "console/console.hpp"
#include "traffic/driver.hpp"
#include "traffic/message_text.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::traffic {

/// Every text field is the answer as typed, after the field rules.
struct Radiogram {
    std::int16_t number = 0;
    std::string precedence;
    std::string handling;
    std::string to_name;
    std::string to_address;
    std::string to_city;
    std::string to_state;
    std::string to_zip;
    std::string to_phone;
    TextStore text;
    std::int16_t check = 0;
    std::string arl_marker; // " ARL" or empty
    std::string signature;
};

/// The send line, title, preamble, address and text lines, each ending in CR LF.
std::string body_lines(const Radiogram& radiogram, const StationDetails& station);
/// The signature line and the empty line after it.
std::string signature_lines(const Radiogram& radiogram);

/// traffic.out on channel 1, and the block of the message in hand.
class TrafficFile {
public:
    static constexpr std::string_view name = "traffic.out";
    static constexpr int channel = 1;

    explicit TrafficFile(Console& console) : console_(console) {}

    /// Opens the file for the next message, so that a file that cannot be
    /// written is reported before the message is typed; the block starts empty.
    void open();
    /// The body of the block; LAST.MSG is saved between the text and the signature.
    void add_body(const Radiogram& radiogram, const StationDetails& station, LastTextFile& last_text);
    /// One more line of the block ("NOTES:", a note line).
    void add_line(std::string_view text);
    /// Ends the block with "/EX" and puts it in the file in one go; it is on the
    /// disk when this returns. A failed write leaves the file as it was.
    void write_block();
    void close();

    const std::string& block() const { return block_; }

private:
    Console& console_;
    std::string block_;
};

} // namespace velmora::traffic
