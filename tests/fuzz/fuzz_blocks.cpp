// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the reader of traffic.out on any file bytes. Beyond not crashing:
// blocks and stretches never sent cover every byte once, in order; every block
// keeps the rules a BBS needs and lies before the first Ctrl-Z (the same cover
// holds for a file read whole, as sent.out is); and taking any
// blocks out (which ones, the input's first byte says) leaves a file that reads
// as the stretches that were left, a closed one with its closing, and that a
// second rewrite with nothing taken out leaves as it is.
#include "traffic/blocks.hpp"
#include "traffic/send_line.hpp"
#include "require.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using velmora::fuzz::require;
namespace traffic = velmora::traffic;

namespace {

/// The rules of a sendable block, checked on its bytes alone.
bool keeps_the_rules(std::string_view bytes) {
    if (!bytes.starts_with("ST ") || !bytes.ends_with("\r\n/EX\r\n")) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) return false;
        if (c == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
        if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7F) return false;
    }
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find("\r\n", at);
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    if (lines.size() < 3 || !traffic::send_line_destination(lines[0])) return false;
    if (lines[1].find_first_not_of(' ') == std::string_view::npos) return false;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
        if (traffic::is_bbs_command(lines[i])) return false;
    return true;
}

std::vector<std::pair<bool, std::string>> read_back(const std::string& bytes) {
    const traffic::TrafficContents contents = traffic::read_blocks(bytes);
    std::vector<std::pair<bool, std::string>> out;
    for (const traffic::Stretch& s : traffic::stretches_of(contents))
        out.emplace_back(s.block, bytes.substr(s.offset, s.length));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const traffic::TrafficContents contents = traffic::read_blocks(bytes);
    const std::vector<traffic::Stretch> stretches = traffic::stretches_of(contents);

    std::size_t covered = 0;
    for (const traffic::Stretch& s : stretches) {
        require(s.offset == covered && s.length > 0, "the stretches cover the file once, in order");
        covered += s.length;
    }
    require(covered == bytes.size(), "the stretches reach the end of the file");
    const std::size_t data_end = std::min(bytes.find('\x1a'), bytes.size());
    int line = 0;
    for (const traffic::Block& block : contents.blocks) {
        require(keeps_the_rules(block.bytes), "a block keeps the rules a BBS needs");
        require(block.offset_in(*contents.file) + block.bytes.size() <= data_end, "a block lies before the first Ctrl-Z");
        require(block.first_line > line, "blocks are in file order");
        line = block.first_line;
    }

    // Read whole (as sent.out is), a Ctrl-Z is a byte like any other: the file is still covered once.
    covered = 0;
    for (const traffic::Stretch& s :
         traffic::stretches_of(traffic::read_blocks(bytes, traffic::EndMark::is_a_byte))) {
        require(s.offset == covered && s.length > 0, "read whole, the stretches cover the file once, in order");
        covered += s.length;
    }
    require(covered == bytes.size(), "read whole, the stretches reach the end of the file");

    // Take out every block whose number in turn has its bit set in `choice`.
    std::vector<bool> gone(stretches.size(), false);
    for (std::size_t i = 0, b = 0; i < stretches.size(); ++i)
        if (stretches[i].block) gone[i] = (choice >> (b++ % 8)) & 1;
    std::vector<std::pair<bool, std::string>> expected;
    std::string after;
    for (std::string_view piece : traffic::without_gone(bytes, stretches, gone, bytes.size())) {
        after += piece;
        const bool from_file = piece.data() >= bytes.data() && piece.data() < bytes.data() + bytes.size();
        if (!from_file) {
            require(!expected.empty() && !expected.back().first, "only a stretch never sent is closed");
            expected.back().second += piece;
            continue;
        }
        auto s = std::find_if(stretches.begin(), stretches.end(),
                              [&](const traffic::Stretch& x) { return bytes.data() + x.offset == piece.data(); });
        require(s != stretches.end(), "a piece is a whole stretch");
        expected.emplace_back(s->block, std::string(piece));
    }
    require(read_back(after) == expected, "what is left reads as the stretches that were left");
    const traffic::TrafficContents again = traffic::read_blocks(after);
    const std::vector<traffic::Stretch> again_stretches = traffic::stretches_of(again);
    std::string twice;
    for (std::string_view piece : traffic::without_gone(after, again_stretches,
                                                        std::vector<bool>(again_stretches.size(), false), after.size()))
        twice += piece;
    require(twice == after, "a rewrite that takes nothing out changes nothing");
    return 0;
}
