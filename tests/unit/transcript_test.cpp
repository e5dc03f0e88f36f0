// SPDX-License-Identifier: GPL-3.0-or-later
// The transcript a stream terminal shows: what the Screen printed, line ends
// where it wrapped or ended a line, a break where the cursor jumped.
#include "console/transcript.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::console {
namespace {

using system::Ending;

/// A Screen and the transcript that listens to it.
class Printed : public ::testing::Test {
protected:
    Printed() { screen.listen(&transcript); }
    Screen screen;
    Transcript transcript;
};

TEST_F(Printed, HoldsPrintedTextWithLineEndsAndBreaksWhereTheCursorJumps) {
    screen.print_text("AB", Ending::line_end);
    screen.print_text("CD", Ending::stay);
    screen.move_cursor(10, 22);
    screen.print_text("EF", Ending::next_zone);
    screen.clear_window();
    screen.set_window(5, 22); // the transcript already ends a line: no empty one
    screen.print_text("GH", Ending::stay);
    EXPECT_EQ(transcript.text(), "AB\nCD\nEF     \nGH");
}

TEST_F(Printed, WrapsWhereTheScreenWraps) {
    screen.print_text(std::string(81, 'A'), Ending::stay);
    EXPECT_EQ(transcript.text(), std::string(80, 'A') + "\nA");
}

TEST_F(Printed, KeepsCp437BytesAsTheyAre) {
    screen.print_text("\xB0\xB1\x01", Ending::stay);
    EXPECT_EQ(transcript.text(), "\xB0\xB1\x01");
}

TEST_F(Printed, HearsNothingWhileNotListeningOrHushedAndNothingFromACopy) {
    screen.print_text("NAME? ", Ending::stay);
    screen.listen(nullptr);
    screen.print_text("XYZ", Ending::line_end);
    screen.move_cursor(3, 3);
    screen.clear_window();
    screen.listen(&transcript);
    screen.hush(true); // an echo going back and forth
    screen.print_text("ABD", Ending::stay);
    screen.move_cursor(3, 9);
    screen.hush(false);
    screen.tell("ABC"); // the finished line instead
    screen.line_end();
    Screen copy = screen;
    copy.print_text("COPY", Ending::line_end);
    EXPECT_EQ(transcript.text(), "NAME? ABC\n");
    transcript.clear();
    EXPECT_EQ(transcript.text(), "");
    screen.move_cursor(2, 2); // nothing to break
    EXPECT_EQ(transcript.text(), "");
}

} // namespace
} // namespace velmora::console
