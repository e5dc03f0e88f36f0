// SPDX-License-Identifier: GPL-3.0-or-later
// The reader of traffic.out against a table of good and broken files: each
// fixture blocks/NAME.out comes with blocks/NAME.check, what the reader makes of
// it, one row per block (with its warnings) or stretch never sent, in file order.
#include "traffic/blocks.hpp"

#include "support/temp_folder.hpp"

#include "traffic/send_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace velmora::traffic {
namespace {

using testing::fixture;

std::string rendered(const TrafficContents& contents) {
    std::map<std::size_t, std::string> rows; // by offset
    for (const Block& block : contents.blocks) {
        std::string row = "block lines " + std::to_string(block.first_line) + "-" +
                          std::to_string(block.first_line + block.line_count - 1) + ": NR " +
                          std::string(block.number().empty() ? "?" : block.number()) + " to " + std::string(block.destination()) + ", check " +
                          block.check_text() + ", title \"" + block.title() + "\"\n";
        for (const CheckWarning& warning : block.warnings)
            row += "  warning line " + std::to_string(warning.line) + ": " + warning.text + "\n";
        rows[block.offset_in(*contents.file)] = row;
    }
    for (const Unsendable& stretch : contents.unsendable)
        rows[stretch.offset] = "kept lines " + std::to_string(stretch.first_line) + "-" +
                               std::to_string(stretch.last_line) + ": line " + std::to_string(stretch.line) + " " +
                               stretch.reason + "\n";
    std::string text;
    for (const auto& [offset, row] : rows) text += row;
    return text;
}

class BlockFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(BlockFiles, ReadAsTheCheckFileSays) {
    const std::string name = std::string("blocks/") + GetParam();
    EXPECT_EQ(rendered(read_blocks(fixture(name + ".out"))), fixture(name + ".check"));
}

// Nothing is lost or read twice: blocks and kept stretches tile the file, in order.
TEST_P(BlockFiles, BlocksAndKeptStretchesCoverEveryByteOnce) {
    const std::string bytes = fixture(std::string("blocks/") + GetParam() + ".out");
    const TrafficContents contents = read_blocks(bytes);
    std::map<std::size_t, std::string> pieces;
    for (const Block& block : contents.blocks) pieces[block.offset_in(*contents.file)] = block.bytes;
    for (const Unsendable& stretch : contents.unsendable)
        pieces[stretch.offset] = bytes.substr(stretch.offset, stretch.length);
    std::string joined;
    for (const auto& [offset, piece] : pieces) {
        EXPECT_EQ(offset, joined.size());
        joined += piece;
    }
    EXPECT_EQ(joined, bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, BlockFiles,
                         ::testing::Values("good", "torn_then_good", "torn_mid_line_then_good", "unfinished_at_end",
                                           "lf_line_ends", "control_byte", "bad_send_lines", "titles",
                                           "bbs_commands_inside", "outside_lines", "ctrl_z_tail",
                                           "no_final_line_end", "check_warnings", "byte_order_mark",
                                           "ctrl_z_between_blocks", "abort_line", "torn_send_line_then_good",
                                           "cr_only_then_good", "ctrl_z_far_from_the_end"));

/// Every file of whole blocks the writer made that the tests compare against: the
/// expected traffic.out of the dialogue, terminal and package tests, the blocks of
/// the radiogram tests and of the BBS tests.
std::vector<std::string> written_block_files() {
    const std::filesystem::path root = VELMORA_FIXTURES;
    std::vector<std::string> names;
    for (const char* folder : {"dialogue", "radiogram", "terminal", "package", "bbs"})
        for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
            const std::string extension = entry.path().extension().string();
            if (extension == ".out" || (std::string_view(folder) == "radiogram" && extension == ".txt"))
                names.push_back(std::string(folder) + "/" + entry.path().filename().string());
        }
    std::sort(names.begin(), names.end());
    return names;
}

class WrittenBlocks : public ::testing::TestWithParam<std::string> {};

// The reader knows the writer's layout: what velmora writes comes back as blocks
// only, byte for byte, each with its check found and agreeing with its text.
// Where the operator marked the check ARL over a text that does not open with an
// ARL number, the one warning is what the reader is for.
TEST_P(WrittenBlocks, ReadBackWholeWithNoWarning) {
    const std::vector<std::string> marked_arl_over_plain_text = {"dialogue/arl.out", "radiogram/arl.txt",
                                                                 "terminal/whole_message.out"};
    const bool marked_arl = std::find(marked_arl_over_plain_text.begin(), marked_arl_over_plain_text.end(),
                                      GetParam()) != marked_arl_over_plain_text.end();
    std::string bytes = fixture(GetParam());
    // The radiogram tests' blocks stop short of the final line.
    if (GetParam().starts_with("radiogram/")) bytes += "/EX\r\n";
    const TrafficContents contents = read_blocks(bytes);
    EXPECT_TRUE(contents.unsendable.empty()) << rendered(contents);
    EXPECT_FALSE(contents.blocks.empty());
    std::string joined;
    for (const Block& block : contents.blocks) {
        joined += block.bytes;
        EXPECT_TRUE(block.check.has_value()) << rendered(contents);
        std::vector<std::string> warnings;
        for (const CheckWarning& warning : block.warnings) warnings.push_back(warning.text);
        EXPECT_EQ(warnings,
                  marked_arl ? std::vector<std::string>{"the check is marked ARL but the text does not open with ARL "
                                                        "and a number in words"}
                             : std::vector<std::string>{})
            << rendered(contents);
    }
    EXPECT_EQ(joined, bytes);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WrittenBlocks, ::testing::ValuesIn(written_block_files()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; }, '_');
                             return name;
                         });

