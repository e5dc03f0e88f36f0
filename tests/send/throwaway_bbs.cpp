// SPDX-License-Identifier: GPL-3.0-or-later
// The throwaway F6FBB: its folder and configuration made from the stock one, the
// daemon started on a free port and stopped as a process group, and what it
// holds read back with its own list and read commands.
#include "throwaway_bbs.hpp"

#include "send/link.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

/// A loopback port nobody listens on now.
std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0)
        throw std::runtime_error("cannot find a free port");
    ::close(fd);
    return ntohs(address.sin_port);
}

/// The inode of the socket listening on 127.0.0.1:port (read from the kernel's table, so no session is
/// opened), or empty when nothing listens there.
std::string listening_inode(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (local == wanted && state == "0A") return inode;
    }
    return {};
}

/// True when a process of process group `group` holds the socket of `inode`.
bool group_holds(pid_t group, const std::string& inode) {
    const std::string socket = "socket:[" + inode + "]";
    for (const auto& process : fs::directory_iterator("/proc")) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(process.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // pid (comm) state ppid pgrp ...: the name may hold blanks, so read after its last ')'.
        std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream after(text.substr(close + 1));
        std::string state;
        long ppid = 0, pgrp = 0;
        if (!(after >> state >> ppid >> pgrp) || pgrp != group) continue;
        std::error_code error;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", error)) {
            std::error_code ignored;
            if (fs::read_symlink(fd.path(), ignored).string() == socket) return true;
        }
    }
    return false;
}

/// Receives until `done` holds for what came, or the time is up.
std::string receive_until(send::Link& link, std::string& all, const std::function<bool(const std::string&)>& done,
                          std::chrono::milliseconds limit = 60s) {
    auto deadline = Clock::now() + limit;
    std::size_t start = all.size();
    while (!done(all.substr(start))) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) throw std::runtime_error("the BBS did not answer; it said:\n" + all);
        all += link.receive(left);
    }
    return all.substr(start);
}

bool ends_with_prompt(const std::string& s) {
    static const std::regex prompt(R"(\(H for help\) >\r\n$)");
    return std::regex_search(s, prompt);
}

bool ends_with_page(const std::string& s) {
    // A long read ends its pages in the first, a long list in the second.
    static const std::regex page(R"((C = remove paging -->|R/V # = Read message # ->)\s*$)");
    return std::regex_search(s, page);
}

/// Sends a command and receives its answer up to the prompt, going through every page of it.
void command(send::Link& link, std::string& all, const std::string& line) {
    link.send(line + "\r", 10s);
    for (;;) {
        std::string got = receive_until(link, all, [](const std::string& s) { return ends_with_prompt(s) || ends_with_page(s); });
        if (!ends_with_page(got)) return;
        // The next page follows ENTER.
        link.send("\r", 10s);
    }
}

} // namespace

std::optional<std::string> ThrowawayBbs::why_not() {
    if (::access(daemon, X_OK) != 0)
        return std::string("F6FBB is not installed (no ") + daemon + "): tools/setup --tests installs package fbb";
    if (!fs::exists(fs::path(stock_config) / "lang" / "english.txt"))
        return std::string("F6FBB's stock configuration is missing from ") + stock_config;
    return std::nullopt;
}

ThrowawayBbs::ThrowawayBbs(Options options) {
    char pattern[] = "/tmp/velmora-fbb-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a folder in /tmp");
    folder_ = pattern;
    try {
        set_up(options);
    } catch (...) {
        stop();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        throw;
    }
}

void ThrowawayBbs::set_up(const Options& options) {
    fs::create_directories(folder() / "conf");
    for (const char* name : {"langue.sys", "cron.sys", "reject.sys", "swapp.sys", "redist.sys", "themes.sys",
                             "fbbopt.conf"})
        fs::copy_file(fs::path(stock_config) / name, folder() / "conf" / name);
    write_config(options);
    // Another test may take the port between our look and the daemon's bind: then try another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = free_port();
        write_file(folder() / "conf" / "port.sys",
                   "# One telnet port on loopback, no forwarding channel.\n"
                   "  1      1\n"
                   " 1   9         127.0.0.1   " + std::to_string(port_) + "\n"
                   "  0   0    0   0        0     0     0     0      00/01   ----  File-fwd.\n"
                   "  1   8    1   0        250   2     0     10     00/60   " +
                       std::string(options.read_only ? "TUYR" : "TUY ") + "  Telnet\n");
        if (start()) return;
        stop();
    }
    throw std::runtime_error("F6FBB did not start; its output:\n" + daemon_log());
}

void ThrowawayBbs::write_config(const Options& options) const {
    fs::path conf = folder() / "conf";
    fs::path data = folder() / "data";
    fs::copy(fs::path(stock_config) / "lang", conf / "lang");
    for (const char* sub : {"mail", "binmail"})
        for (int i = 0; i < 10; ++i) fs::create_directories(data / sub / ("mail" + std::to_string(i)));
    for (const char* sub : {"fbbdos/yapp", "log", "oldmail", "sat", "wp", "docs", "mail/mail.in"})
        fs::create_directories(data / sub);
    std::string d = data.string();
    write_file(conf / "fbb.conf", "version = FBB7.0.11\n"
                                  "callsign = N0BBS.#CIL.IL.USA.NOAM\n"
                                  "ssid = 0\n"
                                  "qraloc = EN59AT\n"
                                  "city = Springfield\n"
                                  "name = Test\n"
                                  "sysop = " + std::string(sysop) + "\n"
                                  "config = " + conf.string() + "\n"
                                  "data = " + d + "\n"
                                  "messages = " + d + "/mail\n"
                                  "compressed = " + d + "/binmail\n"
                                  "fbbdos = *,*," + d + "/fbbdos,*,*,*,*,*\n"
                                  "yapp = " + d + "/fbbdos/yapp\n"
                                  "docs = " + d + "/docs\n"
                                  "import = " + d + "/mail/mail.in\n"
                                  "logs = OK\n"
                                  "test = NO\n"
                                  "askinfo = NO\n"
                                  "localtime = 0\n"
                                  "zipcode = 62701\n");
    trust_loopback(options.trust_loopback);
    write_file(conf / "forward.sys", "");
    write_file(conf / "bbs.sys", "");
    write_file(conf / "protect.sys", "");
    // The daemon asks "Creating file X (Y/N) ?" for every data file it misses.
    write_file(folder() / "answers", std::string(4096, 'Y'));
}

