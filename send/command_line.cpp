// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing velmora-send's command line by the conventions of system/arguments,
// then filling in the station's settings. Every operand is the BBS address.
#include "send/command_line.hpp"

#include "send/agw_link.hpp"
#include "system/file_io.hpp"
#include "system/file_recipes.hpp"
#include "traffic/check.hpp"

#include <algorithm>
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

// Succeeds only if the whole text is one decimal number: from_chars stops at the first character
// it can't use, so "80x" gives 80 with `end` short of the text's end, and is refused. Blanks, a
// leading '+', empty text and a value too large for long give nullopt as well. A leading '-' is
// accepted, so callers must check the lower bound themselves.
std::optional<long> whole_number(std::string_view text) {
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

// Splits off a port only where it can be told from the host: after a bracketed host, or at the
// single colon of "host:2323". With two or more colons and no brackets, as in "::1", the whole
// text is the host and the default port 23 stays.
BbsAddress parse_address(std::string_view address) {
    std::string_view host = address, port;
    if (address.starts_with('[')) { // [::1]:2323
        std::size_t close = address.find(']');
        if (close == std::string_view::npos) throw UsageError{"no ] in the address " + std::string(address)};
        // For "[::1]:2323" `close` is 4, so the host is the 3 characters from index 1, "::1", and
        // `rest` is ":2323".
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
    // The second test catches "host:", where the port is empty although a colon announced one. It
    // goes into the number check and is refused there instead of quietly becoming port 23.
    if (!port.empty() || address.ends_with(':')) {
        std::optional<long> number = whole_number(port);
        if (!number || *number < 1 || *number > 65535)
            throw UsageError{"the port must be a number from 1 to 65535, not \"" + std::string(port) + "\""};
        // The range check just above keeps the value within 16 bits, so the narrowing loses
        // nothing.
        result.port = static_cast<std::uint16_t>(*number);
    }
    return result;
}

// Cuts at the last '/': the BBS's call stands after it, the modem's address before it. The modem
// part is left to parse_address, but its default port, 23, must not replace the modem's own
// default of 8000, hence the separate look for a port below.
AgwAddress parse_agw_address(std::string_view address) {
    // Puts back the prefix the caller cut off, so that error messages show the address as it was
    // written.
    const std::string whole = "agw:" + std::string(address);
    std::size_t slash = address.rfind('/');
    if (slash == std::string_view::npos)
        throw UsageError{"no BBS call in " + whole + " (write agw:[HOST][:PORT]/BBSCALL)"};
    AgwAddress result;
    result.bbs = std::string(address.substr(slash + 1));
    if (!agw::is_call(result.bbs))
        throw UsageError{"\"" + result.bbs + "\" in " + whole +
                         " is no call for the radio (1 to 6 letters and digits, and -SSID from 0 to 15)"};
    std::string_view modem = address.substr(0, slash);
    // "agw:/N0BBS" names no modem: host and port keep the defaults from AgwAddress.
    if (modem.empty()) return result;
    // parse_address returns 23 both for a port given as 23 and for none given, so the result alone
    // can't tell. In brackets a port follows "]:"; without them exactly one colon means a port,
    // while a bare IPv6 address such as fe80::1 has several.
    bool has_port = modem.starts_with('[') ? modem.find("]:") != std::string_view::npos
                                           : std::count(modem.begin(), modem.end(), ':') == 1;
    if (modem.starts_with(':')) {
        result.port = parse_address("127.0.0.1" + std::string(modem)).port;
        return result;
    }
    BbsAddress parsed = parse_address(modem);
    result.host = parsed.host;
    if (has_port) result.port = parsed.port;
    return result;
}

// The rule for a login call, wider than agw::is_call: up to 12 characters and '-' in any place.
// parse applies the stricter rule on top when the BBS is reached by radio. The ranges are spelt
// out so that the locale has no say.
bool is_call_sign(std::string_view call) {
    if (call.empty() || call.size() > 12) return false;
    for (char c : call)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

/// A name a BBS asks a new user for: one plain word or a few, nothing it could take as a command.
bool is_name(std::string_view name) {
    // front() and back() need at least one character, so an empty name must be kept out by the
    // caller, as check_name does.
    if (name.size() > 30 || name.front() == ' ' || name.back() == ' ') return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
              c == '-'))
            return false;
    return true;
}

// Takes the password only after the file has passed its checks in turn: opened, a plain file,
// closed to group and others, small enough. The content is read last, through the descriptor
// already open, so the path is not looked up again between the checks and the reading.
std::string read_password_file(const std::string& path) {
    // Opened without waiting: a FIFO with no writer, or a device, is refused below instead of holding the run.
    system::Descriptor fd;
    struct stat status {};
    const int error = system::open_and_stat(path, O_RDONLY, fd, status);
    if (!fd.valid()) throw UsageError{"cannot read the password file " + path + ": " + std::strerror(error)};
    // An error reported although the descriptor is valid ends here too, before `status` is relied
    // on for the mode and the size.
    if (error || !S_ISREG(status.st_mode)) throw UsageError{"the password file " + path + " is not a plain file"};
    // 077 covers all permission bits of group and others: mode 0640 leaves 040 and is refused,
    // while 0600 and 0400 leave 0 and pass.
    if ((status.st_mode & 077) != 0) {
        // The mask 07777 allows at most four octal digits, which with the closing zero byte fit in
        // the 8.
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
        // The search starts at the first line end, so "secret\n\n" finds nothing more and passes,
        // while "secret\nx" is refused. A file that begins with a blank line and has text after it
        // is refused as well, since its first line would be an empty password.
        if (password.find_first_not_of("\r\n", end) != std::string::npos)
            throw UsageError{"the password file " + path + " holds more than one line; it must hold the password alone"};
        password.resize(end);
    }
    // A file with CR LF line ends still has its '\r' here, because the cut above was made at the
    // '\n'.
    if (password.ends_with('\r')) password.pop_back();
    // An empty file gives an empty string, and parse then holds a password that is set but empty,
    // which differs from having no password file at all.
    return password;
}

namespace {

// `true` marks an option that takes a value. Each entry needs its branch in parse's loop: an
// option listed here without one would be accepted and have no effect. The 12 is part of the type
// and must grow with the list.
constexpr std::array<system::OptionSpec, 12> option_specs{{
    {"--help"},
    {"--version"},
    {"--dry-run"},
    {"--call", true},
    {"--name", true},
    {"--password-file", true},
    {"--connect", true},
    {"--log", true},
    {"--timeout", true},
    {"--via", true},
    {"--radio-port", true},
    {"--paclen", true},
}};

/// " (from VELMORA_CALL)" for a value the command line did not give.
std::string from(const Setting& setting) {
    return setting.from_command_line() ? "" : " (from " + setting.origin + ")";
}

// The checks of a value that may come from the command line or the settings: one
// message for both, the setting's origin named after it.

std::vector<std::string> digipeaters_in(const Setting& via) {
    // Calls are kept in the order written, repeats included, since the order is the path over the
    // radio. parse runs this on the command line's value at once and again on the value finally in
    // force.
    std::vector<std::string> calls;
    for (std::string_view digipeater : traffic::words_of(via.value, ",")) {
        if (!agw::is_call(digipeater))
            throw UsageError{"\"" + std::string(digipeater) +
                             "\" in --via is no digipeater call (1 to 6 letters and digits, and -SSID from 0 to 15)" +
                             from(via)};
        calls.emplace_back(digipeater);
    }
    if (calls.empty()) throw UsageError{"--via needs the digipeaters' calls, separated by commas" + from(via)};
    if (calls.size() > 7) throw UsageError{"--via takes 7 digipeaters at most" + from(via)};
    return calls;
}

/// --radio-port's or --paclen's number, from 1 to `most`.
long number_in(std::string_view option, const Setting& setting, long most) {
    // The lower bound of 1 is relied on in parse, where 0 stands for "not set".
    std::optional<long> number = whole_number(setting.value);
    if (!number || *number < 1 || *number > most)
        throw UsageError{std::string(option) + " takes a number from 1 to " + std::to_string(most) + ", not \"" +
                         setting.value + "\"" + from(setting)};
    return *number;
}

// Named once because parse checks each number in two places, and both must agree on the limit.
constexpr long most_radio_port = 255, most_paclen = 256;

void check_name(const Setting& name) {
    // An empty name passes, since the session then answers with the call sign; the test also keeps
    // is_name from being given empty text.
    if (!name.value.empty() && !is_name(name.value))
        throw UsageError{"\"" + name.value + "\" is no name for the BBS (1 to 30 letters, digits, blanks, . and -)" +
                         from(name)};
}

} // namespace

// Works in stages whose order matters: the arguments first, then --help and --version, which
// return before any setting is read, then contradictions among the arguments, then the settings
// with the command line's values put over them. Only after that merge are the BBS, the radio path,
// the call and the name judged, so a value from a settings file meets the same checks as a typed
// one. The password file is opened last, once everything else has passed.
Options parse(int argc, const char* const* argv, const Environment& environment) {
    // Refused whatever follows it, before a missing value could hide why.
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i)
        if (std::string_view(argv[i]) == "--password" || std::string_view(argv[i]).starts_with("--password="))
            throw UsageError{"a password is never taken from the command line: use --password-file FILE, "
                             "or answer on the terminal when the BBS asks"};
    Options options;
    std::vector<std::string> addresses;
    // Kept apart from the settings until these are read, and optional so that an option left out
    // differs from one given an empty value. Further down, `via`, `radio_port` and `paclen` also
    // tell whether the operator typed a radio option or merely keeps one in the settings.
    std::optional<std::string> connect, password_file, call, name_given, via, radio_port, paclen;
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
        else if (name == "--name") name_given = take_value();
        else if (name == "--password-file") password_file = take_value();
        else if (name == "--connect") connect = take_value();
        else if (name == "--log") options.log_path = take_value();
        else if (name == "--via" || name == "--radio-port" || name == "--paclen") {
            // Checked at once, before any file is read, and again below with whatever the settings give.
            const Setting given{take_value(), "the command line"};
            // The comma runs the check first, which throws on a bad value; its result is dropped
            // and the text kept, to be parsed again after the merge with the settings.
            if (name == "--via") digipeaters_in(given), via = given.value;
            else if (name == "--radio-port") number_in(name, given, most_radio_port), radio_port = given.value;
            else number_in(name, given, most_paclen), paclen = given.value;
        } else if (name == "--timeout") {
            std::string text = take_value();
            std::optional<long> seconds = whole_number(text);
            // As 0 is refused here, timeout_seconds == 0 can only mean that no --timeout was
            // given, which step_timeout depends on. The upper bound also makes the cast to int
            // lossless.
            if (!seconds || *seconds < 1 || *seconds > 86400)
                throw UsageError{"--timeout takes a number of seconds from 1 to 86400, not \"" + text + "\""};
            options.timeout_seconds = static_cast<int>(*seconds);
        }
    }
    if (options.help && options.version) throw UsageError{"give --help or --version, not both"};
    if (options.help || options.version) return options;
    // Only a BBS named on the command line clashes with --dry-run. One kept in the settings is no
    // error, though its address is still checked below.
    if (options.dry_run && (connect || !addresses.empty()))
        throw UsageError{"--dry-run reaches no BBS: \"" + (connect ? "--connect" : addresses.front()) + "\" is left over"};
    if (addresses.size() > 1) throw UsageError{"one BBS address only, not \"" + addresses[1] + "\""};
    if (connect && !addresses.empty()) throw UsageError{"give either HOST[:PORT] or --connect, not both"};

    // A reference into `options`: what is merged or reset through it is what the caller gets back.
    StationSettings& settings = options.settings;
    settings = read_settings(environment);
    prefer(settings.call, call);
    prefer(settings.password_file, password_file);
    prefer(settings.via, via);
    prefer(settings.radio_port, radio_port);
    prefer(settings.paclen, paclen);
    prefer(settings.name, name_given);
    if (!addresses.empty()) prefer(settings.bbs, addresses.front());
    // This text serves to name the BBS in use and is never parsed as an address: the branch for
    // `connect` comes before the one that reads settings.bbs.
    if (connect) prefer(settings.bbs, "--connect '" + *connect + "'");
    if (connect) {
        for (std::string_view word : traffic::words_of(*connect, " \t")) options.command.emplace_back(word);
        if (options.command.empty()) throw UsageError{"--connect needs a command"};
    } else if (settings.bbs) {
        try {
            // Tested before parse_address, which would take "agw:/N0BBS" for a host called "agw"
            // with a bad port.
            if (settings.bbs->value.starts_with("agw:")) {
                options.agw = parse_agw_address(std::string_view(settings.bbs->value).substr(4));
            } else {
                BbsAddress address = parse_address(settings.bbs->value);
                options.host = std::move(address.host);
                options.port = address.port;
            }
        } catch (const UsageError& error) {
            // The address parsers don't know where their text came from, so the origin is added
            // here, for instance when the bad address stands in the environment.
            throw UsageError{error.what + from(*settings.bbs)};
        }
    } else if (!options.dry_run) {
        throw UsageError{"no BBS given: HOST[:PORT], agw:[HOST][:PORT]/BBSCALL or --connect 'COMMAND ...'"};
    }
    // Looks at what was typed, not at the merged settings: a typed radio option without a radio
    // BBS is a mistake, also in a dry run with no BBS, while a kept one is merely dropped further
    // down.
    if (!options.agw && (via || radio_port || paclen))
        throw UsageError{std::string(via ? "--via" : radio_port ? "--radio-port" : "--paclen") +
                         " is for a BBS over the radio: agw:[HOST][:PORT]/BBSCALL"};
    // The radio path kept among the settings is checked wherever the BBS is, and used only over the radio:
    // a station that keeps one may still reach a BBS over the network now and then.
    std::vector<std::string> digipeaters = settings.via ? digipeaters_in(*settings.via) : std::vector<std::string>{};
    // 0 marks a setting that is absent, which number_in can't return; the defaults in Options,
    // radio port 1 and 128 bytes, then stay.
    const long port = settings.radio_port ? number_in("--radio-port", *settings.radio_port, most_radio_port) : 0;
    const long length = settings.paclen ? number_in("--paclen", *settings.paclen, most_paclen) : 0;
    if (options.agw) {
        options.via = std::move(digipeaters);
        if (port != 0) options.radio_port = static_cast<int>(port);
        if (length != 0) options.packet_length = static_cast<std::size_t>(length);
    } else {
        // Dropped so that the settings handed back list only what this run uses.
        settings.via.reset(), settings.radio_port.reset(), settings.paclen.reset();
    }
    if (settings.call) options.call = settings.call->value;
    if (!options.dry_run && options.call.empty()) throw UsageError{"--call CALL is needed to log in"};
    // options.call is filled from settings.call alone, so whenever it isn't empty settings.call
    // holds a value and may be dereferenced for its origin.
    if (!options.call.empty() && !is_call_sign(options.call))
        throw UsageError{"\"" + options.call + "\" is no call sign (letters, digits and -)" + from(*settings.call)};
    // A call of seven letters passes the check above and can log in over telnet, but is refused
    // here for the radio.
    if (options.agw && !options.call.empty() && !agw::is_call(options.call))
        throw UsageError{"\"" + options.call + "\" is no call for the radio (1 to 6 letters and digits, and -SSID from 0 "
                         "to 15)" + from(*settings.call)};
    if (settings.name) check_name(*settings.name), options.name = settings.name->value;
    // Happens in a dry run too, so a password file with the wrong mode shows up before a real run.
    if (settings.password_file) options.password = read_password_file(settings.password_file->value);
    return options;
}

