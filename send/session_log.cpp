// SPDX-License-Identifier: GPL-3.0-or-later
// The session log. A log that cannot be written must not end the session, so
// only opening it and its first line, before any link, can fail; a later
// failure is told once and the log given up.
#include "send/session_log.hpp"

#include "system/file_recipes.hpp"
#include "system/run_error.hpp"

#include <cerrno>

#include <fcntl.h>

namespace velmora::send {

SessionLog::SessionLog(const std::string& path, std::ostream* warnings) : path_(path), warnings_(warnings) {
    // An empty path leaves fd_ invalid, the same state a failed write leaves behind; note, add and
    // the destructor all test for it.
    if (path.empty()) return;
    // O_APPEND keeps what earlier sessions logged. The mode 0600 counts only when the file is
    // created; an existing one keeps its own.
    fd_ = system::Descriptor(system::open_without_waiting(path, O_WRONLY | O_CREAT | O_APPEND, 0600));
    if (!fd_.valid())
        throw system::RunError(system::error_message(errno, system::FileOperation::open_append),
                               "opening the log " + path);
}

SessionLog::~SessionLog() {
    if (fd_.valid()) end_line();
}

void SessionLog::note(std::string_view text) {
    if (!fd_.valid()) return;
    end_line();
    write(std::string(text) + "\n");
}

void SessionLog::add(char direction, std::string_view bytes) {
    if (!fd_.valid()) return;
    std::string out;
    for (char c : bytes) {
        // The LF of a CR LF pair is dropped, even when the pair is split over two calls: "a\r"
        // then "\nb" received gives "< a" and "< b", with no empty line between.
        if (c == '\n' && after_cr_ && direction == direction_) {
            after_cr_ = false;
            continue;
        }
        after_cr_ = false;
        // A change of direction in mid-line breaks the line, so that each logged line has one
        // prefix: "call:" received, then "X" sent, gives "< call:" and "> X".
        if (direction != direction_ && !at_line_start_) {
            out += '\n';
            at_line_start_ = true;
        }
        direction_ = direction;
        if (at_line_start_) {
            out += direction;
            out += ' ';
            at_line_start_ = false;
        }
        if (c == '\r' || c == '\n') {
            out += '\n';
            at_line_start_ = true;
            after_cr_ = c == '\r';
        } else {
            out += c;
        }
    }
    write(out);
}

void SessionLog::end_line() {
    if (!at_line_start_) write("\n");
    at_line_start_ = true;
}

void SessionLog::write(std::string_view text) {
    int error = system::write_all(fd_.get(), text);
    if (error == 0) {
        written_ = true;
        return;
    }
    std::string what = system::error_message(error, system::FileOperation::write);
    // Dropped before the throw or the warning, so active() is false from here on.
    fd_ = system::Descriptor();
    if (!written_) throw system::RunError(what, "writing the log " + path_);
    if (warnings_)
        *warnings_ << "velmora-send: the log " << path_ << " cannot be written (" << what
                   << "); the session goes on without it\n";
}

} // namespace velmora::send
