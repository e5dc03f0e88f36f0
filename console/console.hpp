// SPDX-License-Identifier: GPL-3.0-or-later
// Console: the operations the program logic calls: screen, keyboard, tone, date
// and text files; and how a run ends. Failures throw RunError (files) or end the
// run as a break does; run() catches them once, reports, and returns the exit
// status, which tells a script whether what was typed was saved (exit_saved,
// exit_error, exit_lost).
#pragma once

#include "console/screen.hpp"
#include "system/channels.hpp"
#include "system/date.hpp"
#include "system/run_error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmora::console {

struct Key;
class Terminal;

using DateSource = std::function<system::Date()>;
/// The system's local date.
system::Date system_today();

/// A normal end; a person's Ctrl-C; or an early end (end of input, SIGTERM,
/// SIGHUP) that found no message begun and not yet written.
inline constexpr int exit_saved = 0;
/// An error screen, after which every message begun was written, or none was begun.
inline constexpr int exit_error = 1;
/// A message was begun and not written: an error, the end of redirected input,
/// SIGTERM or SIGHUP came before its block was in traffic.out.
inline constexpr int exit_lost = 2;

enum class FieldKind { string, integer };

struct FieldOptions {
    bool no_question_mark = false;
    bool stay_on_line = false;
};

/// What a field of each kind gives the caller.
template <FieldKind kind>
using FieldValue = std::conditional_t<kind == FieldKind::integer, std::int16_t, std::string>;

class Console {
public:
    Console(std::unique_ptr<Terminal> terminal, DateSource today, std::filesystem::path folder);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    /// Runs `program`, ends every way out (error, break, hang-up) the same way and
    /// returns the exit status (exit_saved, exit_error or exit_lost).
    int run(const std::function<void(Console&)>& program);

    /// A message's pass has begun: once a key is typed for it, a run that ends
    /// before message_saved() has lost it.
    void message_started();
    /// The message's block is in traffic.out.
    void message_saved();

    // Screen and keyboard.
    void clear_window();
    void set_colours(int foreground, int background);
    void move_cursor(int row, int column);
    void set_window(int top, int bottom);
    void print_text(std::string_view text, system::Ending ending = system::Ending::line_end);
    void print_number(long value, system::Ending ending = system::Ending::line_end);
    /// The start-up tone; returns at once. A terminal has no tone generator, so it is the bell.
    void start_tone();
    /// Waits, without spinning, for one key (Ctrl-C is none) and takes it.
    void wait_for_key();
    /// Asks until the answer passes the field rules of `kind`, and returns its value.
    template <FieldKind kind = FieldKind::string>
    FieldValue<kind> input_field(std::string_view prompt, FieldOptions options = {});
    std::string input_line(std::string_view prompt);
    system::Date today() const;

    // Text files, by channel.
    void open_read(int channel, std::string_view name) { channels_.open_read(channel, name); }
    void open_write(int channel, std::string_view name) { channels_.open_write(channel, name); }
    void open_append(int channel, std::string_view name) { channels_.open_append(channel, name); }
    void write_text(int channel, std::string_view text, system::Ending ending = system::Ending::line_end) {
        channels_.write_text(channel, text, ending);
    }
    void write_number(int channel, long value, system::Ending ending = system::Ending::line_end) {
        channels_.write_number(channel, value, ending);
    }
    std::string read_line(int channel) { return channels_.read_line(channel); }
    std::int16_t read_integer(int channel) { return channels_.read_integer(channel); }
    bool at_end(int channel) { return channels_.at_end(channel); }
    void flush(int channel) { channels_.flush(channel); }
    void close(int channel) { channels_.close(channel); }
    bool exists(std::string_view name) const { return channels_.exists(name); }
    void check_replaceable(std::string_view name) const { channels_.check_replaceable(name); }
    void remove_stale_temporaries(std::string_view name) const { channels_.remove_stale_temporaries(name); }
    /// Keeps other runs out of the folder until this run ends; false when one is in it.
    bool claim_folder() { return channels_.claim_folder(); }

private:
    std::string read_answer();
    /// Shows the screen and waits for a key; `any_key` for a "press any key" wait.
    Key next_key(bool any_key = false);
    void report(const system::RunError& error);

    enum class Message { none, started, begun };

    Screen screen_; // first in, last out: the terminal shows it to the end
    std::unique_ptr<Terminal> terminal_;
    DateSource today_;
    system::Channels channels_;
    Message message_ = Message::none;
};

} // namespace velmora::console
