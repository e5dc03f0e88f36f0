// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing velmora-send's command line by the conventions of system/arguments,
// then filling in the station's settings. Every operand is the BBS address.
#include "send/command_line.hpp"

#include "system/file_io.hpp"
#include "system/file_recipes.hpp"
#include "traffic/check.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::send {

namespace {

std::optional<long> whole_number(std::string_view text) {
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

BbsAddress parse_address(std::string_view address) {
    std::string_view host = address, port;
    if (address.starts_with('[')) { // [::1]:2323
        std::size_t close = address.find(']');
        if (close == std::string_view::npos) throw UsageError{"no ] in the address " + std::string(address)};
        host = address.substr(1, close - 1);
        std::string_view rest = address.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) throw UsageError{"bad address " + std::string(address)};
        if (!rest.empty()) port = rest.substr(1);
    } else if (std::size_t colon = address.find(':');
               colon != std::string_view::npos && address.find(':', colon + 1) == std::string_view::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
    }
    if (host.empty()) throw UsageError{"no host in " + std::string(address)};
    BbsAddress result{std::string(host)};
    if (!port.empty() || address.ends_with(':')) {
        std::optional<long> number = whole_number(port);
        if (!number || *number < 1 || *number > 65535)
            throw UsageError{"the port must be a number from 1 to 65535, not \"" + std::string(port) + "\""};
        result.port = static_cast<std::uint16_t>(*number);
    }
    return result;
}

bool is_call_sign(std::string_view call) {
    if (call.empty() || call.size() > 12) return false;
    for (char c : call)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

/// A name a BBS asks a new user for: one plain word or a few, nothing it could take as a command.
bool is_name(std::string_view name) {
    if (name.size() > 30 || name.front() == ' ' || name.back() == ' ') return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
              c == '-'))
            return false;
    return true;
}

std::string read_password_file(const std::string& path) {
    // Opened without waiting: a FIFO with no writer, or a device, is refused below instead of holding the run.
    system::Descriptor fd;
    struct stat status {};
    const int error = system::open_and_stat(path, O_RDONLY, fd, status);
    if (!fd.valid()) throw UsageError{"cannot read the password file " + path + ": " + std::strerror(error)};
    if (error || !S_ISREG(status.st_mode)) throw UsageError{"the password file " + path + " is not a plain file"};
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        throw UsageError{"the password file " + path + " may be read by others than its owner (mode " + mode +
                         "); make it private with: chmod 600 " + path};
    }
    if (status.st_size > 1024)
        throw UsageError{"the password file " + path + " holds " + std::to_string(status.st_size) +
                         " bytes, more than any password"};
    std::string password;
    if (int error = system::read_all(fd.get(), password))
        throw UsageError{"cannot read the password file " + path + ": " + std::strerror(error)};
    // The first line is the password. A second line would go to the BBS as a line of its own, and its answer
    // be taken for the answer to the next: a file of more than one line is refused, blank lines after it aside.
    const std::size_t end = password.find('\n');
    if (end != std::string::npos) {
        if (password.find_first_not_of("\r\n", end) != std::string::npos)
            throw UsageError{"the password file " + path + " holds more than one line; it must hold the password alone"};
        password.resize(end);
    }
    if (password.ends_with('\r')) password.pop_back();
    return password;
}

namespace {

constexpr std::array<system::OptionSpec, 9> option_specs{{
    {"--help"},
    {"--version"},
    {"--dry-run"},
    {"--call", true},
    {"--name", true},
    {"--password-file", true},
    {"--connect", true},
    {"--log", true},
    {"--timeout", true},
}};

/// " (from VELMORA_CALL)" for a value the command line did not give.
std::string from(const Setting& setting) {
    return setting.from_command_line() ? "" : " (from " + setting.origin + ")";
}

} // namespace

