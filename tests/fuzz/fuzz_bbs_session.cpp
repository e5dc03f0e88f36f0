// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the BBS side of the dialogue: the input is what the BBS sends, in
// pieces (a length byte, then that many bytes; a length 0 is a pause, in which
// the BBS is quiet), one piece per read, whatever the session wrote; the end
// of the input closes the link. Time is the link's own: a pause lasts the whole
// wait the session asked for, a piece takes 20 ms, so no run sleeps.
// The session logs in and sends three messages. Pieces come whenever the
// session reads, so they run late (an answer read after our next line went)
// and early (more than the answer, read before our next line) as a slow or
// hostile BBS's do. Beyond not crashing or hanging: a message reported stored
// was confirmed after its "/EX" was written, in a piece that names its BID,
// or, where the row's proof names none, in step: what the BBS sent between
// each two of the message's lines ends in the prompt for the second, nothing
// after it, and the first line after the one-key answer is the proof; one
// reported a duplicate sent nothing but its send line; the password never
// reaches the log once given; and the session never holds more of an answer
// than its bounds.
#include "send/bbs_session.hpp"
#include "require.hpp"

#include "send/bbs_family.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <functional>
#include <vector>

using velmora::fuzz::require;
using namespace velmora::send;

namespace {

class FuzzLink final : public Link {
public:
    explicit FuzzLink(std::span<const std::uint8_t> input) : input_(input) {}

    /// Any start will do: a real steady clock is far from its epoch too.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    /// Called before each read, to look at the session between pieces.
    std::function<void()> on_receive;

    void send(std::string_view bytes, std::chrono::milliseconds) override {
        events_.push_back({'>', std::string(bytes)});
    }

    std::string receive(std::chrono::milliseconds timeout) override {
        if (on_receive) on_receive();
        if (at_ >= input_.size()) throw LinkError("the BBS closed the link");
        std::size_t n = input_[at_++];
        if (n == 0) {
            now += timeout;
            return {};
        }
        now += std::chrono::milliseconds(20);
        n = std::min(n, input_.size() - at_);
        std::string piece(reinterpret_cast<const char*>(input_.data() + at_), n);
        at_ += n;
        events_.push_back({'<', piece});
        return piece;
    }

    struct Event {
        char direction;
        std::string bytes;
    };
    const std::vector<Event>& events() const { return events_; }

private:
    std::span<const std::uint8_t> input_;
    std::size_t at_ = 0;
    std::vector<Event> events_;
};

/// The lines with words in `bytes`, as forms see them.
std::vector<std::string> lines_of(const std::string& bytes) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= bytes.size();) {
        std::size_t end = std::min(bytes.find_first_of("\r\n", at), bytes.size());
        if (std::string line = normalized(std::string_view(bytes).substr(at, end - at)); !line.empty())
            lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

bool any_form(const std::vector<std::string_view>& forms, const std::string& line) {
    for (std::string_view form : forms)
        if (matches(form, line)) return true;
    return false;
}

/// Whether the message whose dialogue is `events` went in step: each answer but the last is the prompt for our
/// next line and nothing else, and the last starts with a proof that names no BID.
bool in_step(const std::vector<FuzzLink::Event>& events, const Family& family) {
    std::vector<std::string> answers; // what came after each of our lines
    for (const auto& e : events) {
        if (e.direction == '>') answers.emplace_back();
        else if (!answers.empty()) answers.back() += e.bytes;
    }
    std::vector<std::string_view> one_key;
    for (const auto& q : family.one_key) one_key.push_back(q.form);
    const std::vector<const std::vector<std::string_view>*> prompts = {&family.title, &family.text, &one_key};
    if (answers.size() != prompts.size() + 1) return false;
    for (std::size_t i = 0; i < prompts.size(); ++i) {
        const std::vector<std::string> lines = lines_of(answers[i]);
        if (lines.size() != 1 || !any_form(*prompts[i], lines[0])) return false;
    }
    const std::vector<std::string> last = lines_of(answers.back());
    const std::string proof = last.empty() ? "" : last[0];
    for (const Form& form : family.confirmation)
        if (form.bid < 0 && matches(form.text, proof)) return true;
    return false;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzLink link({data, size});
    SessionOptions options;
    options.call = "N0CALL";
    // Once given, the password never reaches the log (before, the session cannot know it).
    bool given = false;
    options.password = [&] {
        given = true;
        return std::string("S3CRET");
    };
    // A step's time is up after a hundred pieces, or at a pause with no prompt in view; a prompt in view
    // counts at the next pause.
    options.timeout = std::chrono::seconds(2);
    options.settle = std::chrono::milliseconds(400);
    options.clock = [&] { return link.now; };
    options.log = [&](char, std::string_view bytes) {
        require(!given || bytes.find("S3CRET") == std::string_view::npos, "the password reached the log");
    };
    const std::vector<OutgoingMessage> messages = {
        OutgoingMessage::of("ST 62701 @ NTSIL", "T1A2B3C4D5E6", "SPRINGFIELD IL 217-555-0100",
                            {"NR 12 R HXG N0CALL 7", "BT", ""}),
        OutgoingMessage::of("ST 62701 @ NTSIL", "M2", "NEXT", {"ONE"}),
        OutgoingMessage::of("ST K1A0B1 @ NTSON", "M3", "OTTAWA", {"TWO", "THREE"}),
    };
    BbsSession session(link, options);
    link.on_receive = [&] {
        BbsSession::Buffered buffered = session.buffered();
        require(buffered.lines <= BbsSession::max_lines, "more lines of an answer buffered than the session keeps");
        require(buffered.line_bytes <= BbsSession::max_line_bytes, "a line under way buffered past the longest line");
    };
    try {
        session.log_in();
        for (const auto& m : messages) {
            std::size_t before = link.events().size();
            Delivery d;
            try {
                d = session.send(m);
            } catch (const NotSent&) {
                continue;
            }
            const auto& events = link.events();
            std::size_t ex = events.size();
            for (std::size_t i = before; i < events.size(); ++i)
                if (events[i].direction == '>' && events[i].bytes.ends_with("/EX\r\n")) ex = i;
            if (d.result == Delivery::Result::stored || d.result == Delivery::Result::stored_altered) {
                require(ex < events.size(), "stored without /EX written");
                std::string after;
                bool one_key = false;
                for (std::size_t i = ex + 1; i < events.size(); ++i) {
                    if (events[i].direction == '<') after += events[i].bytes;
                    else one_key = true;
                }
                bool names_bid = lower(after).find(lower(m.bid())) != std::string::npos;
                require(names_bid || (one_key && session.family().name == "JNOS"),
                        "stored on a confirmation that names no BID");
                if (!names_bid)
                    require(in_step({events.begin() + static_cast<std::ptrdiff_t>(before), events.end()}, session.family()),
                            "stored on a proof that names no BID, out of step");
            }
            if (d.result == Delivery::Result::duplicate) {
                std::size_t written = 0;
                for (std::size_t i = before; i < events.size(); ++i) written += events[i].direction == '>';
                require(written == 1, "a duplicate after more than the send line");
            }
        }
        session.log_out();
    } catch (const LinkError&) {
    }
    return 0;
}
