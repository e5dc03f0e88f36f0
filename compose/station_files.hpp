// SPDX-License-Identifier: GPL-3.0-or-later
// The station's files: num.dat (the next message number), traffic.out (the
// blocks) and LAST.MSG (the last text), with the folder kept to one run.
// Order of writing for a message: num.dat moves on first, so a crash can skip a
// number but never give one out twice; then the block; then LAST.MSG, so that it
// always holds the text of the last block written and its failure cannot cost one.
#pragma once

#include "console/console.hpp"
#include "traffic/text_store.hpp"

#include <cstdint>
#include <string_view>

namespace velmora::compose {

/// traffic.out on channel 1, open for the length of one message.
class TrafficFile {
public:
    static constexpr std::string_view name = "traffic.out";
    static constexpr int channel = 1;

    explicit TrafficFile(console::Console& console) : console_(console) {}

    void open() { console_.open_append(channel, name); }
    /// Puts the block in the file in one go; it is on the disk when this returns.
    /// A failed write leaves the file as it was.
    void write_block(std::string_view block);
    void close() { console_.close(channel); }

private:
    console::Console& console_;
};

class StationFiles {
public:
    static constexpr std::string_view counter_name = "num.dat";
    static constexpr int counter_channel = 2;

    explicit StationFiles(console::Console& console) : console_(console), traffic_(console) {}

    /// Takes the folder for the run, reads num.dat and finds num.dat and LAST.MSG
    /// replaceable. When another run has the folder, the run ends here, with no
    /// file touched.
    std::int16_t read_counter();
    /// Before a message is typed: traffic.out opened, and num.dat and LAST.MSG
    /// found replaceable, so that a file that cannot be written is reported now.
    void begin_message();
    /// num.dat to `next`, then the block, then LAST.MSG with `text`. A block that
    /// cannot be written leaves traffic.out as it was and num.dat put back.
    void write_message(std::string_view block, const traffic::TextStore& text, std::int16_t next);
    void end_message();
    /// num.dat to `value`, unless it holds that already.
    void save_counter(std::int16_t value);

private:
    void write_counter(std::int16_t value);

    console::Console& console_;
    TrafficFile traffic_;
    std::int16_t counter_on_disk_ = 0; // what num.dat holds
};

} // namespace velmora::compose