TEST(Blocks, TheMessageTextIsWhatFollowsTheTitleUpToTheFinalEx) {
    const TrafficContents contents = read_blocks(fixture("blocks/good.out"));
    ASSERT_EQ(contents.blocks.size(), 3u);
    const Block& block = contents.blocks[1];
    EXPECT_EQ(block.send_line(), "ST 63101 @ NTSMO");
    std::vector<std::string> text = block.text();
    ASSERT_EQ(text.size(), static_cast<std::size_t>(block.line_count) - 3);
    EXPECT_EQ(text.front(), "");
    EXPECT_EQ(text[1], "NR 13 R HXG N0CALL 9 ANYTOWN IL FEB 07");
    EXPECT_EQ(text.back(), "");
    EXPECT_EQ(block.lines().back(), "/EX");
}

/// The rules a sendable block keeps, checked on its bytes without the reader's help.
std::string broken_rule(const std::string& bytes) {
    if (!bytes.starts_with("ST ") || !bytes.ends_with("\r\n/EX\r\n")) return "not from a send line to /EX";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) return "a CR without LF";
        if (c == '\n' && (i == 0 || bytes[i - 1] != '\r')) return "an LF without CR";
        if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7F) return "a control byte";
    }
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find("\r\n", at);
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    std::string_view send_line = lines[0];
    std::size_t route = send_line.find(" @ NTS");
    if (route == std::string_view::npos || !is_destination(send_line.substr(3, route - 3)) ||
        !is_state_code(send_line.substr(route + 6)))
        return "a bad send line";
    if (lines.size() < 3 || lines[1].find_first_not_of(' ') == std::string::npos) return "no title";
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
        if (is_bbs_command(lines[i])) return "a BBS command before the end";
    return "";
}

