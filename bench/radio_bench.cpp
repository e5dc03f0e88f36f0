// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark of velmora-send over the radio against the same messages by
// telnet, in one run: two real Direwolf modems joined by simulated audio at
// 1200 bit/s and a throwaway F6FBB behind a bridge (the test rig of
// tests/radio), then a second throwaway F6FBB over loopback telnet through a
// counting relay. Per message: the wall time from its progress line's start to
// its end, the dialogue's bytes up and down, the data frames each way (radio),
// the turnarounds (each time the BBS answered what we had sent) and how long
// they took, and how much of the bytes down are the BBS's prompts and notices
// rather than its confirmation. No figure here is a test.
//
//   build/tests/radio/radio_bench [MESSAGES]   (1 to 3, default 3)
#include "radio_rig.hpp"

#include "send/throwaway_bbs.hpp"
#include "support/temp_folder.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmora::testing::fixture;
using velmora::testing::RadioRig;
using velmora::testing::TempFolder;
using velmora::testing::ThrowawayBbs;

namespace {

/// A piece of the dialogue as it passed: up (to the BBS) or down, its bytes, when.
struct Piece {
    bool up;
    std::string bytes;
    Clock::time_point at;
};

/// A loopback TCP relay to the telnet BBS that keeps every piece it passes.
class CountingRelay {
public:
    explicit CountingRelay(std::uint16_t bbs_port) : bbs_port_(bbs_port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~CountingRelay() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    std::vector<Piece> pieces() {
        std::lock_guard lock(mutex_);
        return pieces_;
    }

private:
    void run() {
        pollfd wait{listener_, POLLIN, 0};
        while (!stop_ && ::poll(&wait, 1, 200) <= 0) {}
        if (stop_) return;
        int sender = ::accept(listener_, nullptr, nullptr);
        int bbs = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(bbs_port_);
        if (::connect(bbs, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        char buffer[4096];
        while (!stop_) {
            pollfd p[2] = {{sender, POLLIN, 0}, {bbs, POLLIN, 0}};
            if (::poll(p, 2, 200) <= 0) continue;
            bool closed = false;
            for (int side = 0; side < 2 && !closed; ++side) {
                if (!p[side].revents) continue;
                ssize_t n = ::read(p[side].fd, buffer, sizeof buffer);
                if (n <= 0 || ::write(p[1 - side].fd, buffer, static_cast<std::size_t>(n)) != n) {
                    closed = true;
                    break;
                }
                std::lock_guard lock(mutex_);
                pieces_.push_back({side == 0, std::string(buffer, static_cast<std::size_t>(n)), Clock::now()});
            }
            if (closed) break;
        }
        ::close(sender);
        ::close(bbs);
    }

    std::uint16_t bbs_port_, port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Piece> pieces_;
};

/// One message's progress line: when its start showed and when its end did.
struct Span {
    Clock::time_point start, end;
};

struct Run {
    Clock::time_point begun;
    std::vector<Span> spans;
    std::string out;
    int status = -1;
};

/// velmora-send in `folder` with `arguments`, its standard output read as it comes, each progress line timed.
Run run_sender(const TempFolder& folder, const std::vector<std::string>& arguments) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    Run run;
    run.begun = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.path().c_str()) != 0) ::_exit(120);
        ::dup2(fds[1], 1);
        int none = ::open("/dev/null", O_RDWR);
        ::dup2(none, 0);
        ::dup2(none, 2);
        std::vector<char*> argv{const_cast<char*>(VELMORA_SEND_BINARY)};
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(VELMORA_SEND_BINARY, argv.data());
        ::_exit(121);
    }
    ::close(fds[1]);
    char buffer[1024];
    bool in_line = false;
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        auto now = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
            run.out += buffer[i];
            // "2/3 NR ... ... " starts a message's line, flushed before it is sent; its line end ends it.
            std::size_t line_start = run.out.rfind('\n', run.out.size() - 2);
            line_start = line_start == std::string::npos ? 0 : line_start + 1;
            std::string_view line = std::string_view(run.out).substr(line_start);
            if (!in_line && line.find(" ... ") != std::string_view::npos && line.find('/') < line.find(' ')) {
                run.spans.push_back({now, now});
                in_line = true;
            }
            if (in_line && buffer[i] == '\n') {
                run.spans.back().end = now;
                in_line = false;
            }
        }
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

/// Bytes down that are the BBS's prompts and notices: every line but the confirmation.
std::size_t prompt_bytes(const std::string& down) {
    std::size_t bytes = 0;
    std::istringstream lines(down);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Bid:") == std::string::npos) bytes += line.size() + 1;
    return std::min(bytes, down.size());
}

struct Figures {
    double wall = 0;
    std::size_t up = 0, down = 0, frames_up = 0, frames_down = 0, turnarounds = 0, prompts = 0;
    std::vector<double> turnaround_seconds;
};