void ThrowawayBbs::trust_loopback(bool trusted) const {
    std::string passwd = read_file(fs::path(stock_config) / "passwd.sys");
    if (trusted) passwd += "127.0.0.1 +\n";
    write_file(folder() / "conf" / "passwd.sys", passwd);
}

bool ThrowawayBbs::start() {
    std::string conf = (folder() / "conf" / "fbb.conf").string();
    std::string answers = (folder() / "answers").string();
    std::string log = (folder() / "xfbbd.log").string();
    std::string cwd = folder().string();
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setpgid(0, 0);
        // A test that dies takes its BBS with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        int in = ::open(answers.c_str(), O_RDONLY);
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0 || ::chdir(cwd.c_str()) < 0) ::_exit(1);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::setenv("FBBCONF", conf.c_str(), 1);
        ::execl(daemon, daemon, "-v", "-n", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        // Another test's BBS may have taken the same port: only our own daemon's listener will do.
        if (std::string inode = listening_inode(port_); !inode.empty()) return group_holds(pid_, inode);
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

void ThrowawayBbs::stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    auto deadline = Clock::now() + 3s;
    bool reaped = false;
    while (!reaped && Clock::now() < deadline) {
        pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
        reaped = r == pid_ || (r < 0 && errno == ECHILD);
        if (!reaped) std::this_thread::sleep_for(20ms);
    }
    // Whatever is left of the group (the daemon, or anything it started) goes now.
    ::kill(-pid_, SIGKILL);
    if (!reaped)
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
}

ThrowawayBbs::~ThrowawayBbs() {
    stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::string ThrowawayBbs::daemon_log() const { return read_file(folder() / "xfbbd.log"); }

std::string ThrowawayBbs::talk(const std::string& call, const std::vector<std::string>& commands) const {
    auto link = send::open_telnet("127.0.0.1", port_, 5s);
    std::string all;
    receive_until(*link, all, [](const std::string& s) { return s.find("Callsign : ") != std::string::npos; });
    command(*link, all, call);
    for (const auto& line : commands) command(*link, all, line);
    link->send("B\r", 10s);
    try {
        receive_until(*link, all, [](const std::string&) { return false; }, 60s);
    } catch (const send::LinkError&) {
        // The BBS hung up after "B", as it should.
    }
    return all;
}

std::vector<StoredMessage> ThrowawayBbs::messages(const std::string& call) const {
    // "101    T$L     62 62701 @NTSIL  N0CALL 1223/2229 SPRINGFIELD IL 217-555-0100"; a six-letter "To" meets
    // its "@": "111    T$L      6 K1A0B1@NTSON  N0CALL 1223/2252 OTTAWA ON 613-555-0100".
    static const std::regex list_line(R"(^(\d+) +\S+ +\d+ +([^ @]+) *@(\S*) +(\S+) +\S+ (.*)$)");
    static const std::regex bid_line(R"(^BID \(MID\)   : (\S*))");
    static const std::regex subject_line(R"(^Subject     : (.*)$)");
    std::vector<StoredMessage> found;
    // "L" lists only what is new since this call last listed: "LL n" lists the last n, whatever was listed.
    std::istringstream list(talk(call, {"LL 9999"}));
    for (std::string line; std::getline(list, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A page's first line follows the page prompt of the one before.
        static const std::string page = "R/V # = Read message # ->";
        if (std::size_t at = line.find(page); at != std::string::npos)
            line = line.substr(std::min(line.find_first_not_of(" \r", at + page.size()), line.size()));
        std::smatch m;
        if (!std::regex_match(line, m, list_line)) continue;
        StoredMessage message;
        message.number = std::stoi(m[1]);
        message.to = m[2];
        message.route = m[3];
        message.from = m[4];
        found.push_back(message);
    }
    std::vector<std::string> reads;
    for (const auto& message : found) reads.push_back("R " + std::to_string(message.number));
    if (found.empty()) return found;
    std::istringstream read(talk(call, reads));
    // A header: "From", "To", "Type/Status", "Date/Time", "BID (MID)", "Message #", "Subject".
    std::size_t current = found.size();
    std::string bid;
    for (std::string line; std::getline(read, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::smatch m;
        if (std::regex_search(line, m, bid_line)) {
            bid = m[1];
        } else if (line.rfind("Message #   : ", 0) == 0) {
            int number = std::stoi(line.substr(14));
            for (current = 0; current < found.size() && found[current].number != number; ++current) {}
            if (current < found.size()) found[current].bid = bid;
        } else if (std::regex_search(line, m, subject_line) && current < found.size()) {
            found[current].title = m[1];
        }
    }
    for (auto& message : found) {
        char name[32];
        std::snprintf(name, sizeof name, "m_%06d.mes", message.number);
        message.text = read_file(folder() / "data" / "mail" / ("mail" + std::to_string(message.number % 10)) / name);
    }
    return found;
}

} // namespace velmora::testing
