// The run from the start screen to the farewell screen, one loop pass per message.
#include "traffic/driver.hpp"

#include "console/run_error.hpp"
#include "traffic/check.hpp"
#include "traffic/message_counter.hpp"
#include "traffic/message_form.hpp"
#include "traffic/message_text.hpp"
#include "traffic/radiogram.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::traffic {

namespace {

constexpr int counter_channel = 2;
constexpr std::string_view counter_file = "num.dat";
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
    const std::string title = shade + std::string(10, ' ') + "VELMORA VER 1.3" + std::string(11, ' ') + shade;
    int row = 10;
    for (const std::string& line : {edge, empty, title, empty, edge}) {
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
    console.set_window(5, 22);
    console.set_colours(10, 0);
}

/// traffic.out on channel 1: open for the length of one message, so that a file
/// that cannot be written is reported before the message is typed.
class TrafficFile {
public:
    static constexpr std::string_view name = "traffic.out";
    static constexpr int channel = 1;

    explicit TrafficFile(Console& console) : console_(console) {}

    void open() { console_.open_append(channel, name); }
    /// Puts the block in the file in one go; it is on the disk when this
    /// returns. A failed write leaves the file as it was.
    void write_block(std::string_view block) {
        console_.write_text(channel, block, Ending::stay);
        console_.flush(channel);
    }
    void close() { console_.close(channel); }

private:
    Console& console_;
};

std::int16_t read_counter(Console& console) {
    console.open_read(counter_channel, counter_file);
    std::int16_t value = console.read_integer(counter_channel);
    console.close(counter_channel);
    return value;
}

void save_counter(Console& console, std::int16_t value) {
    console.open_write(counter_channel, counter_file);
    console.write_number(counter_channel, value);
    console.close(counter_channel);
}

/// num.dat moves on to `next` before the block goes out, so a crash between the
/// two can skip a number but never hand one out twice; a block that cannot be
/// written puts num.dat back to `saved`.
void write_numbered_block(Console& console, TrafficFile& traffic, std::string_view block, std::int16_t next,
                          std::int16_t saved) {
    save_counter(console, next);
    try {
        traffic.write_block(block);
    } catch (const RunError&) {
        save_counter(console, saved);
        throw;
    }
}

StationDetails ask_station(Console& console) {
    StationDetails station;
    station.station_call = console.input_field(" What is your call ");
    station.place_of_origin = console.input_field(" What is your City and State (CITY STATE)");
    station.date = default_date(console.today());
    console.print_text(" Enter the DATE (Enter to accept)? ", Ending::stay);
    console.print_text(station.date);
    std::string answer = console.input_field(std::string(33, ' ') + "->", {.no_question_mark = true});
    if (!answer.empty()) station.date = answer;
    return station;
}

void show_farewell_screen(Console& console) {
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

    MessageCounter counter(read_counter(console));
    // What num.dat holds now, to put back when a block cannot be written.
    std::int16_t saved_counter = counter.value();
    const StationDetails station = ask_station(console);

    TrafficFile traffic(console);
    LastTextFile last_text(console);
    Radiogram radiogram;
    for (;;) {
        traffic.open();
        ask_number(console, counter, radiogram);
        ask_precedence(console, radiogram);
        ask_handling(console, radiogram);
        ask_addressee(console, radiogram);
        take_text(console, radiogram.text);
        radiogram.check = word_total(radiogram.text.lines());
        ask_signature(console, radiogram);
        ask_arl(console, radiogram);
        last_text.save(radiogram.text);
        ask_notes(console, radiogram);

        const std::int16_t next = counter.following();
        write_numbered_block(console, traffic, message_block(radiogram, station), next, saved_counter);
        saved_counter = next;

        std::string another = console.input_field("Would you like to send another message (Y/N)");
        counter.advance();
        traffic.close();
        radiogram.text.clear();
        radiogram.check = 0;
        radiogram.signature.clear();
        if (another == "N") break;
    }

    save_counter(console, counter.value());
    show_farewell_screen(console);
}

} // namespace velmora::traffic
