// SPDX-License-Identifier: GPL-3.0-or-later
// FieldStatus by name in GoogleTest's messages; beside the type's namespace, where
// GoogleTest looks for it.
#pragma once

#include "system/number_form.hpp"

#include <ostream>

namespace velmora::system {

inline void PrintTo(FieldStatus status, std::ostream* out) {
    switch (status) {
    case FieldStatus::accepted: *out << "accepted"; break;
    case FieldStatus::refused: *out << "refused"; break;
    case FieldStatus::overflow: *out << "overflow"; break;
    }
}

} // namespace velmora::system
