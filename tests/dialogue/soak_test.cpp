// SPDX-License-Identifier: GPL-3.0-or-later
// Random key streams through the whole dialogue on the scripted terminal, from a
// fixed seed: a fixed number of them under ctest, and as many as fit a time
// bound when VELMORA_SOAK_SECONDS is set (tools/test runs it so). Whatever the keys, a run ends, with
// exit code 0, leaving traffic.out made of whole blocks that parse back into
// their fields (the check agreeing with the text, the send line one that a BBS
// takes), and a num.dat that holds the number after the last block written.
#include "compose/driver.hpp"
#include "console/console.hpp"
#include "traffic/send_line.hpp"

#include "support/scripted_terminal.hpp"
#include "support/temp_folder.hpp"
#include "support/traffic_blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace velmora::compose {

using system::Date;
using traffic::send_line_destination;

namespace {

using namespace std::chrono_literals;
using testing::BlockLines;
using testing::TempFolder;

constexpr std::uint32_t first_seed = 20261222;
/// The streams of a ctest run; a timed soak goes on from the seed after them.
constexpr int counted_streams = 500;
constexpr auto hang_bound = 10s; // one run taking this long is a hang

const Date february_7{2, 7};
const testing::StationAnswers station{"N0CALL", "ANYTOWN IL", "FEB 07"};
/// The start screen's key, the call, the place, and Enter to keep the date.
const std::string station_keys = "xN0CALL\nANYTOWN IL\n\n";
/// LAST.MSG as a run may find it; lines that a BBS takes as commands are copied with a blank before them.
const std::vector<std::string> last_texts = {"HAPPY BIRTHDAY\r\nFROM ALL OF US\r\n",
                                             "HAPPY BIRTHDAY\r\n/EX\r\n/abort now\r\n", ""};

/// Keys as C escapes, so a failing stream can be pasted back into a test.
std::string escaped(std::string_view keys) {
    std::string out;
    for (unsigned char c : keys) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\\' || c == '"')
            out += std::string("\\") + static_cast<char>(c);
        else if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x\"\"", c);
            out += code;
        }
    }
    return out;
}

/// A key stream leaning towards what the prompts take: text, Enter, Y and N.
std::string random_keys(std::mt19937& random) {
    static const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
    static const std::vector<std::string> numbers = {"50\n", "32767\n", "-4\n", "40000\n", "2.5\n", "0\n"};
    // Never "/EX" alone: a field answer may still be that (only text and notes are guarded), and the
    // blocks could not be told apart.
    static const std::vector<std::string> commands = {"/EXTRA", "/ab", "/Ex 1", "/AB"};
    // The state and ZIP code are asked until they are well formed, which random words seldom are.
    static const std::vector<std::string> addresses = {"IL\n", "ON\n", "62701\n", "62701-1234\n", "K1A0B1\n"};
    // Weights: word, Enter, Y, N, number, comma or quote, Backspace, Esc, y/n, odd byte, blanks,
    // BBS command, state or ZIP code, Ctrl-C.
    std::discrete_distribution<int> pick({40, 25, 8, 6, 3, 3, 4, 2, 2, 2, 2, 2, 12, 0.3});
    auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };

    std::string keys = station_keys;
    const std::size_t tokens = 20 + below(400);
    for (std::size_t i = 0; i < tokens; ++i) {
        switch (pick(random)) {
        case 0:
            for (std::size_t n = 1 + below(8); n > 0; --n)
                keys += letters[below(letters.size())];
            break;
        case 1: keys += "\n"; break;
        case 2: keys += "Y\n"; break;
        case 3: keys += "N\n"; break;
        case 4: keys += numbers[below(numbers.size())]; break;
        case 5: keys += below(2) ? "," : "\""; break;
        case 6: keys += "\b"; break;
        case 7: keys += "\x1b"; break;
        case 8: keys += below(2) ? "y\n" : "n\n"; break;
        case 9: keys += static_cast<char>(1 + below(255)); break;
        case 10: keys += std::string(1 + below(3), ' ') + "\n"; break;
        case 11: keys += commands[below(commands.size())]; break;
        case 12: keys += addresses[below(addresses.size())]; break;
        default: keys += "\x03"; break;
        }
    }
    return keys;
}

/// Words are runs of characters other than the blank.
int words_in(const std::vector<std::string>& lines) {
    int words = 0;
    for (const std::string& line : lines)
        for (std::size_t i = 0; i < line.size(); ++i)
            if (line[i] != ' ' && (i == 0 || line[i - 1] == ' ')) ++words;
    return words;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\r\n";
    return out;
}

