// SPDX-License-Identifier: GPL-3.0-or-later
// MessageCounter: the number the next message of the station gets.
#pragma once

#include <cstdint>

namespace velmora::compose {

/// The number the next message gets by default. It never overflows: message
/// numbers are positive, so after 32767 comes 1.
class MessageCounter {
public:
    explicit MessageCounter(std::int16_t value = 0) : value_(value) {}

    std::int16_t value() const { return value_; }
    void set(std::int16_t value) { value_ = value; }
    /// The number after this one.
    std::int16_t following() const {
        return value_ == INT16_MAX ? std::int16_t{1} : static_cast<std::int16_t>(value_ + 1);
    }
    void advance() { value_ = following(); }

private:
    std::int16_t value_;
};

} // namespace velmora::compose
