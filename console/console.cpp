// SPDX-License-Identifier: GPL-3.0-or-later
// A line being edited is echoed to the screen but kept from its listener; every
// way a run ends is an exception here, caught once in run().
#include "console/console.hpp"

#include "console/fields.hpp"
#include "console/line_editor.hpp"
#include "console/terminal.hpp"
#include "system/number_form.hpp"
#include "system/signal_waker.hpp"

#include <ctime>
#include <exception>
#include <utility>

namespace velmora::console {

using system::Channels;
using system::Date;
using system::Ending;
using system::FieldStatus;
using system::parse_integer_field;
using system::RunError;

namespace {

/// Ctrl-C while a line is edited: a person chose to end the run.
struct Interrupted {};
/// Redirected input used up: the script that fed it has said all it will.
struct InputEnded {};
/// SIGTERM or SIGHUP: nobody may be there to press a key.
struct HungUp {};

/// Keeps the echo of a line being edited from the Screen's listener, on every way out.
class EchoUnheard {
public:
    // Hushing is tied to a scope, so an exception thrown while a key is awaited still lifts it.
    // Copying is deleted because a second copy's destructor would lift the hush too early.
    explicit EchoUnheard(Screen& screen) : screen_(screen) { screen_.hush(true); }
    ~EchoUnheard() { screen_.hush(false); }
    EchoUnheard(const EchoUnheard&) = delete;
    EchoUnheard& operator=(const EchoUnheard&) = delete;

private:
    Screen& screen_;
};

} // namespace

Date system_today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_mon counts from 0, so January arrives as 0 and leaves as 1; tm_mday already starts at 1.
    return {local.tm_mon + 1, local.tm_mday};
}

// The terminal must not be null: it is handed the screen at once. That relies on screen_ being
// declared before terminal_, and so built first.
Console::Console(std::unique_ptr<Terminal> terminal, DateSource today, std::filesystem::path folder)
    : terminal_(std::move(terminal)), today_(std::move(today)), channels_(std::move(folder)) {
    terminal_->attach(screen_);
}

// Defaulted here rather than in the header, where Terminal is only declared and unique_ptr could
// not delete it.
Console::~Console() = default;

// The status starts at exit_saved and each handler changes it only where needed. With a message
// begun, a RunError gives 2 instead of 1; once message_saved() has been called, the same error
// gives 1.
int Console::run(const std::function<void(Console&)>& program) {
    // A person's break is an end they chose, whatever it cost; any other way out
    // says whether a message was begun and then not written.
    const auto unless_lost = [this](int code) { return message_ == Message::begun ? exit_lost : code; };
    int code = exit_saved;
    try {
        program(*this);
        // Closing is inside the try, so an error raised by a close is reported like one from the
        // program.
        for (int channel = 1; channel <= Channels::count; ++channel) channels_.close(channel);
    } catch (const RunError& error) {
        report(error);
        code = unless_lost(exit_error);
    } catch (const Interrupted&) {
        // The code stays exit_saved here even when a message was begun.
        channels_.abandon_all();
    } catch (const InputEnded&) {
        channels_.abandon_all();
        code = unless_lost(exit_saved);
    } catch (const HungUp&) {
        channels_.abandon_all();
        code = unless_lost(exit_saved);
    } catch (const system::waker::Stopped& stopped) {
        channels_.abandon_all();
        // Any stop other than a hang-up is treated as a Ctrl-C and keeps exit_saved.
        if (stopped.stop == system::waker::Stop::hangup) code = unless_lost(exit_saved);
    } catch (const std::exception& error) {
        report(RunError("Internal error", error.what()));
        code = unless_lost(exit_error);
    }
    // The terminal is finished only after report(), which still needs it to show the error and
    // wait for a key.
    terminal_->finish();
    return code;
}

// Not yet a loss if the run ends now: read_answer() moves this on to begun at the first key typed.
void Console::message_started() { message_ = Message::started; }

void Console::message_saved() { message_ = Message::none; }

void Console::report(const RunError& error) {
    screen_.line_end();
    screen_.print_text(error.what(), Ending::line_end);
    // The channels are given up before the wait below, which can last as long as nobody presses a
    // key.
    channels_.abandon_all();
    // With no person at the keyboard there is nobody to answer, and a script would be held up.
    if (!terminal_->interactive()) return;
    screen_.line_end();
    screen_.print_text("Hit any key to return to system", Ending::stay);
    // Keys typed before the error appeared would otherwise dismiss it unread.
    terminal_->discard_typeahead();
    for (;;) {
        Key key = next_key(true);
        // Only Ctrl-C is passed over; a hang-up or the end of input also ends the wait, so it
        // cannot loop on them.
        if (key.kind != Key::Kind::interrupt) break;
    }
    screen_.line_end();
}

