// The text of a message: the store of its lines, taking them (typed or copied),
// and LAST.MSG, which keeps the last message's text for the next one to copy.
#pragma once

#include "console/console.hpp"
#include "traffic/send_line.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::traffic {

/// The text lines of one message, in order. A stored line never ends in a blank
/// (trailing blanks go when it is added); there is no limit on the count.
class TextStore {
public:
    void add(std::string_view line);
    void clear() { lines_.clear(); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

/// LAST.MSG on channel 3: one line (CR LF) per stored line of the last message.
class LastTextFile {
public:
    static constexpr std::string_view name = "LAST.MSG";
    static constexpr int channel = 3;

    explicit LastTextFile(Console& console) : console_(console) {}

    /// Shows every line after ">> " and stores the ones that are not empty.
    /// False, with nothing shown or stored, when there is no LAST.MSG yet.
    bool copy_into(TextStore& store);
    /// Replaces the file with the stored lines; no text leaves it empty.
    void save(const TextStore& store);

private:
    Console& console_;
};

/// The lead-in, the copy question and the lines, copied or typed, into `store`.
void take_text(Console& console, TextStore& store);

} // namespace velmora::traffic
