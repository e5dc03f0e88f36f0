// SPDX-License-Identifier: GPL-3.0-or-later
// The reader of a station's settings file, which its user or the system's
// administrator wrote. Beyond not crashing: a file is read or refused with a
// usage error and nothing else; what it keeps is one of the known settings,
// given once, its value neither empty nor holding a control byte nor blanks at
// its ends, its origin the file and a line the text has; a password file is a
// full path.
#include "require.hpp"

#include "send/settings.hpp"
#include "system/arguments.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using velmora::fuzz::require;
using velmora::send::Setting;

std::size_t lines_in(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

void check(const std::optional<Setting>& setting, std::string_view text) {
    if (!setting) return;
    const std::string& value = setting->value;
    require(!value.empty(), "a value kept is never empty");
    require(std::none_of(value.begin(), value.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }),
            "a value kept holds no control byte but a tab");
    require(value.front() != ' ' && value.front() != '\t' && value.back() != ' ' && value.back() != '\t',
            "a value kept has no blanks at its ends");
    static constexpr std::string_view prefix = "/etc/xdg/velmora/station.conf line ";
    require(setting->origin.starts_with(prefix), "a setting's origin names the file");
    const std::string number = setting->origin.substr(prefix.size());
    require(!number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }),
            "a setting's origin names a line by its number");
    require(number.size() < 10 && std::stoul(number) >= 1 && std::stoul(number) <= lines_in(text),
            "a setting's line is one the text has");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const velmora::send::Environment environment = [](const std::string& name) -> std::optional<std::string> {
        if (name == "HOME") return std::string("/home/n0call");
        return std::nullopt;
    };
    velmora::send::StationSettings settings;
    try {
        settings = velmora::send::parse_settings("/etc/xdg/velmora/station.conf", text, environment);
    } catch (const velmora::system::UsageError&) {
        return 0; // refused, naming the line: what the file may do
    }
    for (const auto* setting : {&settings.call, &settings.bbs, &settings.password_file, &settings.via,
                                &settings.radio_port, &settings.paclen, &settings.name})
        check(*setting, text);
    if (settings.password_file) require(settings.password_file->value.starts_with('/'), "a password file is a full path");
    return 0;
}
