// SPDX-License-Identifier: GPL-3.0-or-later
// The options that are velmora-take's own are taken out here; what is left
// goes to velmora-send's reader, so that both programs read a link, a login
// and a timeout alike.
#include "take/command_line.hpp"

#include "system/text.hpp"
#include "take/listing.hpp"

#include <charconv>

namespace velmora::take {

using system::to_upper;

namespace {

// Sorts the arguments in one pass: this program's own options are stored in Options, and the
// others are collected in their order in rest, behind the program name, so that rest has the shape
// of an argv. send::parse then reads rest, except after --show, which returns before that call.
// Rules between options are checked after the pass, so the order they are typed in does not
// matter. Input refused here is thrown as UsageError.
bool is_area(std::string_view area) {
    if (area.empty() || area.size() > 32) return false;
    for (char c : area)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

} // namespace

Options parse(int argc, const char* const* argv, const send::Environment& environment) {
    Options options;
    std::vector<std::string> rest{argc > 0 ? argv[0] : "velmora-take"};
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (options_end || !argument.starts_with("--")) {
            rest.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_end = true;
            // The marker is passed on too, so the second reader also sees where the options end.
            rest.push_back(argument);
            continue;
        }
        std::string name = argument;
        std::optional<std::string> value;
        // Only the first equals sign splits. "--zip=" carries an empty value, which still counts
        // as given, so the next argument is not used up.
        if (std::size_t equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        auto take_value = [&]() -> std::string {
            if (value) return *value;
            if (i + 1 >= argc) throw UsageError{name + " needs a value"};
            // Advancing i here keeps the loop from reading the value again as an argument.
            return argv[++i];
        };
        auto no_value = [&] {
            if (value) throw UsageError{name + " takes no value"};
        };
        if (name == "--zip") {
            std::string prefix = take_value();
            if (!is_destination_prefix(prefix))
                throw UsageError{"\"" + prefix + "\" is no ZIP prefix (3 or 5 digits) or Canadian postal code "
                                 "(3 or 6 characters, as K1A or K1A0B1)"};
            // Capitals are made after the check, so a refused prefix is quoted as typed.
            options.zips.push_back(to_upper(prefix));
        } else if (name == "--area") {
            std::string area = take_value();
            if (!is_area(area)) throw UsageError{"\"" + area + "\" is no message area name"};
            options.areas.push_back(area);
        } else if (name == "--list") {
            no_value(), options.list = true;
        } else if (name == "--keep") {
            no_value(), options.keep = true;
        } else if (name == "--show") {
            options.show = true;
            // The number is optional, so the next argument is taken only when it starts with a
            // digit: "--show 3" uses up the 3, while "--show --keep" leaves --keep to the loop.
            std::string number = value ? *value : (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9' ? argv[++i] : "");
            if (!number.empty()) {
                std::size_t n = 0;
                auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
                // from_chars stops at the first character that is no digit, so "12x" leaves end
                // short of the text; a number too large for size_t sets error.
                if (error != std::errc() || end != number.data() + number.size() || n == 0)
                    throw UsageError{"--show takes the number of a kept message, from 1, not \"" + number + "\""};
                options.show_number = n;
            }
        } else if (name == "--dry-run") {
            throw UsageError{"unknown option --dry-run (velmora-take's dry run is --list)"};
        } else {
            // The whole argument goes on, with any "=value" still attached.
            rest.push_back(argument);
        }
    }
    // The pointers lead into the strings of rest, so they are gathered once it has stopped growing
    // and rest must outlive the call that reads them.
    std::vector<const char*> args;
    for (const std::string& a : rest) args.push_back(a.c_str());
    if (options.show) {
        // The kept messages are shown from the folder alone: nothing of a BBS goes with it.
        if (args.size() > 1) throw UsageError{"--show reaches no BBS: \"" + rest[1] + "\" is left over"};
        if (!options.zips.empty() || !options.areas.empty() || options.list || options.keep)
            throw UsageError{"--show takes no other option"};
        return options;
    }
    options.bbs = send::parse(static_cast<int>(args.size()), args.data(), environment);
    options.help = options.bbs.help;
    options.version = options.bbs.version;
    // Help and version return before the checks below, so they need no --zip.
    if (options.help || options.version) return options;
    if (options.list && options.keep) throw UsageError{"--list takes nothing, so --keep has nothing to keep"};
    if (options.zips.empty() && !options.list)
        throw UsageError{"name the destinations this station delivers to with --zip PREFIX"};
    return options;
}

} // namespace velmora::take
