// SPDX-License-Identifier: GPL-3.0-or-later
// One loop pass per message; nothing of one message carries over to the next, and
// num.dat is saved once more when the operator ends the loop.
#include "compose/driver.hpp"

#include "compose/message_counter.hpp"
#include "compose/message_form.hpp"
#include "compose/message_text.hpp"
#include "compose/station_files.hpp"
#include "traffic/check.hpp"
#include "traffic/radiogram.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::compose {

using console::Console;
using system::Ending;
using traffic::default_date;
using traffic::message_block;
using traffic::Radiogram;
using traffic::StationDetails;
using traffic::word_total;

namespace {

// Takes the operator through the screens in a fixed order and turns each set of answers into one
// saved message. Station details are asked once and go into every block, while the counter is
// offered, perhaps replaced, and advanced for each message. The prompts fill a Radiogram step by
// step; its text must be complete before the check is counted, and the check before it is shown
// and written.
constexpr char shade = '\xB1';

void set_up_screen(Console& console) {
    console.clear_window();
    console.set_colours(15, 1);
    console.clear_window();
}

void show_start_screen(Console& console) {
    console.move_cursor(10, 22);
    console.start_tone(); // on a PC, 750 Hz for 2.5 ticks
    const std::string edge(38, shade);
    const std::string empty = shade + std::string(36, ' ') + shade;
    // Every row of the box is 38 characters wide: here 1 + 10 + 15 + 11 + 1. A longer version
    // number needs as many blanks fewer.
    const std::string title = shade + std::string(10, ' ') + "VELMORA VER 1.3" + std::string(11, ' ') + shade;
    int row = 10;
    for (const std::string& line : {edge, empty, title, empty, edge}) {
        // The five rows land on screen rows 10 to 14, from column 22 to 59.
        console.move_cursor(row++, 22);
        console.print_text(line);
    }
    console.set_colours(14, 1);
    console.move_cursor(20, 20);
    console.print_text(" Use ALL CAPS when entering messages");
    console.move_cursor(21, 20);
    console.print_text("...press any key to enter the program");
    console.wait_for_key();
}

void show_work_screen(Console& console) {
    console.set_colours(14, 0);
    console.clear_window();
    console.move_cursor(1, 1);
    console.print_text(std::string(14, ' ') + "\xB0\xB1\xB2\xB3" + std::string(8, ' ') + "Velmora" +
                       std::string(20, ' ') + "\xB3\xB2\xB1\xB0");
    // Set only after the title is printed on row 1, so that clearing the window for a message
    // leaves the title standing.
    console.set_window(5, 22);
    console.set_colours(10, 0);
}

StationDetails ask_station(Console& console) {
    StationDetails station;
    station.station_call = console.input_field(" What is your call ");
    station.place_of_origin = console.input_field(" What is your City and State (CITY STATE)");
    station.date = default_date(console.today());
    console.print_text(" Enter the DATE (Enter to accept)? ", Ending::stay);
    console.print_text(station.date);
    std::string answer = console.input_field(std::string(33, ' ') + "->", {.no_question_mark = true});
    // Enter alone keeps the default date; any other answer replaces it as typed, with no check of
    // its form.
    if (!answer.empty()) station.date = answer;
    return station;
}

void show_farewell_screen(Console& console) {
    // The work screen narrowed the window, so it is widened again first; otherwise the clearing
    // would miss the title.
    console.set_window(1, 25);
    console.clear_window();
    console.move_cursor(9, 1);
    console.set_colours(15, 0);
    console.print_text("            Your messages have been saved to a file TRAFFIC.OUT");
    console.print_text("              Connect to your home BBS and UPLOAD this file ");
    console.print_text("");
    console.print_text("                Then you may RENAME or DELETE TRAFFIC.OUT");
    console.move_cursor(16, 20);
    console.set_colours(14, 0);
    console.print_text("Thank you for using Velmora");
    console.move_cursor(23, 18);
    console.set_colours(14, 0);
    console.print_text("   Press a key to exit....");
    console.wait_for_key();
}

} // namespace

void run(Console& console) {
    set_up_screen(console);
    show_start_screen(console);
    show_work_screen(console);

    StationFiles files(console);
    MessageCounter counter(files.read_counter());
    const StationDetails station = ask_station(console);

    for (;;) {
        files.begin_message();
        console.message_started();
        Radiogram radiogram; // nothing of one message carries over to the next
        ask_number(console, counter, radiogram);
        ask_precedence(console, radiogram);
        ask_handling(console, radiogram);
        ask_addressee(console, radiogram);
        take_text(console, radiogram.text);
        // Counted here because ask_arl shows the total to the operator and message_block puts the
        // radiogram into its final form.
        radiogram.check = word_total(radiogram.text.lines());
        ask_signature(console, radiogram);
        ask_arl(console, radiogram);
        ask_notes(console, radiogram);
        // following() only computes the next number and leaves the counter alone. For message 12
        // the block is built with 12 while 13 is handed over beside it; for 32767 the number
        // handed over is 1.
        files.write_message(message_block(radiogram, station), radiogram.text, counter.following());

        std::string another = console.input_field("Would you like to send another message (Y/N)");
        // Advances whatever the answer was, so the counter already names the next message when the
        // loop ends.
        counter.advance();
        files.end_message();
        // Only an answer equal to "N" ends the loop; an empty one starts another message.
        if (another == "N") break;
    }

    // After a last message 12 this saves 13.
    files.save_counter(counter.value());
    show_farewell_screen(console);
}

// A failed run with num.dat present gets no hint, since the cause lies elsewhere. The doubled
// backslashes let the operator see \r\n literally, ready to paste into a shell. The caller adds
// the line end.
std::string closing_hint(const Console& console, int exit_code) {
    if (exit_code == 0 || console.exists(StationFiles::counter_name)) return "";
    return "velmora: no num.dat in this folder; make it with: printf ' 1 \\r\\n' > num.dat";
}

} // namespace velmora::compose
