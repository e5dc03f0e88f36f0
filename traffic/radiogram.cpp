// The layout of a message block in traffic.out.
#include "traffic/radiogram.hpp"

#include "traffic/send_line.hpp"

namespace velmora::traffic {

namespace {

constexpr std::string_view line_end = "\r\n";

void add(std::string& block, std::string_view text) {
    block += text;
    block += line_end;
}

/// NTS spells EMERGENCY out in the preamble; the menu invites "E" for it.
std::string preamble_precedence(const std::string& precedence) {
    return precedence == "E" ? "EMERGENCY" : precedence;
}

} // namespace

std::string body_lines(const Radiogram& r, const StationDetails& station) {
    std::string out;
    add(out, send_line(r.to_zip, r.to_state));
    add(out, r.to_city + " " + r.to_state + " " + r.to_phone);
    add(out, "");
    add(out, "NR" + number_form(r.number) + preamble_precedence(r.precedence) + " " + r.handling + " " +
                 station.station_call + r.arl_marker + number_form(r.check) + station.place_of_origin + " " +
                 station.date);
    add(out, "");
    add(out, r.to_name);
    add(out, r.to_address);
    add(out, r.to_city + " " + r.to_state + " " + r.to_zip);
    add(out, r.to_phone + " BT");
    add(out, "");
    for (const std::string& line : r.text.lines()) add(out, line);
    return out;
}

std::string signature_lines(const Radiogram& r) {
    std::string out;
    add(out, "BT " + r.signature + " AR");
    add(out, "");
    return out;
}

void TrafficFile::open() {
    console_.open_append(channel, name);
    block_.clear();
}

void TrafficFile::add_body(const Radiogram& radiogram, const StationDetails& station,
                           LastTextFile& last_text) {
    block_ += body_lines(radiogram, station);
    last_text.save(radiogram.text);
    block_ += signature_lines(radiogram);
}

void TrafficFile::add_line(std::string_view text) { add(block_, text); }

void TrafficFile::write_block() {
    add(block_, "/EX");
    console_.write_text(channel, block_, Ending::stay);
    console_.flush(channel);
}

void TrafficFile::close() {
    console_.close(channel);
    block_.clear();
}

} // namespace velmora::traffic
