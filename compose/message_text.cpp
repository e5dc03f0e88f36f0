// SPDX-License-Identifier: GPL-3.0-or-later
// Copied text is made safe as typed text is: no control byte, and no line a BBS
// would read as a command.
#include "compose/message_text.hpp"

#include "system/text.hpp"
#include "traffic/send_line.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace velmora::compose {

using console::Console;
using system::Ending;
using traffic::is_bbs_command;
using traffic::TextStore;

bool LastTextFile::copy_into(TextStore& store) {
    // The first message of a station has nothing to copy; that is no reason to end the run.
    if (!console_.exists(name)) return false;
    console_.open_read(channel, name);
    while (!console_.at_end(channel)) {
        std::string line = console_.read_line(channel);
        console_.print_text(">> ", Ending::stay);
        console_.print_text(line);
        if (line.empty()) continue;
        // Typed text holds no control byte, and copied text must not either: a BBS
        // would end the line at a lone LF and read what follows as a line of its own.
        std::replace_if(line.begin(), line.end(), [](unsigned char c) { return system::is_control(c); }, ' ');
        // A blank in front keeps the BBS from reading the line as a command.
        if (is_bbs_command(line)) line.insert(0, 1, ' ');
        store.add(line);
    }
    console_.close(channel);
    return true;
}

void LastTextFile::save(const TextStore& store) {
    console_.open_write(channel, name);
    for (const std::string& line : store.lines()) console_.write_text(channel, line);
    console_.close(channel);
}

std::vector<std::string> input_lines(Console& console, std::string_view refusal) {
    std::vector<std::string> lines;
    for (;;) {
        std::string line = console.input_line("-> ");
        if (line.empty()) return lines;
        if (is_bbs_command(line)) {
            console.print_text(refusal);
            continue;
        }
        lines.push_back(std::move(line));
    }
}

void take_text(Console& console, TextStore& store) {
    console.print_text("");
    console.print_text("Enter the text now... type enter on it's own line to end text.",
                       Ending::next_zone);
    console.print_text("");
    store.clear();

    std::string answer = console.input_field("Copy the text from the last message (y/N)");
    if (answer == "Y") {
        if (LastTextFile(console).copy_into(store)) return;
        console.print_text("No last message to copy - type the text now");
    }
    for (const std::string& line :
         input_lines(console, "A line may not begin with /EX or /AB - Enter alone ends the text"))
        store.add(line);
}

} // namespace velmora::compose
