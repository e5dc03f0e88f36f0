// SPDX-License-Identifier: GPL-3.0-or-later
// The scripted Terminal: keys taken from the script, every screen kept as shown
// and as it was at each wait, and the dialogue run on it.
#include "support/scripted_terminal.hpp"

#include "support/numbered_rows.hpp"

namespace velmora::testing {

using console::Console;
using system::Date;
using console::Key;
using console::Screen;

// Plays a script of keys to a console and records what it shows. run_dialogue puts the keys into a
// log that it shares with the terminal; the terminal takes them from the front and writes screens
// and printed text back, so the caller can read the log after the console is gone. A screen must
// be attached before the first show, which copies from it.
std::vector<Key> keys_from(std::string_view text) {
    std::vector<Key> keys;
    for (char c : text) {
        switch (c) {
        case '\n':
        case '\r': keys.push_back({Key::Kind::enter}); break;
        case '\b': keys.push_back({Key::Kind::backspace}); break;
        case '\x1b': keys.push_back({Key::Kind::escape}); break;
        case '\x03': keys.push_back({Key::Kind::interrupt}); break;
        default: keys.push_back(Key::character(static_cast<std::uint8_t>(c)));
        }
    }
    return keys;
}

void ScriptedTerminal::attach(Screen& screen) {
    screen_ = &screen;
    screen.listen(&printed_);
}

void ScriptedTerminal::show() {
    log_->shown = *screen_;
    log_->transcript += printed_.text();
    printed_.clear();
}

Key ScriptedTerminal::wait_key() {
    // Kept even when the script is used up: two keys and three waits leave three screens. This is
    // the screen as last shown, so changes made since then are not in it.
    log_->at_wait.push_back(log_->shown);
    if (log_->keys.empty()) return {Key::Kind::end_of_input};
    Key key = log_->keys.front();
    log_->keys.pop_front();
    return key;
}

void ScriptedTerminal::discard_typeahead() {
    ++log_->discards;
    // All that is left of the script counts as typed ahead, so the next wait gets end_of_input.
    log_->keys.clear();
}

void ScriptedTerminal::finish() {
    show();
    log_->finished = true;
}

std::string screen_rows(const Screen& screen, int first, int last) {
    return numbered_rows(first, last, [&](int row) { return screen.row_text(row); });
}

DialogueRun run_dialogue(const std::function<void(Console&)>& program,
                         const std::filesystem::path& folder, std::string_view keys, Date date,
                         bool interactive) {
    auto log = std::make_shared<TerminalLog>();
    auto script = keys_from(keys);
    log->keys.assign(script.begin(), script.end());
    log->interactive = interactive;
    Console console(std::make_unique<ScriptedTerminal>(log), [date] { return date; }, folder);
    DialogueRun result;
    result.exit_code = console.run(program);
    result.log = log;
    return result;
}

} // namespace velmora::testing
