// Counting the words of a text for the check, and the ARL question.
#include "traffic/check.hpp"

#include <cstdint>

namespace velmora::traffic {

int count_words(std::string_view line) {
    int words = 0;
    bool in_word = false;
    for (char c : line) {
        if (c == ' ') {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            ++words;
        }
    }
    return words;
}

std::int16_t word_total(const std::vector<std::string>& lines) {
    int total = 0;
    for (const std::string& line : lines) total += count_words(line);
    // Only a text of some hundreds of full lines gets here; the preamble still needs a number.
    return static_cast<std::int16_t>(total > INT16_MAX ? INT16_MAX : total);
}

std::string ask_arl(Console& console, std::int16_t check) {
    std::string answer =
        console.input_field("Does this message contain any ARL abbreviations (Y/N) ", FieldKind::string)
            .text;
    console.print_text("Number of words in text ", Ending::stay);
    console.print_number(check);
    return answer == "Y" ? " ARL" : "";
}

} // namespace velmora::traffic
