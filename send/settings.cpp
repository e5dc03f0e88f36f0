// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the station's settings files: one "name = value" a line, blanks around
// either allowed, empty lines and lines beginning with '#' skipped, every other
// line a setting the program knows, each at most once a file. Every file found
// is read whole and checked whole, even where a file before it sets all it sets.
#include "send/settings.hpp"

#include "system/file_io.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::send {

using system::UsageError;

namespace {

// Far more than seven settings need; a bound all the same, since the file is only read whole.
constexpr off_t largest_file = 64 * 1024;

struct Name {
    std::string_view in_file;
    std::string_view variable;
    std::optional<Setting> StationSettings::*member;
};

constexpr std::array<Name, 7> names{{
    {"call", "VELMORA_CALL", &StationSettings::call},
    {"bbs", "VELMORA_BBS", &StationSettings::bbs},
    {"password-file", "VELMORA_PASSWORD_FILE", &StationSettings::password_file},
    {"via", "VELMORA_VIA", &StationSettings::via},
    {"radio-port", "VELMORA_RADIO_PORT", &StationSettings::radio_port},
    {"paclen", "VELMORA_PACLEN", &StationSettings::paclen},
    {"name", "VELMORA_NAME", &StationSettings::name},
}};

/// "call, bbs, ... and name", for the message on an unknown name.
std::string all_names() {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i].in_file);
    return list;
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

/// The line as it may be shown: cut to a screen's width, control bytes as ^X.
std::string shown(std::string_view line) {
    std::string out;
    for (char c : line.substr(0, 60)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) out += '^', out += static_cast<char>(byte ^ 0x40);
        else out += c;
    }
    return line.size() > 60 ? out + "..." : out;
}

/// The contents of the settings file; nullopt when there is none.
std::optional<std::string> contents_of(const std::filesystem::path& path) {
    // Opened without waiting, so a FIFO put there is refused instead of holding the run.
    system::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        const int error = errno;
        struct stat status {};
        // A dangling symbolic link names a file that is not there: the operator meant one.
        if (error == ENOENT && ::lstat(path.c_str(), &status) != 0) return std::nullopt;
        throw UsageError{"cannot read the settings file " + path.string() + ": " + std::strerror(error)};
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw UsageError{"the settings file " + path.string() + " is not a plain file"};
    // Whoever may change the file may point the BBS elsewhere and have the password sent there.
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        throw UsageError{"the settings file " + path.string() + " belongs to another user; only yours or root's "
                                                                "may name your BBS and password file"};
    if ((status.st_mode & 022) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        throw UsageError{"the settings file " + path.string() + " may be changed by others than its owner (mode " +
                         mode + "); make it private with: chmod go-w " + path.string()};
    }
    if (status.st_size > largest_file)
        throw UsageError{"the settings file " + path.string() + " holds " + std::to_string(status.st_size) +
                         " bytes, more than any settings file"};
    std::string text;
    if (int error = system::read_all(fd.get(), text))
        throw UsageError{"cannot read the settings file " + path.string() + ": " + std::strerror(error)};
    return text;
}

} // namespace

StationSettings parse_settings(const std::filesystem::path& path, std::string_view text,
                               const Environment& environment) {
    StationSettings settings;
    std::array<std::size_t, names.size()> set_on{};
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string where = path.string() + " line " + std::to_string(number + 1);
        for (char c : line)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                throw UsageError{where + " holds a control byte: \"" + shown(line) + "\""};
        const std::string_view content = trimmed(line);
        if (content.empty() || content.starts_with('#')) continue;
        const std::size_t equals = content.find('=');
        if (equals == std::string_view::npos)
            throw UsageError{where + " is no setting (name = value): \"" + shown(line) + "\""};
        const std::string_view key = trimmed(content.substr(0, equals));
        const std::string_view value = trimmed(content.substr(equals + 1));
        if (key == "password")
            throw UsageError{where + ": a password is never kept among the settings; put it in a file of its "
                                     "own that only you can read, and name that file with password-file"};
        std::size_t index = 0;
        while (index < names.size() && names[index].in_file != key) ++index;
        if (index == names.size())
            throw UsageError{where + ": unknown setting \"" + shown(key) + "\" (the settings are " + all_names() +
                             ")"};
        if (set_on[index] != 0)
            throw UsageError{where + ": " + std::string(key) + " is set again (first on line " +
                             std::to_string(set_on[index]) + ")"};
        set_on[index] = number + 1;
        if (value.empty()) throw UsageError{where + ": " + std::string(key) + " has no value"};
        std::string kept(value);
        if (names[index].member == &StationSettings::password_file) {
            // Relative to what? Not to the folder the program happens to run in.
            if (kept.starts_with("~/")) {
                const std::optional<std::string> home = environment("HOME");
                if (!home) throw UsageError{where + ": password-file begins with ~/ but HOME is not set"};
                kept = *home + kept.substr(1);
            } else if (!kept.starts_with('/')) {
                throw UsageError{where + ": password-file must be a full path (/... or ~/...), not \"" +
                                 shown(kept) + "\""};
            }
        }
        settings.*names[index].member = Setting{std::move(kept), where};
    }
    return settings;
}


Environment process_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr || *value == '\0') return std::nullopt;
        return std::string(value);
    };
}

std::vector<std::filesystem::path> system_settings_files(const Environment& environment) {
    const std::string folders = environment("XDG_CONFIG_DIRS").value_or("/etc/xdg");
    std::vector<std::filesystem::path> files;
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        // Relative ones are to be ignored, as for XDG_CONFIG_HOME: relative to what?
        if (folder.starts_with('/')) files.push_back(std::filesystem::path(folder) / "velmora" / "station.conf");
    }
    return files;
}

std::optional<std::filesystem::path> settings_file(const Environment& environment) {
    // A relative XDG_CONFIG_HOME is to be ignored, as the XDG base directory rules say.
    if (std::optional<std::string> config = environment("XDG_CONFIG_HOME"); config && config->starts_with('/'))
        return std::filesystem::path(*config) / "velmora" / "station.conf";
    if (std::optional<std::string> home = environment("HOME"))
        return std::filesystem::path(*home) / ".config" / "velmora" / "station.conf";
    return std::nullopt;
}

StationSettings read_settings(const Environment& environment) {
    std::vector<std::filesystem::path> files;
    if (std::optional<std::filesystem::path> path = settings_file(environment)) files.push_back(*path);
    for (std::filesystem::path& path : system_settings_files(environment)) files.push_back(std::move(path));
    StationSettings settings;
    for (const std::filesystem::path& path : files) {
        const std::optional<std::string> text = contents_of(path);
        if (!text) continue;
        // Setting by setting: a file earlier in the list keeps what it sets, a later one fills in the rest.
        StationSettings from_file = parse_settings(path, *text, environment);
        for (const Name& name : names)
            if (!(settings.*name.member)) settings.*name.member = std::move(from_file.*name.member);
    }
    for (const Name& name : names)
        if (std::optional<std::string> value = environment(std::string(name.variable)))
            settings.*name.member = Setting{*value, std::string(name.variable)};
    return settings;
}

void prefer(std::optional<Setting>& setting, const std::optional<std::string>& given) {
    if (given) setting = Setting{*given, "the command line"};
}

std::vector<std::string> describe(const StationSettings& settings) {
    std::vector<std::string> lines;
    for (const Name& name : names)
        if (const std::optional<Setting>& setting = settings.*name.member; setting && !setting->value.empty())
            lines.push_back(std::string(name.in_file) + " " + setting->value + ", from " + setting->origin);
    return lines;
}

} // namespace velmora::send
