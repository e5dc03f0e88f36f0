// SPDX-License-Identifier: GPL-3.0-or-later
// The header, address, signature and note prompts of a message, at their places
// in the work screen's window.
#include "compose/message_form.hpp"

#include "compose/message_text.hpp"
#include "traffic/send_line.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::compose {

using console::Console;
using system::Ending;
using console::FieldKind;
using console::FieldOptions;
using traffic::zip_destination;
using traffic::is_bbs_command;
using traffic::is_destination;
using traffic::is_state_code;
using traffic::Radiogram;

namespace {

// Asks for the parts of a radiogram other than its text and stores each answer in the Radiogram
// passed in. Most prompts take the answer as it comes; those for the address go through ask_until,
// which repeats the question until a rule accepts it. The functions also share the console's
// cursor, window and colours, so each one depends on the state the previous one left. The message
// number is the exception in reaching beyond the message: it can change the counter for those that
// follow.
std::string ask(Console& console, std::string_view prompt, FieldOptions options = {}) {
    return console.input_field(prompt, options);
}

/// Asks until `accepted` takes the answer; a refusal gets its reason on a row of its own.
template <typename Rule>
std::string ask_until(Console& console, std::string_view prompt, FieldOptions options, Rule accepted,
                      std::string_view reason) {
    // There is no limit on attempts: the loop is left only with an accepted answer, so callers
    // need not check again.
    for (;;) {
        std::string answer = ask(console, prompt, options);
        if (accepted(answer)) return answer;
        // A stay_on_line field leaves the cursor behind the answer, so this empty print ends that
        // row before the reason is shown.
        if (options.stay_on_line) console.print_text("");
        console.print_text(reason);
    }
}

/// An answer that begins a line of the block, where a BBS would take /EX or /AB as a command.
std::string ask_line_start(Console& console, std::string_view prompt, FieldOptions options = {}) {
    return ask_until(
        console, prompt, options, [](std::string_view answer) { return !is_bbs_command(answer); },
        "An answer may not begin with /EX or /AB");
}

} // namespace

void ask_number(Console& console, MessageCounter& counter, Radiogram& radiogram) {
    console.print_text("               Message number ", Ending::stay);
    console.print_number(counter.value());
    std::int16_t answer = console.input_field<FieldKind::integer>("             (Enter to accept)");
    // A typed number also renumbers what follows: with the counter at 12, answering 40 makes this
    // message 40 and the next one 41. Zero or a negative number leaves 12 in place.
    if (answer > 0) counter.set(answer);
    radiogram.number = counter.value();
}

void ask_precedence(Console& console, Radiogram& radiogram) {
    console.print_text("             Type of traffic ? ");
    console.set_colours(9, 0);
    console.print_text("");
    console.print_text("              (E)mergency");
    console.print_text("              (P)riority");
    console.print_text("              (W)elfare");
    console.print_text("              (R)outine ");
    console.print_text("");
    // Back to the colour of the other prompts; only the menu is shown in 9.
    console.set_colours(10, 0);
    // The answer is not held to the four letters of the menu.
    radiogram.precedence = ask(console, "              Pick one ");
}

void ask_handling(Console& console, Radiogram& radiogram) {
    radiogram.handling = ask(console, "Handling instructions ... ex. HXE  ");
}

void ask_addressee(Console& console, Radiogram& radiogram) {
    console.clear_window();
    console.move_cursor(10, 3);
    radiogram.to_name = ask_line_start(console, "This traffic is for (First and last NAME)");
    console.print_text("");
    radiogram.to_address = ask_line_start(console, "                   Address");
    console.print_text("");
    // City and State stay on their row so that the next prompt follows beside them; the ZIP code,
    // asked without that option, ends the row. A refused state or ZIP code is asked again alone,
    // and the city is kept.
    radiogram.to_city = ask_line_start(console, "City", {.stay_on_line = true});
    // The state and ZIP code make the send line's route and destination, which a BBS checks.
    radiogram.to_state = ask_until(console, "  State", {.stay_on_line = true}, is_state_code,
                                   "The state must be its two-letter code in capitals, such as IL");
    // The rule tests the destination derived from the answer, but to_zip keeps the answer itself.
    // Whoever needs the destination later has to derive it again with zip_destination.
    radiogram.to_zip = ask_until(
        console, "  Zipcode", {}, [](std::string_view zip) { return is_destination(zip_destination(zip)); },
        "The ZIP code must be 5 digits, ZIP+4 (62701-1234) or Canadian (K1A0B1)");
    radiogram.to_phone = ask_line_start(console, "Phone ");
    console.set_colours(10, 0);
}

void ask_signature(Console& console, Radiogram& radiogram) {
    radiogram.signature = ask(console, "Enter Signature ");
}

// Shows radiogram.check, so the word total must have been stored before this call. Any answer
// other than "Y" counts as no.
void ask_arl(Console& console, Radiogram& radiogram) {
    std::string answer = ask(console, "Does this message contain any ARL abbreviations (Y/N) ");
    console.print_text("Number of words in text ", Ending::stay);
    console.print_number(radiogram.check);
    radiogram.arl = answer == "Y";
}

void ask_notes(Console& console, Radiogram& radiogram) {
    // Cleared first so that declining leaves the notes unset. "Y" followed at once by Enter gives
    // an empty list instead, which is a different state.
    radiogram.notes.reset();
    if (ask(console, "Would you like to attach a NOTE to this message (Y/N)") != "Y") return;
    radiogram.notes = input_lines(console, "A line may not begin with /EX or /AB - Enter alone ends the notes");
}

} // namespace velmora::compose
