// The line editor: one line of at most 255 characters from keys, echoed into the
// Screen at the cursor in the current attribute. Beyond Enter, Backspace and Esc
// it knows Left, Right, Home, End and Delete, and inserts at the cursor. It never
// stores a control byte (below 0x20, or 0x7F): a packet BBS ends a message at Ctrl-Z.
#pragma once

#include "console/screen.hpp"
#include "console/terminal.hpp"

#include <string>

namespace velmora {

/// Where the editor gets its keys and its beep.
class KeySource {
public:
    virtual ~KeySource() = default;
    /// Shows the screen, then waits for the next key.
    virtual Key next_key() = 0;
    virtual void beep() = 0;
};

struct EditedLine {
    enum class End { accepted, interrupted, hangup };
    std::string text;
    End end = End::accepted;
};

inline constexpr std::size_t max_line_length = 255;

/// Reads one line. On Enter the cursor stands right after the text (no line end
/// is output). On Ctrl-C or end of input the cursor is put after the typed text
/// and the end is `interrupted`; the caller prints "*Break*".
EditedLine edit_line(Screen& screen, KeySource& keys);

} // namespace velmora
