// SPDX-License-Identifier: GPL-3.0-or-later
// Recorded sessions as transcripts (parsed, written back, cut short) and the
// Link that plays the BBS side of one, noting what we sent before it was asked for.
#include "scripted_link.hpp"

#include "support/temp_folder.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velmora::testing {

namespace {

std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'r') out += '\r';
        else if (c == 'n') out += '\n';
        else if (c == 't') out += '\t';
        else if (c == 'x' && i + 2 < s.size() + 1) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

std::string escape(const std::string& s) {
    std::string out;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (ch == '\r') out += "\\r";
        else if (ch == '\n') out += "\\n";
        else if (ch == '\t') out += "\\t";
        else if (ch == '\\') out += "\\\\";
        else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else out += ch;
    }
    return out;
}

/// What a telnet link gives of wire bytes: commands and option talk left out, IAC IAC one 0xFF, CR NUL a CR.
/// The recordings keep each command within one chunk.
std::string without_telnet(const std::string& wire) {
    std::string out;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        auto c = static_cast<unsigned char>(wire[i]);
        if (c == 0 && i > 0 && wire[i - 1] == '\r') continue;
        if (c != 0xff || i + 1 == wire.size()) {
            out += wire[i];
            continue;
        }
        auto verb = static_cast<unsigned char>(wire[++i]);
        if (verb == 0xff) out += wire[i];
        else if (verb >= 0xfb) ++i; // WILL, WONT, DO, DONT and their option
        else if (verb == 0xfa) {
            while (i + 1 < wire.size() && !(static_cast<unsigned char>(wire[i]) == 0xff && wire[i + 1] == '\xf0')) ++i;
            ++i; // the SE
        }
    }
    return out;
}

} // namespace

Transcript Transcript::parse(const std::string& text) {
    Transcript t;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line == "! closed") t.closed = true;
        else if (line.starts_with("= ")) t.chunks.push_back({'=', {}, std::chrono::milliseconds(std::stoi(line.substr(2)))});
        else if (line.size() >= 2 && (line[0] == '<' || line[0] == '>') && line[1] == ' ')
            t.chunks.push_back({line[0], unescape(line.substr(2))});
        else if (!line.empty() && line[0] != '#') throw std::runtime_error("bad transcript line: " + line);
    }
    return t;
}

Transcript Transcript::fixture(const std::string& name) {
    Transcript t = parse(testing::fixture("bbs/" + name));
    t.telnet = name.starts_with("linbpq/") || name.starts_with("jnos/");
    return t;
}

Transcript Transcript::sending(const std::string& recorded, const std::string& ours) const {
    Transcript t = *this;
    for (auto& c : t.chunks)
        if (c.direction == '>' && c.bytes == recorded) {
            c.bytes = ours;
            return t;
        }
    throw std::runtime_error("the recording never sends " + escape(recorded));
}

std::string Transcript::format() const {
    std::string out;
    for (const auto& c : chunks)
        out += c.direction == '=' ? "= " + std::to_string(c.pause.count()) + "\n"
                                  : std::string(1, c.direction) + " " + escape(c.bytes) + "\n";
    if (closed) out += "! closed\n";
    return out;
}

std::string Transcript::sent() const {
    std::string out;
    for (const auto& c : chunks)
        if (c.direction == '>') out += c.bytes;
    return out;
}

Transcript Transcript::cut_after(std::size_t count) const {
    Transcript t;
    t.telnet = telnet;
    t.chunks.assign(chunks.begin(), chunks.begin() + static_cast<std::ptrdiff_t>(std::min(count, chunks.size())));
    t.closed = true;
    return t;
}

ScriptedLink::ScriptedLink(Transcript transcript) : transcript_(std::move(transcript)) {}

void ScriptedLink::send(std::string_view bytes, std::chrono::milliseconds) {
    if (dropped_) throw send::LinkError("the BBS closed the link");
    // The recording's chunks we have reached by what was sent so far: a BBS chunk among them not yet
    // given out means this was sent before the BBS asked for it.
    std::size_t position = 0;
    for (std::size_t i = 0; i < transcript_.chunks.size(); ++i) {
        const auto& c = transcript_.chunks[i];
        if (c.direction != '>') continue;
        if (position + c.bytes.size() > sent_.size()) {
            bool waiting = false;
            for (std::size_t j = next_; j < i; ++j) waiting = waiting || transcript_.chunks[j].direction == '<';
            if (waiting) early_.push_back(std::string(bytes));
            break;
        }
        position += c.bytes.size();
    }
    sent_ += bytes;
}

std::string ScriptedLink::receive(std::chrono::milliseconds timeout) {
    if (dropped_) throw send::LinkError("the BBS closed the link");
    // Skip past what we are to send, once it has been sent.
    std::size_t expected = 0;
    for (std::size_t i = 0; i < next_; ++i)
        if (transcript_.chunks[i].direction == '>') expected += transcript_.chunks[i].bytes.size();
    while (next_ < transcript_.chunks.size() && transcript_.chunks[next_].direction == '>' &&
           sent_.size() >= expected + transcript_.chunks[next_].bytes.size())
        expected += transcript_.chunks[next_++].bytes.size();
    if (next_ < transcript_.chunks.size() && transcript_.chunks[next_].direction == '=') {
        // The BBS is quiet for the pause: the whole wait, or what is left of the pause.
        auto left = transcript_.chunks[next_].pause - paused_;
        auto step = std::min(timeout, left);
        if (keeps_time_) now_ += step;
        else std::this_thread::sleep_for(step);
        paused_ += step;
        if (paused_ >= transcript_.chunks[next_].pause) {
            paused_ = std::chrono::milliseconds(0);
            ++next_;
        }
        return {};
    }
    if (next_ < transcript_.chunks.size() && transcript_.chunks[next_].direction == '<') {
        const std::string& bytes = transcript_.chunks[next_++].bytes;
        return transcript_.telnet ? without_telnet(bytes) : bytes;
    }
    if (next_ == transcript_.chunks.size() && transcript_.closed) {
        dropped_ = true;
        throw send::LinkError("the BBS closed the link");
    }
    // Nothing to give until more is sent: the wait a real link would have.
    if (keeps_time_) now_ += timeout;
    else std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(20)));
    return {};
}

} // namespace velmora::testing