// A --timeout given wins on every kind of link. Otherwise the radio's wait is worked out from the
// number of digipeaters, and any other link gets 120 s.
std::chrono::milliseconds step_timeout(const Options& options) {
    if (options.timeout_seconds > 0) return std::chrono::seconds(options.timeout_seconds);
    return options.agw ? radio_step_timeout(options.via.size()) : std::chrono::seconds(120);
}

// Tests the radio first, then the command, and takes the plain host last, since options.host is
// empty in the first two cases.
std::string bbs_name(const Options& options) {
    if (options.agw) {
        std::string name = options.agw->bbs + " by radio";
        for (std::size_t i = 0; i < options.via.size(); ++i) name += (i == 0 ? " via " : ",") + options.via[i];
        // Ports were split off in parsing, so a colon left in the host means an IPv6 address;
        // without brackets its end would run into the port added after it.
        bool ipv6 = options.agw->host.find(':') != std::string::npos;
        return name + " (modem " + (ipv6 ? "[" + options.agw->host + "]" : options.agw->host) + ":" +
               std::to_string(options.agw->port) + ", radio port " + std::to_string(options.radio_port) + ")";
    }
    if (!options.command.empty()) {
        std::string joined;
        // Joins the split words with single blanks, so a command typed with wider gaps is shown
        // with them closed up.
        for (const std::string& word : options.command) joined += (joined.empty() ? "" : " ") + word;
        return "'" + joined + "'";
    }
    bool ipv6 = options.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + options.host + "]" : options.host) + ":" + std::to_string(options.port);
}

} // namespace velmora::send
