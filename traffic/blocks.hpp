// SPDX-License-Identifier: GPL-3.0-or-later
// Reading traffic.out back into message blocks, the reader beside the block
// writer. A block runs from its send line to its "/EX" line; it is sendable
// only when a BBS would take it as exactly one message: a send line
// "ST <destination> @ NTS<state>", a title, no line a BBS reads as a command
// before the final "/EX", no control byte, CR LF line ends. Everything else in
// the file is reported as a stretch that is never sent. Pure: bytes in, values
// out. Line numbers count from 1; a line ends at its LF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::traffic {

/// Where a block's check disagrees with its text; the block is sent all the same.
struct CheckWarning {
    int line = 0; // of the preamble, or of the send line when there is none
    std::string text;
};

/// A block a BBS can take as one message.
struct Block {
    std::size_t offset = 0;         // where its send line starts in the file
    std::string bytes;              // send line to "/EX", every CR LF included
    int first_line = 0;             // the line of its send line
    std::vector<std::string> lines; // without their CR LF: send line, title, ..., "/EX"
    std::string destination;        // the "To" of the send line
    std::string number;             // after "NR" in the preamble ("13"), empty when there is no preamble
    std::optional<int> check;       // the preamble's word count
    bool arl = false;               // the preamble marks the check "ARL"
    std::vector<CheckWarning> warnings;

    const std::string& send_line() const { return lines.front(); }
    const std::string& title() const { return lines[1]; }
    /// The lines after the title, up to but not including "/EX".
    std::vector<std::string> text() const;
    /// "ARL 6", "6", or "?" when the preamble was not found.
    std::string check_text() const;
};

/// A stretch of the file that is never sent and stays where it is.
struct Unsendable {
    std::size_t offset = 0;
    std::size_t length = 0;
    int first_line = 0;
    int last_line = 0;
    int line = 0;       // the line the reason is about
    std::string reason; // what is wrong with that line: "holds a control byte (0x07)", ...
};

struct TrafficContents {
    std::vector<Block> blocks;          // in file order
    std::vector<Unsendable> unsendable; // in file order
};

TrafficContents read_blocks(std::string_view bytes);

/// A byte no block may hold: a control byte of the code page (below 0x20, or 0x7F).
bool is_control_byte(unsigned char byte);

} // namespace velmora::traffic
