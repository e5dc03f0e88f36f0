// The operator's steps through the program's prompts.
#include "terminal/operator_script.hpp"

#include "support/temp_folder.hpp"

#include <algorithm>

namespace velmora::terminal {

Script start_script(const std::string& call, const std::string& origin, const std::string& date) {
    return {
        {"...press any key to enter the program", "x", false},
        {" What is your call ? ", call + enter},
        {" What is your City and State (CITY STATE)? ", origin + enter},
        {std::string(33, ' ') + "->", date + enter},
    };
}

Script message_script(const Message& m) {
    Script script = {
        {"(Enter to accept)? ", m.number + enter},
        {"Pick one ? ", m.precedence + enter},
        {"Handling instructions ... ex. HXE  ? ", m.handling + enter},
        {"This traffic is for (First and last NAME)? ", m.name + enter},
        {"Address? ", m.address + enter},
        {"City? ", m.city + enter},
        {"  State? ", m.state + enter},
        {"  Zipcode? ", m.zip + enter},
        {"Phone ? ", m.phone + enter},
        {"Copy the text from the last message (y/N)? ", (m.copy_text ? "Y" : "N") + enter},
    };
    if (!m.copy_text) {
        for (const std::string& line : m.text)
            script.push_back({"-> ", line + enter});
        script.push_back({"-> ", enter});
    }
    script.push_back({"Enter Signature ? ", m.signature + enter});
    script.push_back({"Does this message contain any ARL abbreviations (Y/N) ? ", m.arl + enter});
    script.push_back(
        {"Would you like to attach a NOTE to this message (Y/N)? ", (m.notes.empty() ? "N" : "Y") + enter});
    if (!m.notes.empty()) {
        for (const std::string& line : m.notes)
            script.push_back({"-> ", line + enter});
        script.push_back({"-> ", enter});
    }
    script.push_back({"Would you like to send another message (Y/N)? ", m.another + enter});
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
        block.replace(block.find(from), from.size(), to);
    };
    replace("NR 12 ", "NR " + std::to_string(number) + " ");
    replace("N0CALL 2 ", "N0CALL " + std::to_string(check) + " ");
    std::string lines;
    for (const std::string& line : text) lines += line + "\r\n";
    replace("HAPPY BIRTHDAY\r\n", lines);
    return block;
}

Script insert_after(Script script, std::string_view wait, Step step) {
    auto at = std::find_if(script.begin(), script.end(), [&](const Step& s) { return s.wait == wait; });
    if (at != script.end()) ++at;
    script.insert(at, std::move(step));
    return script;
}

} // namespace velmora::terminal