Options parse(int argc, const char* const* argv, const Environment& environment) {
    // Refused whatever follows it, before a missing value could hide why.
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i)
        if (std::string_view(argv[i]) == "--password" || std::string_view(argv[i]).starts_with("--password="))
            throw UsageError{"a password is never taken from the command line: use --password-file FILE, "
                             "or answer on the terminal when the BBS asks"};
    Options options;
    std::vector<std::string> addresses;
    std::optional<std::string> connect, password_file, call;
    for (const system::Argument& argument : system::read_arguments(argc, argv, option_specs)) {
        // A host name never begins with '-': "-h" is an option this program lacks, not a BBS.
        if (argument.is_operand()) {
            addresses.push_back(argument.value);
            continue;
        }
        const std::string& name = argument.option;
        auto take_value = [&] { return argument.value; };
        if (name == "--help") options.help = true;
        else if (name == "--version") options.version = true;
        else if (name == "--dry-run") options.dry_run = true;
        else if (name == "--call") call = take_value();
        else if (name == "--name") options.name = take_value();
        else if (name == "--password-file") password_file = take_value();
        else if (name == "--connect") connect = take_value();
        else if (name == "--log") options.log_path = take_value();
        else if (name == "--timeout") {
            std::string text = take_value();
            std::optional<long> seconds = whole_number(text);
            if (!seconds || *seconds < 1 || *seconds > 86400)
                throw UsageError{"--timeout takes a number of seconds from 1 to 86400, not \"" + text + "\""};
            options.timeout_seconds = static_cast<int>(*seconds);
        }
    }
    if (options.help && options.version) throw UsageError{"give --help or --version, not both"};
    if (options.help || options.version) return options;
    if (options.dry_run && (connect || !addresses.empty()))
        throw UsageError{"--dry-run reaches no BBS: \"" + (connect ? "--connect" : addresses.front()) + "\" is left over"};
    if (addresses.size() > 1) throw UsageError{"one BBS address only, not \"" + addresses[1] + "\""};
    if (connect && !addresses.empty()) throw UsageError{"give either HOST[:PORT] or --connect, not both"};

    StationSettings& settings = options.settings;
    settings = read_settings(environment);
    prefer(settings.call, call);
    prefer(settings.password_file, password_file);
    if (!addresses.empty()) prefer(settings.bbs, addresses.front());
    if (connect) prefer(settings.bbs, "--connect '" + *connect + "'");
    if (connect) {
        for (std::string_view word : traffic::words_of(*connect, " \t")) options.command.emplace_back(word);
        if (options.command.empty()) throw UsageError{"--connect needs a command"};
    } else if (settings.bbs) {
        BbsAddress address;
        try {
            address = parse_address(settings.bbs->value);
        } catch (const UsageError& error) {
            throw UsageError{error.what + from(*settings.bbs)};
        }
        options.host = std::move(address.host);
        options.port = address.port;
    } else if (!options.dry_run) {
        throw UsageError{"no BBS given: HOST[:PORT] or --connect 'COMMAND ...'"};
    }
    if (settings.call) options.call = settings.call->value;
    if (!options.dry_run && options.call.empty()) throw UsageError{"--call CALL is needed to log in"};
    if (!options.call.empty() && !is_call_sign(options.call))
        throw UsageError{"\"" + options.call + "\" is no call sign (letters, digits and -)" + from(*settings.call)};
    if (!options.name.empty() && !is_name(options.name))
        throw UsageError{"\"" + options.name + "\" is no name for the BBS (1 to 30 letters, digits, blanks, . and -)"};
    if (settings.password_file) options.password = read_password_file(settings.password_file->value);
    return options;
}

std::string bbs_name(const Options& options) {
    if (!options.command.empty()) {
        std::string joined;
        for (const std::string& word : options.command) joined += (joined.empty() ? "" : " ") + word;
        return "'" + joined + "'";
    }
    bool ipv6 = options.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + options.host + "]" : options.host) + ":" + std::to_string(options.port);
}

} // namespace velmora::send