// Files broken at random (bytes cut, doubled, or a line end, Ctrl-Z, BEL or "/EX" let in):
// the reader still accounts for every byte, and what it would send keeps every rule.
TEST(Blocks, RandomlyBrokenFilesAreReadSafely) {
    const std::vector<std::string> files = {fixture("blocks/good.out"), fixture("blocks/check_warnings.out"),
                                            fixture("blocks/torn_then_good.out")};
    const std::vector<std::string> inserts = {"\r", "\n", "\r\n", "\x1a", "\x07", "/EX\r\n", "/ab", "ST ",
                                              "ST 62701 @ NTSIL\r\n", "\r\n\r\nNR 1 R"};
    std::mt19937 random(1223);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = files[random() % files.size()];
        for (int change = 1 + static_cast<int>(random() % 3); change > 0; --change) {
            std::size_t at = random() % (bytes.size() + 1);
            std::size_t length = std::min<std::size_t>(random() % 40, bytes.size() - at);
            switch (random() % 3) {
            case 0: bytes.erase(at, length); break;
            case 1: bytes.insert(at, bytes.substr(at, length)); break;
            default: bytes.insert(at, inserts[random() % inserts.size()]); break;
            }
        }
        const TrafficContents contents = read_blocks(bytes);
        std::map<std::size_t, std::string> pieces;
        for (const Block& block : contents.blocks) {
            ASSERT_EQ(broken_rule(std::string(block.bytes)), "") << block.bytes;
            const std::size_t offset = block.offset_in(*contents.file);
            ASSERT_EQ(bytes.substr(offset, block.bytes.size()), block.bytes);
            pieces[offset] = block.bytes;
        }
        for (const Unsendable& stretch : contents.unsendable)
            pieces[stretch.offset] = bytes.substr(stretch.offset, stretch.length);
        std::string joined;
        for (const auto& [offset, piece] : pieces) joined += piece;
        ASSERT_EQ(joined, bytes) << "round " << round;
    }
}

/// One piece of a generated traffic.out: good blocks and the ways an older program,
/// a crash or a hand in an editor leave the file.
std::string random_piece(std::mt19937& random, int& number) {
    auto block = [&](std::string_view send = "ST 62701 @ NTSIL", std::string_view end = "\r\n") {
        std::string text = "ST LOUIS IS " + std::to_string(++number);
        std::string b = std::string(send) + "\r\nSPRINGFIELD IL 217-555-0100\r\n\r\nNR " + std::to_string(number) +
                        " R HXG N0CALL 4 ANYTOWN IL FEB 07\r\n\r\nJOHN DOE\r\n123 MAIN ST\r\nSPRINGFIELD IL 62701\r\n"
                        "217-555-0100 BT\r\n\r\n" + text + "\r\nBT JANE AR\r\n\r\n/EX\r\n";
        if (end != "\r\n") {
            std::string changed;
            for (char c : b)
                if (c != '\r') changed += c;
            return changed;
        }
        return b;
    };
    switch (random() % 12) {
    case 0: case 1: case 2: return block();
    case 3: { // torn anywhere, with or without a line end
        std::string b = block();
        return b.substr(0, 1 + random() % (b.size() - 8));
    }
    case 4: return block("st 62701 @ ntsil");
    case 5: return block("ST 62701 @ NTSIL", "\n");
    case 6: return "ST 62701 @ NTSIL\r\nHAND WRITTEN " + std::to_string(++number) + "\r\nNO PREAMBLE\r\n/EX\r\n";
    case 7: { // what is left of a block whose start was torn off
        std::string b = block();
        return b.substr(random() % b.size());
    }
    case 8: {
        static const std::vector<std::string> lines = {"JUNK", "", "ST LOUIS MO", "xxST 62701 @ NTSIL", "/EX",
                                                       "/AB", "/ab", "NR 5 R HXG", "SPRINGFIELD IL 217-555-0100",
                                                       "st 62701 @ ntsil", "ST 62701 @ NTSIL", "\x07"};
        std::string out;
        for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) out += lines[random() % lines.size()] + "\r\n";
        return out;
    }
    case 9: return "TAIL WITHOUT LINE END";
    case 10: return block().insert(80, "\x07");
    default: return "\r\n";
    }
}

/// The stretches of a reading, as bytes, each marked as a block or not.
std::vector<std::pair<bool, std::string>> read_back(const std::string& bytes) {
    const TrafficContents contents = read_blocks(bytes);
    std::vector<std::pair<bool, std::string>> out;
    for (const Stretch& s : stretches_of(contents)) out.emplace_back(s.block, bytes.substr(s.offset, s.length));
    return out;
}

