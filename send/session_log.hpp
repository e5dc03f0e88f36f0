// SPDX-License-Identifier: GPL-3.0-or-later
// The session log (--log FILE): the whole dialogue appended to a file, every
// line prefixed "> " (sent) or "< " (received). CR, LF and CR LF each end a
// line, so a log reads the same whatever line ends the BBS uses.
#pragma once

#include "system/file_io.hpp"

#include <ostream>
#include <string>
#include <string_view>

namespace velmora::send {

class SessionLog {
public:
    /// No log when `path` is empty. Throws RunError when the file cannot be opened for appending. A write that
    /// fails later is told once on `warnings` (when given), and the log is given up; the session goes on.
    explicit SessionLog(const std::string& path, std::ostream* warnings = nullptr);
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;
    ~SessionLog(); // ends an unfinished line

    bool active() const { return fd_.valid(); }

    /// A line of the program's own, outside the dialogue. The first one, written before any link is made,
    /// throws RunError when it cannot be written.
    void note(std::string_view text);
    /// Bytes of the dialogue; `direction` is '>' (sent) or '<' (received).
    void add(char direction, std::string_view bytes);

private:
    void end_line();
    void write(std::string_view text);

    system::Descriptor fd_;
    std::string path_;
    std::ostream* warnings_;
    bool written_ = false; // something reached the file
    char direction_ = 0;
    bool at_line_start_ = true;
    bool after_cr_ = false;
};

} // namespace velmora::send
