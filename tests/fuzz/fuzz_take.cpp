// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-take's readers of what a BBS sends and of received.out: a list's
// lines, a message as read, a kill's answer, the session's paging and bounds,
// received.out's records and a radiogram's layout, for each family (the first
// byte picks it). Beyond not crashing: what is read lies within what came, a
// record read back writes the same bytes, and no answer outgrows its bound.
#include "require.hpp"

#include "send/link.hpp"
#include "take/delivery_copy.hpp"
#include "take/listing.hpp"
#include "take/reading.hpp"
#include "take/received.hpp"
#include "take/take_session.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using velmora::fuzz::require;
using velmora::take::Kind;

/// The BBS side: the input given out in pieces, then silence, then the link closes.
class FuzzLink final : public velmora::send::Link {
public:
    // The piece size comes out between 1 and 64 (byte 0 gives 1, 63 gives 64, 64 gives 1 again),
    // so a receive with bytes left takes at least one and the input runs out.
    FuzzLink(std::string_view bytes, std::uint8_t piece) : bytes_(bytes), piece_(piece % 64 + 1) {}
    void send(std::string_view, std::chrono::milliseconds) override {}
    std::string receive(std::chrono::milliseconds timeout) override {
        // With the input used up, three calls return nothing and move the clock on by their whole
        // timeout; the fourth throws. A session that keeps asking therefore ends by its own clock
        // or by LinkError, never by hanging.
        if (bytes_.empty()) {
            if (++quiet_ > 3) throw velmora::send::LinkError("closed");
            now_ += timeout;
            return {};
        }
        std::string out(bytes_.substr(0, piece_));
        bytes_.remove_prefix(out.size());
        // Time moves a little with each piece too, so a session fed one byte at a time still sees
        // its clock advance.
        now_ += std::chrono::milliseconds(1);
        return out;
    }
    // The session's clock, read through settings.clock; only receive moves it, so timeouts pass
    // without real waiting.
    std::chrono::steady_clock::time_point now_{};

private:
    // A view of the fuzzer's buffer, not a copy: the link must not outlive the input it was made
    // from.
    std::string_view bytes_;
    std::size_t piece_;
    int quiet_ = 0;
};

std::vector<std::string> lines_of(std::string_view s) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // The bound is inclusive so that what follows the last line end counts as a line, even when
    // empty. CR and LF each end a line: "a\r\nb" gives "a", "" and "b", and empty input gives one
    // empty line.
    while (at <= s.size()) {
        std::size_t end = s.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = s.size();
        lines.emplace_back(s.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Two bytes steer the run, the family and the piece size; the input proper starts after them
    // and may be empty.
    if (size < 2) return 0;
    const Kind kind = static_cast<Kind>(data[0] % 3);
    const std::uint8_t piece = data[1];
    const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::vector<std::string> lines = lines_of(input);

    const auto listing = velmora::take::parse_listing(kind, lines);
    for (const auto& m : listing.messages) {
        require(input.find(m.line) != std::string_view::npos, "a list line is one of the lines that came");
        require(m.line.find(m.title) != std::string::npos, "a title lies within its list line");
        require(velmora::take::parse_list_line(kind, m.line).has_value(), "a list line read once reads again");
    }

    const auto read = velmora::take::parse_read(kind, 1, input);
    // Two booleans that must differ from "no problem given"'s opposite amount to exactly one of
    // message and problem being present.
    require(read.message.has_value() != !read.problem.empty(), "a read gives a message or a reason, not both");
    if (read.message) require(input.find(read.message->text) != std::string_view::npos, "the text lies within the answer");
    (void)velmora::take::judge_kill(kind, 1, lines);

    const auto contents = velmora::take::parse_received(input);
    require(contents.torn_at == std::string::npos || contents.torn_at <= input.size(), "a torn record starts within the file");
    for (const auto& kept : contents.kept) {
        // What was parsed may be laid out differently from what would be written, so the
        // comparison starts from the first rewritten record, not from the input bytes.
        const std::string record = velmora::take::record_of(kept);
        const auto again = velmora::take::parse_received(record);
        require(again.kept.size() == 1 && again.kept[0].text == kept.text && again.unreadable == 0,
                "a record read back is read the same again");
        require(velmora::take::record_of(again.kept[0]) == record, "a record read back writes the same bytes");
    }
    if (auto r = velmora::take::radiogram_of(input)) require(r->counted >= 0, "a count is never negative");

    FuzzLink link(input, piece);
    velmora::take::SessionSettings settings;
    settings.timeout = std::chrono::seconds(2);
    // The lambda holds a reference to link, which is declared before settings and session and so
    // outlives both.
    settings.clock = [&link] { return link.now_; };
    const std::string prompt = kind == Kind::jnos ? velmora::take::any_area_prompt("Area: x Current msg\\# #.\n?,A,B*>")
                               : kind == Kind::f6fbb ? "(#) N0BBS BBS (H for help) >"
                                                     : "de N0BBS>";
    velmora::take::TakeSession session(link, kind, prompt, settings);
    // A link that closes in the middle of an answer is an expected end of the command; any other
    // exception escapes and counts as a finding.
    try {
        auto answer = session.command("R 1", velmora::take::TakeSession::Holds::message);
        require(answer.bytes.size() <= velmora::take::TakeSession::max_answer_bytes, "an answer keeps within its bound");
        (void)velmora::take::parse_read(kind, 1, answer.bytes);
    } catch (const velmora::send::LinkError&) {
    }
    return 0;
}
