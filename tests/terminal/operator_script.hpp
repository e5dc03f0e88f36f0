// SPDX-License-Identifier: GPL-3.0-or-later
// What an operator types, as a script of steps: wait until the program asks,
// then type the answer. The same script drives a pty session or, flattened,
// becomes the redirected standard input of a run.
#pragma once

#include "support/message_keys.hpp"
#include "terminal/pty_session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::terminal {

struct Step {
    std::string wait; // prompt text at the cursor, or text anywhere when !at_cursor
    std::string keys; // typed once it shows
    bool at_cursor = true;
};
using Script = std::vector<Step>;

inline const std::string enter = "\r";
inline const std::string ctrl_c = "\x03";

/// The start screen's key and the station questions.
Script start_script(const std::string& call = "N0CALL", const std::string& origin = "ANYTOWN IL",
                    const std::string& date = "FEB 07");
/// One message from its number to the question whether to send another: every
/// line of the message's keys typed once its prompt shows.
Script message_script(const testing::Message& message);
/// The key that dismisses the farewell screen.
Script farewell_script();
Script operator+(Script first, const Script& second);

/// Plays the steps in order; fails with the step and the screen when one does not show.
::testing::AssertionResult play(PtySession& session, const Script& script);
/// The keys of every step, as one redirected input would hold them.
std::string typed(const Script& script);

/// The block a message of `message_script(testing::Message{})` writes (the fixture
/// terminal/one_message.out), numbered `number`, with other text lines and their
/// word count when given.
std::string default_block(int number, const std::vector<std::string>& text = {"HAPPY BIRTHDAY"},
                          int check = 2);
/// `script` with `step` put in right after the first step that waits for `wait`.
Script insert_after(Script script, std::string_view wait, Step step);

} // namespace velmora::terminal
