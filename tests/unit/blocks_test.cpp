// The reader of traffic.out against a table of good and broken files: each
// fixture blocks/NAME.out comes with blocks/NAME.check, what the reader makes of
// it, one row per block (with its warnings) or stretch never sent, in file order.
#include "traffic/blocks.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace velmora::traffic {
namespace {

using testing::fixture;

std::string rendered(const TrafficContents& contents) {
    std::map<std::size_t, std::string> rows; // by offset
    for (const Block& block : contents.blocks) {
        std::string row = "block lines " + std::to_string(block.first_line) + "-" +
                          std::to_string(block.first_line + static_cast<int>(block.lines.size()) - 1) + ": NR " +
                          (block.number.empty() ? "?" : block.number) + " to " + block.destination + ", check " +
                          block.check_text() + ", title \"" + block.title() + "\"\n";
        for (const CheckWarning& warning : block.warnings)
            row += "  warning line " + std::to_string(warning.line) + ": " + warning.text + "\n";
        rows[block.offset] = row;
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
    for (const Block& block : contents.blocks) pieces[block.offset] = block.bytes;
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
                                           "no_final_line_end", "check_warnings"));

TEST(Blocks, TheMessageTextIsWhatFollowsTheTitleUpToTheFinalEx) {
    const TrafficContents contents = read_blocks(fixture("blocks/good.out"));
    ASSERT_EQ(contents.blocks.size(), 3u);
    const Block& block = contents.blocks[1];
    EXPECT_EQ(block.send_line(), "ST 63101 @ NTSMO");
    std::vector<std::string> text = block.text();
    ASSERT_EQ(text.size(), block.lines.size() - 3);
    EXPECT_EQ(text.front(), "");
    EXPECT_EQ(text[1], "NR 13 R HXG N0CALL 9 ANYTOWN IL FEB 07");
    EXPECT_EQ(text.back(), "");
    EXPECT_EQ(block.lines.back(), "/EX");
}

TEST(Blocks, AnEmptyFileHoldsNothing) {
    const TrafficContents contents = read_blocks("");
    EXPECT_TRUE(contents.blocks.empty());
    EXPECT_TRUE(contents.unsendable.empty());
}

} // namespace
} // namespace velmora::traffic
