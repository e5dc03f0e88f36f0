// SPDX-License-Identifier: GPL-3.0-or-later
// The keys an operator types for a run and for one message, prompt by prompt,
// for tests that differ only in a few answers. Dialogue tests type them all at
// once; terminal tests turn a Message into steps that wait for each prompt.
#pragma once

#include "system/date.hpp"

#include <string>

namespace velmora::testing {

inline const system::Date february_7{2, 7};

/// The start screen's key, the call, the place and the date (Enter keeps the default).
inline std::string station_keys(const std::string& date = "") {
    return "x" "N0CALL\n" "ANYTOWN IL\n" + date + "\n";
}
inline const std::string farewell_key = "x";

/// The keys of one message; each answer is followed by Enter. A '\n' inside an
/// answer is an Enter there: the answer before it is refused and asked again.
struct Message {
    std::string number{};
    std::string precedence = "R";
    std::string handling = "HXG";
    std::string name = "JOHN DOE";
    std::string address = "123 MAIN ST";
    std::string city = "SPRINGFIELD";
    std::string state = "IL";
    std::string zip = "62701";
    std::string phone = "217-555-0100";
    std::string copy{};
    std::string text = "HAPPY BIRTHDAY\n\n"; // keys after the copy question, Enter alone included
    std::string signature = "JANE";
    std::string arl{};
    std::string note{}; // keys at the note question and after; one more Enter follows
    std::string another = "N";

    /// Every key up to the copy answer's Enter.
    std::string keys_to_copy() const {
        return number + "\n" + precedence + "\n" + handling + "\n" + name + "\n" + address + "\n" + city +
               "\n" + state + "\n" + zip + "\n" + phone + "\n" + copy + "\n";
    }
    /// Every key up to the signature's Enter.
    std::string keys_to_signature() const { return keys_to_copy() + text + signature + "\n"; }
    std::string keys() const { return keys_to_signature() + arl + "\n" + note + "\n" + another + "\n"; }
};

} // namespace velmora::testing