Figures figures_of(const std::vector<Piece>& pieces, const Span& span, bool frames) {
    Figures f;
    f.wall = std::chrono::duration<double>(span.end - span.start).count();
    std::string down;
    bool last_up = false;
    Clock::time_point last_up_at{};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        if (p.at < span.start || p.at > span.end) continue;
        (p.up ? f.up : f.down) += p.bytes.size();
        if (frames) ++(p.up ? f.frames_up : f.frames_down);
        if (!p.up) down += p.bytes;
        if (!p.up && last_up) {
            ++f.turnarounds;
            f.turnaround_seconds.push_back(std::chrono::duration<double>(p.at - last_up_at).count());
        }
        if (p.up) last_up_at = p.at;
        last_up = p.up;
    }
    f.prompts = prompt_bytes(down);
    return f;
}

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", s);
    return text;
}

std::string median(std::vector<double> v) {
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    return seconds(v[v.size() / 2]);
}

std::string long_message() {
    std::string text;
    for (int line = 1; line <= 25; ++line) text += "LINE " + std::to_string(line) + " OF THE LONG TEXT\r\n";
    return "ST 62702 @ NTSIL\r\nDECATUR IL 217-555-0101\r\n\r\nNR 13 R HXG N0CALL 125 ANYTOWN IL FEB 07\r\n\r\n"
           "JANE ROE\r\n42 ELM ST\r\nDECATUR IL 62521\r\n217-555-0101 BT\r\n\r\n" +
           text + "BT JOHN AR\r\n\r\n/EX\r\n";
}

} // namespace

int main(int argc, char** argv) {
    if (auto why = ThrowawayBbs::why_not()) {
        std::cerr << "radio_bench: " << *why << "\n";
        return 1;
    }
    if (auto why = RadioRig::why_not()) {
        std::cerr << "radio_bench: " << *why << "\n";
        return 1;
    }
    std::size_t count = argc > 1 ? std::clamp<std::size_t>(std::stoul(argv[1]), 1, 3) : 3;
    const std::string all[] = {fixture("dialogue/emergency.out"), fixture("dialogue/canadian_code.out"),
                               long_message()};
    std::string traffic;
    for (std::size_t i = 0; i < count; ++i) traffic += all[i];

    struct Row {
        std::string name;
        Run run;
        std::vector<Figures> messages;
    };
    std::vector<Row> rows;
    {
        ThrowawayBbs bbs;
        RadioRig rig({.bbs_port = bbs.port()});
        TempFolder station;
        station.write("traffic.out", traffic);
        Run run = run_sender(station, {"--call", "N0CALL", rig.bbs_address()});
        std::vector<Piece> pieces;
        for (const auto& r : rig.recorded())
            if (r.frame.kind == 'D') pieces.push_back({r.from == RadioRig::From::sender, r.frame.data, r.at});
        Row row{"radio", run, {}};
        for (const Span& span : run.spans) row.messages.push_back(figures_of(pieces, span, true));
        rows.push_back(std::move(row));
    }
    {
        ThrowawayBbs bbs;
        CountingRelay relay(bbs.port());
        TempFolder station;
        station.write("traffic.out", traffic);
        Run run = run_sender(station, {"--call", "N0CALL", "127.0.0.1:" + std::to_string(relay.port())});
        std::vector<Piece> pieces = relay.pieces();
        Row row{"telnet", run, {}};
        for (const Span& span : run.spans) row.messages.push_back(figures_of(pieces, span, false));
        rows.push_back(std::move(row));
    }

    std::cout << "| link | message | wall s | bytes up | bytes down | frames up/down | turnarounds | turnaround median s"
                 " | prompts and notices of bytes down |\n|---|---|---|---|---|---|---|---|---|\n";
    for (const Row& row : rows) {
        if (row.run.status != 0) std::cout << "(" << row.name << ": exit status " << row.run.status << ")\n";
        for (std::size_t i = 0; i < row.messages.size(); ++i) {
            const Figures& f = row.messages[i];
            std::cout << "| " << row.name << " | " << i + 1 << " | " << seconds(f.wall) << " | " << f.up << " | "
                      << f.down << " | "
                      << (row.name == "radio" ? std::to_string(f.frames_up) + "/" + std::to_string(f.frames_down) : "-")
                      << " | " << f.turnarounds << " | " << median(f.turnaround_seconds) << " | " << f.prompts << " ("
                      << (f.down ? f.prompts * 100 / f.down : 0) << " %) |\n";
        }
        if (!row.run.spans.empty())
            std::cout << "| " << row.name << " | login | "
                      << seconds(std::chrono::duration<double>(row.run.spans.front().start - row.run.begun).count())
                      << " | | | | | | |\n";
    }

    return 0;
}
