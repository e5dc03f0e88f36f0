// SPDX-License-Identifier: GPL-3.0-or-later
// A Terminal for tests: keys come from a script, every screen shown is kept.
// When the script is used up, a wait gets end_of_input, so no test can hang.
#pragma once

#include "console/console.hpp"
#include "console/terminal.hpp"
#include "console/transcript.hpp"

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

/// Keys from text: '\n' or '\r' Enter, '\b' Backspace, '\x1b' Esc, '\x03' Ctrl-C,
/// every other byte the character key of that CP437 byte.
std::vector<console::Key> keys_from(std::string_view text);

struct TerminalLog {
    std::deque<console::Key> keys;
    bool interactive = false;
    console::Screen shown;                // the last screen shown
    std::vector<console::Screen> at_wait; // the screen as it was at every wait for a key
    int bells = 0;
    int discards = 0;
    bool finished = false;
    std::string transcript;       // everything printed, as a stream terminal gets it, CP437
};

class ScriptedTerminal : public console::Terminal {
public:
    explicit ScriptedTerminal(std::shared_ptr<TerminalLog> log) : log_(std::move(log)) {}

    void attach(console::Screen& screen) override;
    void show() override;
    console::Key wait_key() override;
    void bell() override { ++log_->bells; }
    bool interactive() const override { return log_->interactive; }
    void discard_typeahead() override;
    void finish() override;

private:
    std::shared_ptr<TerminalLog> log_;
    const console::Screen* screen_ = nullptr;
    console::Transcript printed_; // since the last show, as a stream terminal hears it
};

/// Rows `first` to `last` as "NN|text" lines, trailing blanks trimmed, one per line.
std::string screen_rows(const console::Screen& screen, int first, int last);

struct DialogueRun {
    int exit_code = -1;
    std::shared_ptr<TerminalLog> log;
};

/// Runs `program` on a Console over a ScriptedTerminal in `folder` on `date`.
DialogueRun run_dialogue(const std::function<void(console::Console&)>& program,
                         const std::filesystem::path& folder, std::string_view keys, system::Date date,
                         bool interactive = false);

} // namespace velmora::testing
