// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-send: hands the blocks of traffic.out in the current folder to a
// packet BBS, one dialogue per message, and keeps the books (sent.out) so
// that each message reaches the BBS once. This file is the command line, the
// password, the session log, what the operator reads, and the exit status.
#include "console/cp437.hpp"
#include "system/file_io.hpp"
#include "system/process.hpp"
#include "system/run_error.hpp"
#include "send/bbs_session.hpp"
#include "send/link.hpp"
#include "send/outbox.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using velmora::system::FileOperation;
using velmora::system::RunError;
using velmora::system::error_message;
using velmora::send::Outbox;
using velmora::traffic::Block;

constexpr int exit_all_sent = 0;
constexpr int exit_some_kept = 1;
constexpr int exit_link_failed = 2;
constexpr int exit_usage = 64;
constexpr int exit_file_error = 74;   // sysexits' EX_IOERR
constexpr int exit_folder_busy = 75;  // EX_TEMPFAIL: another sender works here; try later

constexpr std::string_view usage_text =
    "Usage: velmora-send [options] HOST[:PORT]\n"
    "       velmora-send [options] --connect 'COMMAND ...'\n"
    "       velmora-send --dry-run\n"
    "Hands the messages in traffic.out (in the current folder) to a packet BBS, one\n"
    "at a time, and moves each one the BBS confirmed to sent.out.\n"
    "\n"
    "  HOST[:PORT]             a BBS over telnet (port 23 unless given)\n"
    "  --connect 'COMMAND ...' a command whose standard input and output are the link;\n"
    "                          split into words at blanks, run without a shell\n"
    "  --call CALL             the call sign to log in with (needed unless --dry-run)\n"
    "  --password-file FILE    the password, if the BBS asks for one; only its owner\n"
    "                          may read FILE (otherwise it is asked on the terminal)\n"
    "  --dry-run               check traffic.out and list what would be sent; no link\n"
    "  --timeout SECONDS       how long to wait at each step (default 120)\n"
    "  --log FILE              append the whole session to FILE, the password masked\n"
    "  --help                  show this and stop\n"
    "  --version               show the version and stop\n"
    "\n"
    "Exit status: 0 all sent, 1 something kept (refused or not sendable), 2 link or\n"
    "login failure, 64 usage, 74 a file could not be written, 75 another velmora-send\n"
    "works in this folder.\n";

struct UsageError {
    std::string what;
};

