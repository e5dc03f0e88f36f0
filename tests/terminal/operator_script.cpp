// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's steps through the program's prompts.
#include "terminal/operator_script.hpp"

#include "support/temp_folder.hpp"

#include <algorithm>
#include <utility>

namespace velmora::terminal {

// Builds the operator's session as a list of steps, each pairing a prompt with the keys that
// answer it, and joins the parts in the order the program asks. A script is then either played on
// a terminal, where each answer waits for its prompt, or flattened to bare keys for redirected
// input. The remaining helpers make the expected output block and slip an extra step into a
// script.
Script start_script(const std::string& call, const std::string& origin, const std::string& date) {
    return {
        {"...press any key to enter the program", "x", false},
        {" What is your call ? ", call + enter},
        {" What is your City and State (CITY STATE)? ", origin + enter},
        {std::string(33, ' ') + "->", date + enter},
    };
}

namespace {

/// Each line of `keys` (up to a '\n') typed once `wait` shows: an answer asked
/// again waits for its prompt again; the lines after the note answer wait for "-> ".
void add_lines(Script& script, const std::string& wait, std::string_view keys, const std::string& then_wait = "") {
    std::string at = wait;
    for (std::size_t start = 0; start < keys.size();) {
        // A last line without '\n' ends at the size of the keys. "A\nB" gives the steps "A\r" and
        // "B\r"; "\n" gives one bare Enter; empty keys give no step at all, which is why single
        // answers are passed with a '\n' added.
        std::size_t end = std::min(keys.find('\n', start), keys.size());
        script.push_back({at, std::string(keys.substr(start, end - start)) + enter});
        start = end + 1;
        if (!then_wait.empty()) at = then_wait;
    }
}

} // namespace

Script message_script(const testing::Message& m) {
    Script script;
    for (const auto& [wait, answer] : {
             std::pair{"(Enter to accept)? ", m.number},
             {"Pick one ? ", m.precedence},
             {"Handling instructions ... ex. HXE  ? ", m.handling},
             {"This traffic is for (First and last NAME)? ", m.name},
             {"Address? ", m.address},
             {"City? ", m.city},
             {"  State? ", m.state},
             {"  Zipcode? ", m.zip},
             {"Phone ? ", m.phone},
             {"Copy the text from the last message (y/N)? ", m.copy},
         })
        add_lines(script, wait, answer + "\n");
    // The text gets no '\n' added, so it must bring every line it needs, a blank one included; an
    // empty text types nothing.
    add_lines(script, "-> ", m.text);
    add_lines(script, "Enter Signature ? ", m.signature + "\n");
    add_lines(script, "Does this message contain any ARL abbreviations (Y/N) ? ", m.arl + "\n");
    // Only the first line answers the question: "Y\nCALL LATER" types Y there and CALL LATER at
    // the "-> " prompt.
    add_lines(script, "Would you like to attach a NOTE to this message (Y/N)? ", m.note + "\n", "-> ");
    add_lines(script, "Would you like to send another message (Y/N)? ", m.another + "\n");
    return script;
}

Script farewell_script() { return {{"   Press a key to exit....", "x", false}}; }

Script operator+(Script first, const Script& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

::testing::AssertionResult play(PtySession& session, const Script& script) {
    for (std::size_t i = 0; i < script.size(); ++i) {
        const Step& step = script[i];
        bool shown = step.at_cursor ? session.wait_for_prompt(step.wait) : session.wait_for_text(step.wait);
        if (!shown)
            return ::testing::AssertionFailure()
                   << "step " << i + 1 << ": \"" << step.wait << "\" did not show"
                   << (step.at_cursor ? " at the cursor" : "") << "; the screen:\n"
                   << session.dump();
        // A step with empty keys only checks that its text shows.
        if (!step.keys.empty()) session.send(step.keys);
    }
    return ::testing::AssertionSuccess();
}

std::string typed(const Script& script) {
    std::string keys;
    for (const Step& step : script)
        keys += step.keys;
    return keys;
}

std::string default_block(int number, const std::vector<std::string>& text, int check) {
    std::string block = testing::fixture("terminal/one_message.out");
    auto replace = [&](std::string_view from, const std::string& to) {
        // Replaces the first match only. The pattern must occur in the fixture, since replace
        // throws std::out_of_range when find returns npos.
        block.replace(block.find(from), from.size(), to);
    };
    replace("NR 12 ", "NR " + std::to_string(number) + " ");
    // The check is the caller's figure and is not counted from the text, so both must be changed
    // together.
    replace("N0CALL 2 ", "N0CALL " + std::to_string(check) + " ");
    std::string lines;
    for (const std::string& line : text) lines += line + "\r\n";
    replace("HAPPY BIRTHDAY\r\n", lines);
    return block;
}

Script insert_after(Script script, std::string_view wait, Step step) {
    auto at = std::find_if(script.begin(), script.end(), [&](const Step& s) { return s.wait == wait; });
    // Moves past the match so that insert, which puts the step before its position, lands after
    // it. With no match the step goes at the end of the script.
    if (at != script.end()) ++at;
    script.insert(at, std::move(step));
    return script;
}

} // namespace velmora::terminal
