// SPDX-License-Identifier: GPL-3.0-or-later
// The Terminal for redirected input or output, or a terminal that cannot position
// the cursor: keys are UTF-8 text read from a descriptor, and the screen is shown
// as the plain text that was printed.
#include "console/cp437.hpp"
#include "console/key_decoder.hpp"
#include "console/signals.hpp"
#include "console/terminal.hpp"
#include "console/terminal_common.hpp"
#include "console/transcript.hpp"
#include "system/terminal_modes.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace velmora::console {
namespace {

/// A terminal in line mode, for one "press any key" wait: each key handed over as
/// it is typed, without echoing it. ISIG stays: Ctrl-C is still a signal, and
/// Ctrl-Z a stop, across which the guard gives the shell its modes back.
bool key_at_a_time(termios& modes) {
    if (!(modes.c_lflag & ICANON)) return false;
    modes.c_lflag &= ~(ICANON | ECHO);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    return true;
}

/// The bytes that may stand between CSI and its final byte, and the final bytes.
bool is_csi_inner(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }
bool is_csi_final(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
/// No key a terminal sends has a longer sequence; more is noise, left as keys.
constexpr std::size_t max_sequence = 32;

class StreamTerminal final : public Terminal {
public:
    StreamTerminal(int input_fd, int output_fd)
        : input_(input_fd),
          output_(output_fd),
          utf8_(utf8_locale()),
          on_tty_(isatty(input_fd) && isatty(output_fd)),
          tty_echoes_(echoing_tty(input_fd)) {
        signals::install();
    }

    ~StreamTerminal() override {
        if (screen_) screen_->listen(nullptr);
    }
    StreamTerminal(const StreamTerminal&) = delete;
    StreamTerminal& operator=(const StreamTerminal&) = delete;

    void attach(Screen& screen) override {
        screen_ = &screen;
        screen.listen(&transcript_);
    }

    void show() override {
        std::string_view printed = transcript_.text();
        if (printed.empty()) return; // shown before every key, while a line is typed
        // A terminal in line mode has shown the typed line already; it is not written
        // twice. An answer that stays on its line is the echo without its line end,
        // which the terminal has shown too: what follows goes on from the next row.
        if (tty_echoes_ && echo_matches_ && !echoed_.empty()) {
            const std::string_view line = std::string_view(echoed_).substr(0, echoed_.size() - 1);
            if (printed.starts_with(echoed_)) printed.remove_prefix(echoed_.size());
            else if (echoed_.back() == '\n' && printed.starts_with(line)) printed.remove_prefix(line.size());
        }
        echoed_.clear();
        echo_matches_ = true;
        write_text(printed);
        transcript_.clear();
    }

    Key wait_key() override { return wait(false); }

    Key wait_any_key() override {
        // A key read with an earlier line was echoed with it.
        if (auto key = ready(false)) return *key;
        system::TerminalModes one_key(input_, key_at_a_time);
        Key key = wait(one_key.active());
        if (one_key.active()) {
            // Read so, the keys typed after this one were not echoed either.
            if (key.kind == Key::Kind::escape) take_rest_of_sequence();
            unechoed_ = buffer_.size();
        }
        return key;
    }

    void bell() override {}
    // On a terminal the keys are a person's, as on the full screen.
    bool interactive() const override { return on_tty_; }
    void discard_typeahead() override {
        // A script's typeahead is the script itself.
        if (!on_tty_) return;
        tcflush(input_, TCIFLUSH);
        buffer_.clear();
        pending_ = 0;
        unechoed_ = 0;
        after_cr_ = false;
    }

    void finish() override {
        show();
        if (last_byte_ && *last_byte_ != '\n') write_bytes("\n");
    }

private:
    static bool echoing_tty(int fd) {
        termios modes{};
        return isatty(fd) && tcgetattr(fd, &modes) == 0 && (modes.c_lflag & ICANON) && (modes.c_lflag & ECHO);
    }

    /// What the terminal showed of a key: its character, or a line end for Enter;
    /// after any other key the printed text no longer begins with the echo.
    void note_echo(const Key& key) {
        if (key.kind == Key::Kind::character) echoed_.push_back(static_cast<char>(key.ch));
        else if (key.kind == Key::Kind::enter) echoed_.push_back('\n');
        else echo_matches_ = false;
    }

    /// The next key, reading input as it is needed.
    Key wait(bool key_at_a_time) {
        for (;;) {
            if (auto key = ready(key_at_a_time)) return *key;
            if (at_end_) return {Key::Kind::end_of_input};
            if (signals::wait_readable(input_) != 0) read_some();
        }
    }

    /// A signal's key or the next key already read, if there is one.
    std::optional<Key> ready(bool key_at_a_time) {
        if (auto key = signals::take()) return key;
        const std::size_t start = pending_;
        auto key = decode();
        if (!key) return std::nullopt;
        // Read a key at a time, the tty echoed nothing, so the key goes on the
        // screen as the program prints it.
        if (!key_at_a_time && tty_echoes_ && start >= unechoed_) note_echo(*key);
        return key;
    }

    /// After an Esc at an any-key wait: the rest of the escape sequence it began
    /// (an arrow, F1), which may come in reads of its own over a slow link. It is
    /// part of the one key and never the start of the next answer. Waits as the
    /// key decoder of the full screen does; a lone Esc is an Esc.
    void take_rest_of_sequence() {
        auto next = [this](std::chrono::milliseconds wait) -> std::optional<std::uint8_t> {
            if (pending_ >= buffer_.size() && !at_end_ &&
                signals::wait_readable(input_, static_cast<int>(wait.count())) != 0)
                read_some();
            if (pending_ >= buffer_.size()) return std::nullopt;
            return static_cast<std::uint8_t>(buffer_[pending_]);
        };
        const auto introducer = next(KeyDecoder::escape_wait);
        if (introducer != '[' && introducer != 'O') return;
        ++pending_;
        if (introducer == 'O') {
            if (next(KeyDecoder::sequence_wait)) ++pending_;
            return;
        }
        // A sequence that never ends is cut off at a bound, as a line is.
        for (std::size_t taken = 0; taken < max_sequence; ++taken) {
            const auto byte = next(KeyDecoder::sequence_wait);
            if (!byte || !(is_csi_inner(*byte) || is_csi_final(*byte))) return;
            ++pending_;
            if (is_csi_final(*byte)) return;
        }
    }

    void read_some() {
        buffer_.erase(0, pending_);
        unechoed_ = unechoed_ > pending_ ? unechoed_ - pending_ : 0;
        pending_ = 0;
        char bytes[4096];
        const ssize_t n = read(input_, bytes, sizeof bytes);
        if (n > 0) buffer_.append(bytes, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) at_end_ = true;
    }

    /// The next whole key in the buffer; nothing while a UTF-8 sequence is still arriving.
    std::optional<Key> decode() {
        while (pending_ < buffer_.size()) {
            const auto byte = static_cast<std::uint8_t>(buffer_[pending_]);
            if (byte == '\n' && after_cr_) {
                after_cr_ = false;
                ++pending_;
                continue;
            }
            after_cr_ = byte == '\r';
            if (byte < 0x80) {
                ++pending_;
                return *typed_key(byte); // ASCII is all in code page 437
            }
            return utf8_sequence();
        }
        return std::nullopt;
    }

    std::optional<Key> utf8_sequence() {
        const auto at = [this](std::size_t i) { return static_cast<std::uint8_t>(buffer_[pending_ + i]); };
        const std::uint8_t lead = at(0);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (lead < 0xC2 || lead > 0xF4) return invalid(1);
        char32_t code_point = lead & (0x7F >> length);

        for (std::size_t i = 1; i < length; ++i) {
            if (pending_ + i >= buffer_.size()) {
                if (at_end_) return invalid(i);
                return std::nullopt;
            }
            const std::uint8_t next = at(i);
            // The second byte also rules out overlong forms, surrogates and values past U+10FFFF.
            std::uint8_t low = 0x80, high = 0xBF;
            if (i == 1) {
                if (lead == 0xE0) low = 0xA0;
                else if (lead == 0xED) high = 0x9F;
                else if (lead == 0xF0) low = 0x90;
                else if (lead == 0xF4) high = 0x8F;
            }
            if (next < low || next > high) return invalid(i);
            code_point = (code_point << 6) | (next & 0x3F);
        }
        pending_ += length;
        return typed_key(code_point).value_or(Key{Key::Kind::other});
    }

    Key invalid(std::size_t bytes) {
        pending_ += bytes;
        return {Key::Kind::other};
    }

    void write_text(std::string_view cp437_text) {
        std::string out;
        out.reserve(cp437_text.size());
        // Line ends stay line ends; every other byte is a glyph.
        while (!cp437_text.empty()) {
            const std::size_t line = cp437_text.find('\n');
            const std::string_view part = cp437_text.substr(0, line);
            if (utf8_) out += cp437::to_utf8(part);
            else for (char c : part) out += cp437::to_ascii(static_cast<std::uint8_t>(c));
            if (line == std::string_view::npos) break;
            out += '\n';
            cp437_text.remove_prefix(line + 1);
        }
        write_bytes(out);
    }

    void write_bytes(std::string_view bytes) {
        if (bytes.empty()) return;
        last_byte_ = bytes.back();
        if (!broken_) broken_ = !signals::write_all(output_, bytes);
    }

    Screen* screen_ = nullptr;
    Transcript transcript_; // what the Screen printed since the last show
    int input_;
    int output_;
    bool utf8_;
    std::string buffer_;
    std::size_t pending_ = 0; // buffer_[pending_..] is not yet decoded
    bool after_cr_ = false;   // a line feed next is the rest of a CR LF
    bool at_end_ = false;
    bool broken_ = false;     // the reader went away: the rest is not written
    bool on_tty_;             // input and output are a terminal (one that cannot position the cursor)
    bool tty_echoes_;         // input is a terminal in line mode, which echoes what is typed
    std::size_t unechoed_ = 0; // buffer_[..unechoed_] was read a key at a time: the tty did not echo it
    std::string echoed_;      // CP437: what it echoed since the last show
    bool echo_matches_ = true;
    std::optional<char> last_byte_;
};

} // namespace

std::unique_ptr<Terminal> make_stream_terminal(int input_fd, int output_fd) {
    return std::make_unique<StreamTerminal>(input_fd, output_fd);
}

} // namespace velmora::console