struct Options {
    std::string host;
    std::uint16_t port = 23;
    std::vector<std::string> command;
    std::string call;
    std::optional<std::string> password; // from --password-file
    bool dry_run = false;
    int timeout_seconds = 120;
    std::string log_path;
    bool help = false;
    bool version = false;
};

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(" \t", at)) != std::string_view::npos) {
        std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
        words.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

std::optional<long> whole_number(std::string_view text) {
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void set_host(Options& options, std::string_view address) {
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
    options.host = std::string(host);
    if (!port.empty() || address.ends_with(':')) {
        std::optional<long> number = whole_number(port);
        if (!number || *number < 1 || *number > 65535)
            throw UsageError{"the port must be a number from 1 to 65535, not \"" + std::string(port) + "\""};
        options.port = static_cast<std::uint16_t>(*number);
    }
}

bool is_call_sign(std::string_view call) {
    if (call.empty() || call.size() > 12) return false;
    for (char c : call)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

/// The password in FILE, which only its owner may read; its final line end dropped.
std::string read_password_file(const std::string& path) {
    velmora::system::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) throw UsageError{"cannot read the password file " + path + ": " + std::strerror(errno)};
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw UsageError{"the password file " + path + " is not a plain file"};
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        throw UsageError{"the password file " + path + " may be read by others than its owner (mode " + mode +
                         "); make it private with: chmod 600 " + path};
    }
    std::string password;
    if (int error = velmora::system::read_all(fd.get(), password))
        throw UsageError{"cannot read the password file " + path + ": " + std::strerror(error)};
    if (password.ends_with('\n')) password.pop_back();
    if (password.ends_with('\r')) password.pop_back();
    return password;
}

Options parse(int argc, char** argv) {
    Options options;
    std::vector<std::string> addresses;
    bool options_end = false;
    std::optional<std::string> connect, password_file;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (options_end || !argument.starts_with("--")) {
            addresses.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_end = true;
            continue;
        }
        std::string name = argument;
        std::optional<std::string> value;
        if (std::size_t equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        auto take_value = [&]() -> std::string {
            if (value) return *value;
            if (i + 1 >= argc) throw UsageError{name + " needs a value"};
            return argv[++i];
        };
        auto no_value = [&] {
            if (value) throw UsageError{name + " takes no value"};
        };
        if (name == "--help") no_value(), options.help = true;
        else if (name == "--version") no_value(), options.version = true;
        else if (name == "--dry-run") no_value(), options.dry_run = true;
        else if (name == "--call") options.call = take_value();
        else if (name == "--password-file") password_file = take_value();
        else if (name == "--connect") connect = take_value();
        else if (name == "--log") options.log_path = take_value();
        else if (name == "--timeout") {
            std::string text = take_value();
            std::optional<long> seconds = whole_number(text);
            if (!seconds || *seconds < 1 || *seconds > 86400)
                throw UsageError{"--timeout takes a number of seconds from 1 to 86400, not \"" + text + "\""};
            options.timeout_seconds = static_cast<int>(*seconds);
        } else if (name == "--password") {
            throw UsageError{"a password is never taken from the command line: use --password-file FILE, "
                             "or answer on the terminal when the BBS asks"};
        } else {
            throw UsageError{"unknown option " + name};
        }
    }
    if (options.help || options.version) return options;
    if (addresses.size() > 1) throw UsageError{"one BBS address only, not \"" + addresses[1] + "\""};
    if (connect && !addresses.empty()) throw UsageError{"give either HOST[:PORT] or --connect, not both"};
    if (connect) {
        options.command = split_words(*connect);
        if (options.command.empty()) throw UsageError{"--connect needs a command"};
    } else if (!addresses.empty()) {
        set_host(options, addresses.front());
    } else if (!options.dry_run) {
        throw UsageError{"no BBS given: HOST[:PORT] or --connect 'COMMAND ...'"};
    }
    if (!options.dry_run && options.call.empty()) throw UsageError{"--call CALL is needed to log in"};
    if (!options.call.empty() && !is_call_sign(options.call))
        throw UsageError{"\"" + options.call + "\" is no call sign (letters, digits and -)"};
    if (password_file) options.password = read_password_file(*password_file);
    return options;
}

// The terminal whose echo is off while the password is typed, for the signal handler.
int tty_with_echo_off = -1;
struct termios tty_saved {};

extern "C" void restore_echo_and_die(int signal) {
    if (tty_with_echo_off >= 0) ::tcsetattr(tty_with_echo_off, TCSANOW, &tty_saved);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

/// Asks on the terminal, without echo; never from standard input, which may be a link.
std::string ask_password(const std::string& call, const std::string& bbs) {
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        throw velmora::send::LoginError("the BBS asks for a password and there is no terminal to ask it on "
                                        "(use --password-file FILE)");
    std::string prompt = "Password for " + call + " at " + bbs + ": ";
    (void)!::write(tty, prompt.data(), prompt.size());
    struct termios settings {};
    bool echo_off = ::tcgetattr(tty, &settings) == 0;
    if (echo_off) {
        tty_saved = settings;
        tty_with_echo_off = tty;
        std::signal(SIGINT, restore_echo_and_die);
        std::signal(SIGTERM, restore_echo_and_die);
        std::signal(SIGHUP, restore_echo_and_die);
        settings.c_lflag &= static_cast<tcflag_t>(~ECHO);
        settings.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &settings);
    }
    std::string password;
    char c;
    while (::read(tty, &c, 1) == 1 && c != '\n' && c != '\r') password += c;
    if (echo_off) {
        ::tcsetattr(tty, TCSAFLUSH, &tty_saved);
        tty_with_echo_off = -1;
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
    } else {
        (void)!::write(tty, "\n", 1);
    }
    ::close(tty);
    return password;
}

/// The session log: every line prefixed "> " (sent) or "< " (received); CR, LF and CR LF end a line.
class SessionLog {
public:
    explicit SessionLog(const std::string& path) {
        if (path.empty()) return;
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw RunError(error_message(errno, FileOperation::open_append), "opening the log " + path);
    }
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;
    ~SessionLog() {
        if (fd_ >= 0) {
            end_line();
            ::close(fd_);
        }
    }

    bool active() const { return fd_ >= 0; }

    void note(std::string_view text) {
        if (fd_ < 0) return;
        end_line();
        write(std::string(text) + "\n");
    }

    void add(char direction, std::string_view bytes) {
        if (fd_ < 0) return;
        std::string out;
        for (char c : bytes) {
            if (c == '\n' && after_cr_ && direction == direction_) {
                after_cr_ = false;
                continue;
            }
            after_cr_ = false;
            if (direction != direction_ && !at_line_start_) {
                out += '\n';
                at_line_start_ = true;
            }
            direction_ = direction;
            if (at_line_start_) {
                out += direction;
                out += ' ';
                at_line_start_ = false;
            }
            if (c == '\r' || c == '\n') {
                out += '\n';
                at_line_start_ = true;
                after_cr_ = c == '\r';
            } else {
                out += c;
            }
        }
        write(out);
    }

private:
    void end_line() {
        if (!at_line_start_) write("\n");
        at_line_start_ = true;
    }
    // A log that cannot be written must not end the session.
    void write(std::string_view text) { (void)velmora::system::write_all(fd_, text); }

    int fd_ = -1;
    char direction_ = 0;
    bool at_line_start_ = true;
    bool after_cr_ = false;
};

std::string utc_now() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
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

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

/// "NR 13 ST 62701 @ NTSIL"
std::string message_name(const Block& block) {
    return "NR " + (block.number.empty() ? std::string("?") : block.number) + " " + block.send_line();
}

std::string printable(std::string_view text, std::size_t most) {
    std::string out;
    for (char c : text.substr(0, most)) {
        out += velmora::console::cp437::is_control(static_cast<unsigned char>(c)) ? '?' : c;
    }
    if (text.size() > most) out += "...";
    return out;
}

/// The check of traffic.out: what is never sent and why, and where a check disagrees with its text.
void print_check(const velmora::send::TrafficOnStart& start, bool dry_run) {
    const auto& contents = start.contents;
    std::cout << "traffic.out: " << plural(contents.blocks.size(), "message", "messages") << " to send";
    if (!contents.unsendable.empty())
        std::cout << ", " << plural(contents.unsendable.size(), "stretch", "stretches") << " never sent";
    std::cout << ".\n";
    if (!start.already_sent.empty())
        std::cout << plural(start.already_sent.size(), "message", "messages") << " already in sent.out: "
                  << (dry_run ? "would be taken" : "taken") << " out of traffic.out, not sent again.\n";
    if (start.torn_copy_bytes > 0)
        std::cout << "sent.out ends in an unfinished copy of a message (" << start.torn_copy_bytes << " bytes): "
                  << (dry_run ? "would be cut off" : "cut off") << "; the message is still in traffic.out.\n";
    for (const auto& stretch : contents.unsendable) {
        std::cout << "  not sent, ";
        if (stretch.first_line == stretch.last_line) std::cout << "line " << stretch.first_line;
        else std::cout << "lines " << stretch.first_line << "-" << stretch.last_line;
        std::cout << ": line " << stretch.line << " " << stretch.reason << "\n";
    }
    for (const Block& block : contents.blocks)
        for (const velmora::traffic::CheckWarning& warning : block.warnings)
            std::cout << "  warning, line " << warning.line << " (" << message_name(block) << "): " << warning.text
                      << "\n";
}

int dry_run() {
    velmora::send::TrafficOnStart start = Outbox::inspect(".");
    if (!start.found) {
        std::cout << "There is no traffic.out in this folder: nothing to send.\n";
        return exit_all_sent;
    }
    // Inspecting removes nothing: what a run would take out of traffic.out is said, not done.
    print_check(start, true);
    const auto& blocks = start.contents.blocks;
    if (!blocks.empty()) {
        std::cout << "Would send:\n";
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const Block& block = blocks[i];
            std::cout << "  " << i + 1 << "/" << blocks.size() << " NR "
                      << (block.number.empty() ? std::string("?") : block.number) << " to " << block.destination
                      << "  \"" << printable(block.title(), 60) << "\"  check " << block.check_text() << "  Bid "
                      << velmora::send::bid_of(block.bytes) << "\n";
        }
    }
    return start.contents.unsendable.empty() ? exit_all_sent : exit_some_kept;
}

