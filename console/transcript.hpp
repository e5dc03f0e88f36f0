// SPDX-License-Identifier: GPL-3.0-or-later
// Transcript: the plain text printed on a Screen, for the stream terminal, which
// shows what was printed rather than cells. Characters stay CP437 bytes; a line
// end, and a jump of the cursor after text, is '\n'. The echo of a line being
// edited is not heard (Screen::hush); the finished line is told whole instead.
#pragma once

#include "console/screen.hpp"

#include <string>
#include <string_view>

namespace velmora::console {

class Transcript final : public ScreenListener {
public:
    void character(std::uint8_t ch) override { text_.push_back(static_cast<char>(ch)); }
    void line_end() override { text_.push_back('\n'); }
    /// So that texts printed at different places do not run together.
    void jump() override {
        if (!text_.empty() && text_.back() != '\n') text_.push_back('\n');
    }

    /// What was printed since the last clear().
    std::string_view text() const { return text_; }
    void clear() { text_.clear(); }

private:
    std::string text_;
};

} // namespace velmora::console
