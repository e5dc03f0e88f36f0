// SPDX-License-Identifier: GPL-3.0-or-later
// How typed answers become values. The number rules are the system layer's,
// shared with the files, and named here for the answers that use them.
#pragma once

#include "system/number_form.hpp"

#include <string>
#include <string_view>

namespace velmora::console {

struct StringField {
    system::FieldStatus status = system::FieldStatus::accepted;
    std::string value;
};

/// Leading blanks and tabs skipped; "quoted, with commas" or up to the first
/// comma with trailing blanks removed; only blanks may follow the value.
StringField parse_string_field(std::string_view answer);

} // namespace velmora::console