int send_all(const Options& options) {
    std::optional<Outbox> outbox = Outbox::take(".");
    if (!outbox) {
        std::cerr << "velmora-send: another velmora-send is working in this folder; "
                     "try again when it has finished\n";
        return exit_folder_busy;
    }
    velmora::send::TrafficOnStart start = outbox->start();
    if (!start.found) {
        std::cout << "There is no traffic.out in this folder: nothing to send.\n";
        return exit_all_sent;
    }
    print_check(start, false);
    const std::vector<Block>& blocks = start.contents.blocks;
    const std::size_t never_sent = start.contents.unsendable.size();
    if (blocks.empty()) {
        std::cout << "Nothing to send.\n";
        return never_sent == 0 ? exit_all_sent : exit_some_kept;
    }

    const std::string bbs = bbs_name(options);
    SessionLog log(options.log_path);
    log.note("velmora-send " VELMORA_VERSION " to " + bbs + " as " + options.call + ", " + utc_now());
    velmora::send::SessionOptions session_options;
    session_options.call = options.call;
    session_options.timeout = std::chrono::seconds(options.timeout_seconds);
    session_options.password = [&]() { return options.password ? *options.password : ask_password(options.call, bbs); };
    if (log.active())
        session_options.log = [&log](char direction, std::string_view bytes) { log.add(direction, bytes); };

    std::size_t stored = 0, duplicate = 0, refused = 0, already = 0, not_booked = 0;
    auto summary = [&] {
        std::size_t delivered = stored + duplicate + already;
        std::cout << "Delivered " << delivered << " of " << plural(blocks.size(), "message", "messages");
        if (delivered > 0) {
            std::cout << " (" << stored << " stored";
            if (duplicate > 0) std::cout << ", " << duplicate << " the BBS already held";
            if (already > 0) std::cout << ", " << already << " already in sent.out";
            std::cout << "), now in sent.out";
        }
        std::cout << ".\n";
        std::size_t unconfirmed = blocks.size() - delivered - refused - not_booked;
        std::vector<std::string> kept;
        if (refused > 0) kept.push_back(plural(refused, "refused message", "refused messages"));
        if (unconfirmed > 0) kept.push_back(plural(unconfirmed, "message", "messages") + " not confirmed");
        if (not_booked > 0)
            kept.push_back(plural(not_booked, "message", "messages") + " the BBS took but not yet booked in sent.out");
        if (never_sent > 0) kept.push_back(plural(never_sent, "stretch", "stretches") + " never sent");
        for (std::size_t i = 0; i < kept.size(); ++i)
            std::cout << (i == 0 ? "Kept in traffic.out: " : ", ") << kept[i] << (i + 1 == kept.size() ? ".\n" : "");
        log.note("velmora-send ended, " + utc_now() + ": " + std::to_string(delivered) + " delivered, " +
                 std::to_string(blocks.size() - delivered) + " kept");
    };

    std::unique_ptr<velmora::send::Link> link;
    std::optional<velmora::send::BbsSession> session;
    try {
        link = options.command.empty()
                   ? velmora::send::open_telnet(options.host, options.port, session_options.timeout)
                   : velmora::send::open_command(options.command);
        session.emplace(*link, session_options);
        session->log_in();
    } catch (const velmora::send::LoginError& error) {
        std::cerr << "velmora-send: the BBS " << bbs << " did not let " << options.call << " in: " << error.what()
                  << "\n";
        summary();
        return exit_link_failed;
    } catch (const velmora::send::LinkError& error) {
        std::cerr << "velmora-send: no link to the BBS " << bbs << ": " << error.what() << "\n";
        summary();
        return exit_link_failed;
    }

    try {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const Block& block = blocks[i];
            std::cout << i + 1 << "/" << blocks.size() << " " << message_name(block) << " ... " << std::flush;
            std::string bid = velmora::send::bid_of(block.bytes);
            if (outbox->holds(block)) { // the same block twice in traffic.out: the first copy went already
                outbox->remove(block);
                ++already;
                std::cout << "already in sent.out, taken out of traffic.out\n";
                continue;
            }
            velmora::send::OutgoingMessage message{block.send_line(), bid, block.title(), block.text()};
            velmora::send::Delivery delivery;
            try {
                delivery = session->send(message);
            } catch (const velmora::send::LinkError&) {
                // Not confirmed: kept, and sent again (or found a duplicate) next time.
                std::cout << "not confirmed, the link failed\n";
                throw;
            }
            switch (delivery.result) {
            case velmora::send::Delivery::Result::stored:
                outbox->confirm(block);
                ++stored;
                std::cout << "stored, Bid " << bid << "\n";
                break;
            case velmora::send::Delivery::Result::duplicate:
                outbox->confirm(block);
                ++duplicate;
                std::cout << "the BBS already holds it, Bid " << bid << "\n";
                break;
            case velmora::send::Delivery::Result::refused:
                ++refused;
                std::cout << "refused: " << delivery.bbs_words << "\n";
                break;
            }
        }
    } catch (const velmora::send::LinkError& error) {
        std::cerr << "velmora-send: the link to the BBS failed: " << error.what()
                  << "; every message it did not confirm stays in traffic.out\n";
        summary();
        return exit_link_failed;
    } catch (const RunError& error) {
        ++not_booked;
        std::cout << "not booked\n";
        std::cerr << "velmora-send: " << error.what() << "; the message is kept, and the next run finds it delivered\n";
        try {
            session->log_out();
        } catch (const velmora::send::LinkError&) {
        }
        summary();
        return exit_file_error;
    }
    try {
        session->log_out();
    } catch (const velmora::send::LinkError&) {
        // Everything is booked; a link that drops on the way out loses nothing.
    }
    summary();
    return refused + never_sent == 0 ? exit_all_sent : exit_some_kept;
}

} // namespace

int main(int argc, char** argv) {
    // As for velmora: descriptors 0 to 2 open before any file is, and a write past the
    // file size limit fails (and is cut back) instead of killing the run mid-copy.
    velmora::system::prepare_process();
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "velmora-send: " << error.what << "\n" << "Try 'velmora-send --help'.\n";
        return exit_usage;
    }
    if (options.help) {
        std::cout << usage_text;
        return exit_all_sent;
    }
    if (options.version) {
        std::cout << "velmora-send " VELMORA_VERSION "\n";
        return exit_all_sent;
    }
    try {
        return options.dry_run ? dry_run() : send_all(options);
    } catch (const RunError& error) {
        std::cerr << "velmora-send: " << error.what() << "\n";
        return exit_file_error;
    }
}
