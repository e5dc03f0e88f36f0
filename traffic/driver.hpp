// The program driver: start screen, station questions, the message loop and the
// farewell screen; the station details and message counter that live for a run.
#pragma once

#include "console/console.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::traffic {

/// The operator's station, asked once and used by every message of the run.
struct StationDetails {
    std::string station_call;
    std::string place_of_origin; // "CITY STATE" as one answer
    std::string date;            // "FEB 07", or what the operator typed instead
};

/// The number the next message gets by default. It never overflows: message
/// numbers are positive, so after 32767 comes 1.
class MessageCounter {
public:
    explicit MessageCounter(std::int16_t value = 0) : value_(value) {}

    std::int16_t value() const { return value_; }
    void set(std::int16_t value) { value_ = value; }
    /// The number after this one.
    std::int16_t following() const;
    void advance() { value_ = following(); }

private:
    std::int16_t value_;
};

inline constexpr std::array<std::string_view, 12> month_names = {
    "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

/// The month's name, a blank and the day as two digits: 7 February is "FEB 07".
std::string default_date(Date date);

/// The whole run, on `console`.
void run(Console& console);

} // namespace velmora::traffic