// Taking any blocks out leaves a file that reads as the stretches that were left,
// each whole and in its order: no two run together, none is cut anew, no block
// appears or goes. A stretch closed with "/AB" reads with its closing.
TEST(Blocks, WhatIsLeftAfterTakingBlocksOutReadsAsBefore) {
    std::mt19937 random(20261224);
    int closed = 0, torn = 0;
    for (int round = 0; round < 400; ++round) {
        int number = 0;
        std::string bytes = random() % 8 == 0 ? "\xEF\xBB\xBF" : "";
        for (int n = 2 + static_cast<int>(random() % 10); n > 0; --n) bytes += random_piece(random, number);
        if (random() % 6 == 0) bytes += "\x1a" + random_piece(random, number);
        const TrafficContents contents = read_blocks(bytes);
        const std::vector<Stretch> stretches = stretches_of(contents);
        std::vector<bool> gone(stretches.size(), false);
        for (std::size_t i = 0; i < stretches.size(); ++i) gone[i] = stretches[i].block && random() % 3 != 0;
        for (const Unsendable& u : contents.unsendable) torn += u.reason.find("torn") != std::string::npos;

        const std::vector<std::string_view> pieces = without_gone(bytes, stretches, gone, bytes.size());
        std::vector<std::pair<bool, std::string>> expected;
        std::string after;
        for (std::string_view piece : pieces) {
            const bool from_file = piece.data() >= bytes.data() && piece.data() < bytes.data() + bytes.size();
            after += piece;
            if (from_file) {
                auto s = std::find_if(stretches.begin(), stretches.end(), [&](const Stretch& x) {
                    return bytes.data() + x.offset == piece.data();
                });
                ASSERT_NE(s, stretches.end());
                expected.emplace_back(s->block, std::string(piece));
            } else {
                ASSERT_FALSE(expected.empty()) << "a closing with nothing before it";
                ASSERT_FALSE(expected.back().first) << "a block was closed";
                expected.back().second += piece;
                ++closed;
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(read_back(after), expected) << "before:\n" << bytes << "\nafter:\n" << after;
        // Nothing more is taken out, nothing changes: a closed stretch stays closed.
        const TrafficContents again = read_blocks(after);
        const std::vector<Stretch> again_stretches = stretches_of(again);
        std::string twice;
        for (std::string_view piece :
             without_gone(after, again_stretches, std::vector<bool>(again_stretches.size(), false), after.size()))
            twice += piece;
        ASSERT_EQ(twice, after);
    }
    // The generator reached what this is about.
    EXPECT_GT(closed, 50);
    EXPECT_GT(torn, 50);
}

// A block keeps where its number lies in its bytes, in 16 bits for the length: a longer "number" from a
// file another program wrote is left unnamed, never cut or taken from elsewhere in the block.
TEST(Blocks, ANumberIsTheWordAfterNrOrUnnamedWhenTooLongToKeep) {
    const std::string good = fixture("blocks/good.out");
    const std::string first = good.substr(0, good.find("/EX\r\n") + 5);
    for (const std::size_t size : {std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{200000}}) {
        SCOPED_TRACE(size);
        const std::string number(size, '7');
        std::string bytes = first;
        bytes.replace(bytes.find("NR 12 ") + 3, 2, number);
        const TrafficContents contents = read_blocks(bytes);
        ASSERT_EQ(contents.blocks.size(), 1u);
        const Block& block = contents.blocks[0];
        EXPECT_EQ(block.number(), size <= 65535 ? number : "");
        EXPECT_EQ(block.destination(), "62701");
        EXPECT_EQ(block.check_text(), "6");
    }
}

TEST(Blocks, AnEmptyFileHoldsNothing) {
    const TrafficContents contents = read_blocks("");
    EXPECT_TRUE(contents.blocks.empty());
    EXPECT_TRUE(contents.unsendable.empty());
}

} // namespace
} // namespace velmora::traffic