/// Every invariant of one finished run.
::testing::AssertionResult holds_after(const TempFolder& folder, const testing::DialogueRun& run,
                                       const std::string& counter_before, int counter_value) {
    auto fail = [] { return ::testing::AssertionFailure(); };
    // Keys that run out in the middle of a message lose it, and say so.
    const bool farewell = run.log->transcript.find("Thank you for using Velmora") != std::string::npos;
    if (run.exit_code != console::exit_saved && (run.exit_code != console::exit_lost || farewell))
        return fail() << "exit code " << run.exit_code;
    if (!run.log->finished) return fail() << "the terminal was not finished";

    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        std::string name = entry.path().filename().string();
        if (name != "traffic.out" && name != "num.dat" && name != "LAST.MSG" && name != "velmora.lock")
            return fail() << "stray file " << name;
    }

    std::vector<testing::ParsedBlock> blocks;
    if (folder.exists("traffic.out")) {
        std::string bytes = folder.read("traffic.out");
        testing::TrafficBlocks split = testing::split_blocks(bytes);
        if (!split.error.empty()) return fail() << "traffic.out: " << split.error;
        for (const BlockLines& lines : split.blocks) {
            std::string why;
            auto block = testing::parse_block(lines, station, why);
            if (!block) return fail() << "traffic.out: " << why;
            if (block->check != words_in(block->text_lines))
                return fail() << "message " << block->number << " has check " << block->check << " for "
                              << words_in(block->text_lines) << " words:\n"
                              << joined(lines);
            if (!send_line_destination(lines.front()))
                return fail() << "a send line that a BBS refuses: \"" << lines.front() << "\"";
            for (const std::string& line : block->text_lines) {
                if (line.ends_with(' ')) return fail() << "a text line ends in a blank: \"" << line << "\"";
                if (testing::bbs_command(line))
                    return fail() << "a BBS command in the text: \"" << line << "\"";
            }
            for (const std::string& line : block->notes.value_or(std::vector<std::string>{}))
                if (testing::bbs_command(line))
                    return fail() << "a BBS command in the notes: \"" << line << "\"";
            int expected =
                blocks.empty() ? counter_value : testing::next_message_number(blocks.back().number);
            if (block->number != expected && block->number <= 0)
                return fail() << "message number " << block->number << " after " << expected - 1;
            blocks.push_back(std::move(*block));
        }
        for (unsigned char c : bytes)
            if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7F)
                return fail() << "control byte " << int(c) << " in traffic.out";
    }

    std::string counter_after = folder.read("num.dat");
    if (blocks.empty()) {
        if (counter_after != counter_before)
            return fail() << "num.dat changed without a message: " << counter_after;
    } else {
        auto value = testing::parse_counter_file(counter_after);
        if (!value) return fail() << "num.dat is torn: \"" << counter_after << "\"";
        if (*value != testing::next_message_number(blocks.back().number))
            return fail() << "num.dat holds " << *value << " after message " << blocks.back().number;
    }

    if (folder.exists("LAST.MSG")) {
        std::string last = folder.read("LAST.MSG");
        if (!last.empty() && !last.ends_with("\r\n")) return fail() << "LAST.MSG is torn";
        bool farewell = run.log->shown.row_text(16).find("Thank you for using Velmora") != std::string::npos;
        if (farewell && !blocks.empty() && last != joined(blocks.back().text_lines))
            return fail() << "LAST.MSG does not hold the text of the last message";
    }
    return ::testing::AssertionSuccess();
}

/// Ends the process, naming the stream, if one run takes longer than `hang_bound`.
class HangWatch {
public:
    HangWatch() : thread_([this] { watch(); }) {}
    ~HangWatch() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void starting(std::uint32_t seed, const std::string& keys) {
        std::lock_guard lock(mutex_);
        seed_ = seed;
        keys_ = keys;
        started_ = std::chrono::steady_clock::now();
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (std::chrono::steady_clock::now() - started_ > hang_bound) {
                std::fprintf(stderr, "run with seed %u hangs; keys: \"%s\"\n", seed_, escaped(keys_).c_str());
                std::_Exit(1);
            }
            wake_.wait_for(lock, 250ms);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::uint32_t seed_ = 0;
    std::string keys_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::thread thread_; // last: starts once the rest is set up
};

/// The soak's time bound from VELMORA_SOAK_SECONDS; nothing when unset (or not a positive number).
std::optional<std::chrono::seconds> soak_time() {
    const char* value = std::getenv("VELMORA_SOAK_SECONDS");
    if (value == nullptr) return std::nullopt;
    const long seconds = std::strtol(value, nullptr, 10);
    if (seconds <= 0) return std::nullopt;
    return std::chrono::seconds(seconds);
}

TEST(Soak, RandomKeyStreamsLeaveWholeFiles) {
    const std::optional<std::chrono::seconds> timed = soak_time();
    const auto deadline = std::chrono::steady_clock::now() + timed.value_or(0s);
    const int first = timed ? counted_streams : 0;
    const auto more = [&](int streams) {
        return timed ? std::chrono::steady_clock::now() < deadline : streams < counted_streams;
    };
    const std::vector<int> counters = {12, 12, 12, 32766, 1, 0, -5};
    HangWatch hangs;
    int streams = first;
    for (; more(streams); ++streams) {
        const std::uint32_t seed = first_seed + static_cast<std::uint32_t>(streams);
        std::mt19937 random(seed);
        TempFolder folder;
        const int counter = counters[random() % counters.size()];
        const std::string counter_bytes =
            std::string(counter < 0 ? "" : " ") + std::to_string(counter) + " \r\n";
        folder.write("num.dat", counter_bytes);
        if (random() % 2) folder.write("LAST.MSG", last_texts[random() % last_texts.size()]);
        const std::string keys = random_keys(random);

        hangs.starting(seed, keys);
        testing::DialogueRun outcome = testing::run_dialogue(run, folder.path(), keys, february_7);
        ::testing::AssertionResult result = holds_after(folder, outcome, counter_bytes, counter);
        if (!result) {
            ADD_FAILURE() << result.message() << "\nseed " << seed << ", num.dat \"" << counter_bytes
                          << "\", keys: \"" << escaped(keys) << "\"";
            return;
        }
    }
    RecordProperty("streams", streams - first);
}

} // namespace
} // namespace velmora::compose
