// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the file channels on any file bytes: read_line and read_integer to the
// end of the data, and an append after them. RunError is an expected outcome
// (an overflow, reading past the end); anything else that escapes is a fault.
// Beyond that: reads always make progress, a line never holds CR or NUL or
// anything from the Ctrl-Z on, and an append starts exactly where the rule says.
#include "system/channels.hpp"
#include "system/run_error.hpp"
#include "require.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include <unistd.h>

using velmora::system::Channels;
using velmora::system::Ending;
using velmora::system::RunError;
using velmora::fuzz::require;
namespace fs = std::filesystem;

namespace {


/// One folder for the whole run; tmpfs where there is one, so fsync costs nothing.
const fs::path& folder() {
    static const fs::path path = [] {
        fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path made = base / ("velmora-fuzz-" + std::to_string(getpid()));
        fs::create_directories(made);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(folder(), ignored);
        });
        return made;
    }();
    return path;
}

void put(std::string_view bytes) {
    std::ofstream out(folder() / "in.txt", std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string get() {
    std::ifstream in(folder() / "in.txt", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

/// Reads the file to its end with `read`; true when the data ran out cleanly.
template <typename Read>
bool read_to_end(std::size_t size, Read read) {
    Channels channels(folder());
    channels.open_read(1, "IN.TXT"); // names match case-insensitively
    std::size_t reads = 0;
    try {
        while (!channels.at_end(1)) {
            read(channels);
            require(++reads <= size + 1, "every read consumes at least one byte");
        }
    } catch (const RunError&) {
        return false;
    }
    try {
        read(channels);
    } catch (const RunError& error) {
        require(error.message() == "Input past end of file",
                "a read past the end says Input past end of file");
        return true;
    }
    std::abort(); // a read past the end must fail
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    put(bytes);

    const std::string_view content = bytes.substr(0, bytes.find('\x1a'));
    std::size_t taken = 0;
    read_to_end(size, [&](Channels& channels) {
        std::string line = channels.read_line(1);
        require(line.find_first_of(std::string_view("\r\0\x1a", 3)) == std::string::npos,
                "a line holds no CR, NUL or Ctrl-Z");
        taken += line.size();
    });
    require(taken <= content.size(), "lines come from the data before the Ctrl-Z");

    read_to_end(size, [](Channels& channels) { channels.read_integer(1); });

    // Appending starts at the first Ctrl-Z of the last 128 bytes, or at the end.
    std::size_t tail = size > 128 ? size - 128 : 0;
    std::size_t ctrl_z = bytes.find('\x1a', tail);
    std::string expected(bytes.substr(0, ctrl_z));
    expected += "END\r\n";
    {
        Channels channels(folder());
        channels.open_append(1, "in.txt");
        channels.write_text(1, "END", Ending::line_end);
        channels.close(1);
    }
    require(get() == expected, "the append starts where the rule says");
    return 0;
}
