// SPDX-License-Identifier: GPL-3.0-or-later
// The layout of a message block in traffic.out.
#include "traffic/radiogram.hpp"

#include "system/number_form.hpp"
#include "traffic/block_layout.hpp"
#include "traffic/send_line.hpp"

namespace velmora::traffic {

using system::Date;
using system::number_form;

namespace layout = block_layout;

namespace {

void add(std::string& block, std::string_view text) {
    block += text;
    block += layout::line_end;
}

/// NTS spells EMERGENCY out in the preamble; the menu invites "E" for it.
std::string preamble_precedence(const std::string& precedence) {
    // Only an exact "E" is replaced; any other answer, "EMERGENCY" included, passes through
    // unchanged.
    return precedence == "E" ? "EMERGENCY" : precedence;
}

} // namespace

// The lines in the order block_layout numbers them.
std::string message_block(const Radiogram& r, const StationDetails& station) {
    std::string out;
    // A ZIP+4 is cut to five digits here only; the address line below keeps it whole.
    add(out, send_line(r.to_zip, r.to_state));
    add(out, r.to_city + " " + r.to_state + " " + r.to_phone);
    add(out, "");
    // No blank is written next to either number, so what separates them from their neighbours has
    // to come from number_form.
    add(out, std::string(layout::preamble_mark) + number_form(r.number) + preamble_precedence(r.precedence) + " " + r.handling + " " +
                 station.station_call + (r.arl ? " ARL" : "") + number_form(r.check) + station.place_of_origin +
                 " " + station.date);
    add(out, "");
    add(out, r.to_name);
    add(out, r.to_address);
    add(out, r.to_city + " " + r.to_state + " " + r.to_zip);
    add(out, r.to_phone + std::string(layout::phone_end));
    add(out, "");
    // Text goes in as stored, so a line that is_bbs_command accepts must be kept out beforehand: a
    // BBS would act on it in mid-message.
    for (const std::string& line : r.text.lines()) add(out, line);
    add(out, std::string(layout::signature_open) + r.signature + std::string(layout::signature_close));
    add(out, "");
    // Notes that are present but hold no lines still give the mark and an empty line.
    if (r.notes) {
        add(out, layout::notes_mark);
        for (const std::string& line : *r.notes) add(out, line);
        add(out, "");
    }
    add(out, layout::end_mark);
    return out;
}

std::string default_date(Date date) {
    std::string day = std::to_string(date.day);
    if (day.size() < 2) day.insert(0, 1, '0');
    // The month must be 1 to 12; a 0 wraps to a huge index, and at() throws instead of reading
    // outside the table.
    return std::string(month_names.at(static_cast<std::size_t>(date.month - 1))) + " " + day;
}

} // namespace velmora::traffic