Key Console::next_key(bool any_key) {
    terminal_->show();
    return any_key ? terminal_->wait_any_key() : terminal_->wait_key();
}

void Console::clear_window() { screen_.clear_window(); }
void Console::set_colours(int foreground, int background) { screen_.set_colours(foreground, background); }
void Console::move_cursor(int row, int column) { screen_.move_cursor(row, column); }
void Console::set_window(int top, int bottom) { screen_.set_window(top, bottom); }
void Console::print_text(std::string_view text, Ending ending) { screen_.print_text(text, ending); }
void Console::print_number(long value, Ending ending) { screen_.print_number(value, ending); }

void Console::start_tone() { terminal_->bell(); }

void Console::wait_for_key() {
    for (;;) {
        Key key = next_key(true);
        switch (key.kind) {
        // This continues the for loop, not the switch: the key is dropped and another awaited.
        case Key::Kind::interrupt: continue; // no key outside line entry
        case Key::Kind::leave: throw Interrupted{};
        case Key::Kind::end_of_input: throw InputEnded{};
        case Key::Kind::hangup: throw HungUp{};
        default: return;
        }
    }
}

std::string Console::read_answer() {
    EditedLine line;
    bool input_ended = false;
    {
        EchoUnheard unheard(screen_);
        LineEditor editor(screen_);
        for (;;) {
            Key key = next_key();
            // Both ways of breaking off reach the editor as one kind, so both end the line with
            // *Break*.
            if (key.kind == Key::Kind::leave) key = {Key::Kind::interrupt};
            // Set afresh for each key, so after the loop it tells whether the last one was the end
            // of input; the switch below needs it to choose between InputEnded and Interrupted.
            input_ended = key.kind == Key::Kind::end_of_input;
            const bool typed = key.kind != Key::Kind::interrupt && key.kind != Key::Kind::hangup && !input_ended;
            // Any typed key counts, even one the editor then refuses. A message in state none
            // stays there, so answers given outside a message never make a run count as lost.
            if (typed && message_ == Message::started) message_ = Message::begun;
            const LineEditor::Took took = editor.feed(key);
            if (took == LineEditor::Took::refused) terminal_->bell();
            if (took == LineEditor::Took::finished) break;
        }
        line = editor.line();
    }
    // Told after the scope above has closed and lifted the hush, so the listener gets the finished
    // line once, not key by key.
    screen_.tell(line.text);
    switch (line.end) {
    case EditedLine::End::accepted: return line.text;
    case EditedLine::End::interrupted:
        screen_.print_text("*Break*", Ending::line_end);
        if (input_ended) throw InputEnded{};
        throw Interrupted{};
    case EditedLine::End::hangup: throw HungUp{};
    }
    // An end not handled above is treated as a hang-up.
    throw HungUp{};
}

template <FieldKind kind>
FieldValue<kind> Console::input_field(std::string_view prompt, FieldOptions options) {
    for (;;) {
        screen_.print_text(prompt, Ending::stay);
        if (!options.no_question_mark) screen_.print_text("? ", Ending::stay);
        std::string answer = read_answer();
        // With stay_on_line the cursor is left after an accepted answer, so the caller can go on
        // printing on that line.
        if (!options.stay_on_line) screen_.line_end();

        auto field = [&] {
            // The two parsers return different types, so the choice is made at compile time and
            // the lambda has a single return type in each instantiation.
            if constexpr (kind == FieldKind::string) return parse_string_field(answer);
            else return parse_integer_field(answer);
        }();
        if (field.status == FieldStatus::accepted) return std::move(field.value);

        // A refused answer ends the line even with stay_on_line, then the prompt is printed again.
        // An overflow gets two lines of explanation, any other refusal just the second.
        screen_.line_end();
        if (field.status == FieldStatus::overflow) screen_.print_text("Overflow", Ending::line_end);
        screen_.print_text("Redo from start", Ending::line_end);
    }
}

// The template's body is in this file only, so each kind callers use must be instantiated here; a
// new FieldKind without its line would fail to link.
template FieldValue<FieldKind::string> Console::input_field<FieldKind::string>(std::string_view, FieldOptions);
template FieldValue<FieldKind::integer> Console::input_field<FieldKind::integer>(std::string_view, FieldOptions);

// Unlike input_field(), it adds no question mark and applies no field rules: whatever was entered,
// even an empty line, is returned as it is.
std::string Console::input_line(std::string_view prompt) {
    screen_.print_text(prompt, Ending::stay);
    std::string line = read_answer();
    screen_.line_end();
    return line;
}

// The source is asked on every call, so a run that passes midnight can see the date change.
Date Console::today() const { return today_(); }

} // namespace velmora::console
