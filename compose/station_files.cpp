// SPDX-License-Identifier: GPL-3.0-or-later
// The station's files, in the order the message loop needs them.
#include "compose/station_files.hpp"

#include "compose/message_text.hpp"
#include "system/run_error.hpp"

namespace velmora::compose {

using system::Ending;
using system::RunError;
using traffic::TextStore;

void TrafficFile::write_block(std::string_view block) {
    console_.write_text(channel, block, Ending::stay);
    console_.flush(channel);
}

std::int16_t StationFiles::read_counter() {
    // A folder without num.dat is no station's folder: it gets no lock file, and
    // the run ends at the reading below.
    if (console_.exists(counter_name)) {
        if (!console_.claim_folder())
            throw RunError("Another Velmora run is using this folder", "");
        // With the folder ours, a temporary of these names is one that a killed run left.
        console_.remove_stale_temporaries(counter_name);
        console_.remove_stale_temporaries(LastTextFile::name);
    }
    console_.open_read(counter_channel, counter_name);
    counter_on_disk_ = console_.read_integer(counter_channel);
    console_.close(counter_channel);
    // A file that cannot be replaced is reported before the first question too.
    console_.check_replaceable(counter_name);
    console_.check_replaceable(LastTextFile::name);
    return counter_on_disk_;
}

void StationFiles::begin_message() {
    traffic_.open();
    console_.check_replaceable(counter_name);
    console_.check_replaceable(LastTextFile::name);
}

void StationFiles::write_message(std::string_view block, const TextStore& text, std::int16_t next) {
    const std::int16_t before = counter_on_disk_;
    write_counter(next);
    try {
        traffic_.write_block(block);
    } catch (...) {
        // An error, or a signal that ended the wait for the traffic lock.
        try {
            write_counter(before);
        } catch (const RunError&) {
            // A number skipped costs nothing; the block's own error is the one to show.
        }
        throw;
    }
    console_.message_saved();
    LastTextFile(console_).save(text);
}

void StationFiles::end_message() { traffic_.close(); }

void StationFiles::save_counter(std::int16_t value) {
    if (value != counter_on_disk_) write_counter(value);
}

void StationFiles::write_counter(std::int16_t value) {
    console_.open_write(counter_channel, counter_name);
    console_.write_number(counter_channel, value);
    console_.close(counter_channel);
    counter_on_disk_ = value;
}

} // namespace velmora::compose
