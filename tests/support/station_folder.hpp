// SPDX-License-Identifier: GPL-3.0-or-later
// The folder of a dialogue test: a station whose num.dat holds a fixture's bytes
// (the counter 12 unless a test says otherwise), and the whole program run in it
// on the scripted terminal on 7 February.
#pragma once

#include "compose/driver.hpp"
#include "support/message_keys.hpp"
#include "support/scripted_terminal.hpp"
#include "support/temp_folder.hpp"

#include <string_view>

namespace velmora::testing {

/// num.dat's bytes as they are, for a counter no fixture holds.
struct CounterBytes {
    std::string_view bytes;
};

class StationFolder : public TempFolder {
public:
    /// num.dat holds the bytes of the fixture `num_dat`.
    explicit StationFolder(std::string_view num_dat = "dialogue/num_12.dat") { write("num.dat", fixture(num_dat)); }
    explicit StationFolder(CounterBytes counter) { write("num.dat", counter.bytes); }

    /// The program run here once, fed `keys`.
    DialogueRun run(std::string_view keys, bool interactive = false) const {
        return run_dialogue(compose::run, path(), keys, february_7, interactive);
    }
};

} // namespace velmora::testing
