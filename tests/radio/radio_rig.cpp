// SPDX-License-Identifier: GPL-3.0-or-later
// The radio rig: two Direwolf modems (three with the digipeater), each in its own folder with its own HOME
// (for the .asoundrc that sends its transmit audio into a FIFO), the channel
// that plays each side's audio to the other's UDP audio input at the real
// sample rate, the bridge on modem B, and the recorder in front of modem A.
// Direwolf writes a whole transmission into its FIFO at key-up; the channel
// reads it at once and plays it out over its real length, so a transmission is
// what arrives while nothing of the side's audio is still to be played.
#include "radio_rig.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>

namespace velmora::testing {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace agw = send::agw;

constexpr const char* direwolf = "/usr/bin/direwolf";
constexpr int sample_rate = 44100;
// At 44100 samples a second this is 441 samples, or 882 bytes of 16-bit audio in each datagram.
constexpr std::size_t samples_per_tick = sample_rate / 100; // 10 ms
constexpr int tx_delay = 20;                                // 10 ms units: 200 ms of flags before a frame
// The stretch cut out of a frame: well inside the first frame of a transmission that carries data.
constexpr std::size_t cut_from = sample_rate * 45 / 100, cut_to = sample_rate * 55 / 100;

// Plain integer milliseconds, so that the end of a fade can be kept as one atomic number that the
// channel thread compares with the present time.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

/// A port free now, as a rule still free when the modem takes it; from the range Direwolf accepts (it puts a
/// port above 49151 back to its default 8000, which modems of other tests would share).
std::uint16_t free_port(int type) {
    // One generator for the whole process, seeded once, so successive calls draw different ports
    // and parallel test processes are unlikely to draw the same ones.
    static std::mt19937 random(std::random_device{}());
    for (;;) {
        auto port = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(20000, 49151)(random));
        int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("no socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        // Binding on every interface is the test: it fails when the port is taken on any of them.
        // The socket is closed straight away, since the modem must bind the port itself.
        bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free) return port;
    }
}

// Returns a connected descriptor that the caller must close, or -1; a failed connect leaves
// nothing open.
int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a peer that has gone into a false result instead of a SIGPIPE that
        // would end the test program. A short send is carried on from where it stopped.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Takes the descriptor by reference and leaves -1 behind, so a second call on the same variable
// does nothing.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

// One modem with its process, its ports and the audio it has on the air. It has no destructor of
// its own: shut_down ends the process and closes the FIFO. Once the threads run, the transmission
// fields below belong to the channel thread alone.
struct RadioRig::Station {
    std::string name;
    std::string call;
    std::filesystem::path folder;
    std::uint16_t audio_port = 0;
    std::uint16_t agw_port = 0;
    int fifo = -1; // the read end of the modem's transmit audio
    pid_t pid = -1;

    // Samples are added in bulk when the modem keys up and taken off 441 per tick, so a non-empty
    // queue means that the station is transmitting.
    std::deque<std::int16_t> air; // its transmission, yet to be played
    bool transmitting = false;
    bool dropping = false;
    bool cutting = false;
    std::size_t position = 0; // samples into the transmission
    // Bytes read from the FIFO but not yet made into samples. A read may end between the two bytes
    // of a sample; the single byte left waits here for the next read.
    std::string odd_byte;
};

// Gives the reason the rig cannot run here, or nothing when it can; a test can ask before it
// builds a rig.
std::optional<std::string> RadioRig::why_not() {
    if (::access(direwolf, X_OK) != 0) return std::string("no ") + direwolf + " here (Debian package direwolf)";
    return std::nullopt;
}

// Everything the threads use is made before they start: the folder, the stop pipe, the modems and
// the listener. stations_ is not changed again until shut_down has joined the threads, which is
// why they read it without the mutex.
RadioRig::RadioRig(Options options) : options_(std::move(options)) {
    char pattern[] = "/tmp/velmora-radio-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make the rig's folder");
    folder_ = pattern;
    if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot make a pipe");
    // The destructor does not run for an object whose constructor throws, so modems already
    // started and the folder must be cleaned up here before the exception goes on.
    try {
        start_modems();
        recorder_listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port is left at 0, so the kernel picks a free one, and getsockname reads back which.
        // Unlike a modem's port, it stays bound from here on and nobody can take it in between.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(recorder_listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(recorder_listener_, 4) != 0 ||
            ::getsockname(recorder_listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen for the sender");
        recorder_port_ = ntohs(address.sin_port);
        channel_ = std::thread([this] { run_channel(); });
        bridge_ = std::thread([this] { run_bridge(); });
        recorder_ = std::thread([this] { run_recorder(); });
    } catch (...) {
        shut_down();
        throw;
    }
}

RadioRig::~RadioRig() { shut_down(); }

// Also called on a half-built rig, so each step checks whether its thing exists. Threads go first,
// because they use the stations' descriptors and queues; then the modems, and last the folder that
// holds their files.
void RadioRig::shut_down() {
    // The channel thread looks only at this flag, on each tick. The bridge and the recorder may be
    // sleeping in poll, so they are woken by the byte below; neither reads it, and the pipe stays
    // readable for both.
    stopping_ = true;
    if (stop_pipe_[1] >= 0) {
        char byte = 1;
        (void)!::write(stop_pipe_[1], &byte, 1);
    }
    for (std::thread* t : {&channel_, &bridge_, &recorder_})
        if (t->joinable()) t->join();
    for (auto& station : stations_) {
        if (station->pid > 0) {
            ::kill(-station->pid, SIGTERM);
            int status = 0;
            auto deadline = Clock::now() + 3s;
            // When the modem ends in time, this call reaps it and returns its pid, which ends the
            // loop. The check after the loop then gets -1, not 0, so the SIGKILL goes only to a
            // modem still running after three seconds.
            while (::waitpid(station->pid, &status, WNOHANG) == 0 && Clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            if (::waitpid(station->pid, &status, WNOHANG) == 0) {
                ::kill(-station->pid, SIGKILL);
                ::waitpid(station->pid, &status, 0);
            }
            station->pid = -1;
        }
        close_fd(station->fifo);
    }
    stations_.clear();
    close_fd(recorder_listener_);
    close_fd(stop_pipe_[0]);
    close_fd(stop_pipe_[1]);
    std::error_code ignored;
    // The error code form does not throw for a file that cannot be removed, which matters because
    // this runs in the destructor.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
}

// Names the recorder's port rather than modem A's own, so that what the sender and its modem
// exchange passes through run_recorder.
std::string RadioRig::bbs_address() const {
    return "agw::" + std::to_string(recorder_port_) + "/" + options_.bbs_call;
}

// Takes mutex_ itself, so code already holding it must not call this; the trigger loop in
// run_bridge adds to notes_ directly for that reason.
void RadioRig::note(const std::string& text) {
    char at[32];
    std::snprintf(at, sizeof at, "%8.3f ", std::chrono::duration<double>(Clock::now() - started_).count());
    std::lock_guard lock(mutex_);
    notes_ += at + text + "\n";
}

// Folders, FIFOs and audio settings are made once; ports, configuration and processes are made
// anew on each attempt. It returns only when every modem has accepted a connection on its AGW
// port.
void RadioRig::start_modems() {
    std::vector<const char*> names{"a", "b"};
    if (options_.digipeater) names.push_back("d");
    for (const char* name : names) {
        auto station = std::make_unique<Station>();
        station->name = name;
        // Modem B's own call is not the BBS's: the bridge registers that one.
        station->call = station->name == "a" ? "N0MDA" : station->name == "b" ? "N0MDB" : digipeater_call;
        station->folder = folder_ / name;
        std::filesystem::create_directory(station->folder);
        const std::filesystem::path fifo = station->folder / "tx.fifo";
        if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + fifo.string());
        // Opened for reading first, without waiting, so that the modem's open for writing does not wait.
        station->fifo = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        std::ofstream(station->folder / ".asoundrc")
            << "pcm.rigtx { type file slave.pcm \"null\" file \"" << fifo.string()
            << "\" format \"raw\" truncate true }\n";
        stations_.push_back(std::move(station));
    }
    // The first index is the receiver and the second the transmitter, in the order a, b, d. No
    // station hears itself; without the direct path A and B lose each other but both still hear D.
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t t = 0; t < 3; ++t) hears_[r][t] = r != t;
    if (!options_.direct_path) hears_[0][1] = hears_[1][0] = false;
    // Three attempts at most, numbered 0 to 2; the last failure throws with the modems' logs in
    // the message, before the constructor's cleanup removes them.
    for (int attempt = 0;; ++attempt) {
        for (auto& station : stations_) {
            station->audio_port = free_port(SOCK_DGRAM);
            station->agw_port = free_port(SOCK_STREAM);
            std::ofstream(station->folder / "direwolf.conf")
                << "ADEVICE udp:" << station->audio_port << " rigtx\n"
                << "ARATE " << sample_rate << "\nACHANNELS 1\nCHANNEL 0\nMYCALL " << station->call << "\n"
                << "MODEM 1200\nTXDELAY " << tx_delay << "\nTXTAIL 5\nPERSIST 63\nSLOTTIME 10\nDWAIT 0\n"
                << "PACLEN " << options_.packet_length << "\nMAXFRAME " << options_.max_frames << "\n"
                << "FRACK " << options_.frack_seconds << "\nRETRY " << options_.retries << "\n"
                << "AGWPORT " << station->agw_port << "\nKISSPORT 0\n";
            // The digipeater repeats a frame only when its call is the next unused one of the path. CDIGIPEAT, since
            // DIGIPEAT repeats only the UI frames of APRS, never a connection's.
            // A and B cannot hear each other: B's XID reply, sent while A sends its first data, collides with it at
            // D, on every retry again. So A connects as AX.25 2.0 does, without the XID exchange.
            if (options_.digipeater && station->name == "a")
                std::ofstream(station->folder / "direwolf.conf", std::ios::app) << "V20 " << options_.bbs_call << "\n";
            if (station->call == digipeater_call)
                std::ofstream(station->folder / "direwolf.conf", std::ios::app)
                    << "CDIGIPEAT 0 0 ^" << digipeater_call << "$\n"
                    // A repeat goes out as soon as the channel is clear, before A or B (who cannot hear each
                    // other, so wait on it) take their turn.
                    << "PERSIST 255\n";
            station->pid = ::fork();
            if (station->pid == 0) {
                ::setpgid(0, 0);
                // A test that dies (a crash, ctest's timeout) takes its modems with it.
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::setenv("HOME", station->folder.c_str(), 1);
                // Opened for appending, so that the output of a failed attempt is still there when
                // the next one starts.
                int log = ::open((station->folder / "direwolf.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
                int none = ::open("/dev/null", O_RDONLY);
                ::dup2(none, 0);
                ::dup2(log, 1);
                ::dup2(log, 2);
                const std::string conf = (station->folder / "direwolf.conf").string();
                ::execl(direwolf, direwolf, "-c", conf.c_str(), "-r", "44100", "-t", "0", static_cast<char*>(nullptr));
                ::_exit(127);
            }
        }
        // Up when its AGW port answers; a port someone took meanwhile means another try with new ports.
        bool up = true;
        for (auto& station : stations_) {
            auto deadline = Clock::now() + 15s;
            int fd = -1;
            // Connecting is tried every 50 ms for up to 15 seconds, since a modem needs time to
            // open its port. The connection serves only as a sign of life and is closed again.
            while ((fd = connect_loopback(station->agw_port)) < 0 && Clock::now() < deadline) {
                // A modem that has exited will never answer, so the wait ends early. This call has
                // reaped it; the pid is set to -1 so that the cleanup below does not signal or
                // wait for it again.
                if (::waitpid(station->pid, nullptr, WNOHANG) == station->pid) {
                    station->pid = -1;
                    break;
                }
                std::this_thread::sleep_for(50ms);
            }
            if (fd < 0) up = false;
            else ::close(fd);
        }
        if (up) return;
        // One modem failing takes all of them down, because the next attempt gives every station
        // new ports and rewrites every configuration.
        for (auto& station : stations_) {
            if (station->pid > 0) {
                ::kill(-station->pid, SIGKILL);
                ::waitpid(station->pid, nullptr, 0);
            }
            station->pid = -1;
        }
        if (attempt == 2) throw std::runtime_error("the modems did not come up:\n" + log());
    }
}

// Each trigger fires once, when `text` has passed through the bridge from that side, even if it
// was split over several frames. The impairment runs on the bridge thread with mutex_ released, so
// it may call fade or when_said.
void RadioRig::when_said(Side who, std::string text, std::function<void()> impairment) {
    std::lock_guard lock(mutex_);
    triggers_.push_back({who, std::move(text), std::move(impairment)});
}

// Only arms a flag. The channel thread takes it at the first sample of that side's next
// transmission; one already on the air goes on unharmed.
void RadioRig::drop_next_transmission(Side side) { drop_next_[side == Side::sender ? 0 : 1] = true; }

// Arms a flag that stays set until a transmission has been long enough to have the whole stretch
// cut out, so a short acknowledgement does not use it up.
void RadioRig::cut_next_frame(Side side) { cut_next_[side == Side::sender ? 0 : 1] = true; }

// Silences every receiver from now on, whoever is transmitting. A later call replaces the end of
// the fade, so it can shorten one under way as well as lengthen it.
void RadioRig::fade(std::chrono::milliseconds length) {
    fade_until_ = now_ms() + length.count();
    ++fades_done_;
    note("fade for " + std::to_string(length.count()) + " ms");
}

void RadioRig::wait_for_fade_end() const {
    while (now_ms() < fade_until_.load()) std::this_thread::sleep_for(50ms);
}

// Returns a copy made under the lock, because the recorder thread may be adding frames meanwhile.
std::vector<RadioRig::Recorded> RadioRig::recorded() const {
    std::lock_guard lock(mutex_);
    return recorded_;
}

std::string RadioRig::modem_output(Side side) const {
    return read_file(stations_[side == Side::sender ? 0 : 1]->folder / "direwolf.log");
}

// The lock covers the notes only; the modems' logs are files written by other processes and are
// read as they stand.
std::string RadioRig::log() const {
    std::string out;
    {
        std::lock_guard lock(mutex_);
        out = "rig: " + notes_;
    }
    for (const auto& station : stations_) {
        std::string text = read_file(station->folder / "direwolf.log");
        // Keeps the last 12000 bytes, the part nearest to a failure, and marks the cut with dots.
        if (text.size() > 12000) text = "..." + text.substr(text.size() - 12000);
        out += "--- modem " + station->name + " (" + station->call + ")\n" + text;
    }
    return out;
}

// Each 10 ms tick has three steps in a fixed order: take in what the modems wrote, send every
// station its mix, then drop the samples just played. The mix must see all queues before any is
// shortened, or stations would hear different moments.
void RadioRig::run_channel() {
    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    auto next_tick = Clock::now();
    std::vector<char> buffer(65536);
    while (!stopping_) {
        // What each modem keyed up since the last tick.
        for (std::size_t i = 0; i < stations_.size(); ++i) {
            Station& s = *stations_[i];
            // Bounds what one station can hand over in a tick to about 8 MiB, so that a modem that
            // keeps writing cannot hold up the others. The FIFO does not block: a read of nothing
            // or an error ends the loop.
            for (std::size_t taken = 0; taken < (8u << 20);) {
                ssize_t n = ::read(s.fifo, buffer.data(), buffer.size());
                if (n <= 0) break;
                taken += static_cast<std::size_t>(n);
                s.odd_byte.append(buffer.data(), static_cast<std::size_t>(n));
                // Rounds down to whole 16-bit samples: of 5 bytes, 4 are used now and 1 is kept.
                std::size_t whole = s.odd_byte.size() & ~std::size_t(1);
                for (std::size_t at = 0; at < whole; at += 2) {
                    // The first sample after the queue has run dry begins a new transmission, and
                    // whether it is dropped or cut is decided here, once for its whole length.
                    if (!s.transmitting) {
                        s.transmitting = true;
                        s.position = 0;
                        // Reads and clears the flag in one step, so one request drops exactly one
                        // transmission.
                        s.dropping = drop_next_[i].exchange(false);
                        if (s.dropping) {
                            ++drops_done_;
                            note("dropped a transmission of modem " + s.name);
                        }
                        // Only read, not cleared: the flag is cleared further down, once the last
                        // sample of the stretch has been silenced.
                        s.cutting = cut_next_[i].load();
                    }
                    auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(s.odd_byte[at]) |
                                                            (static_cast<unsigned char>(s.odd_byte[at + 1]) << 8));
                    // Silenced samples still go into the queue. The transmission keeps its length
                    // on the air, and its sender stays deaf for that time, but the others receive
                    // nothing of it.
                    if (s.dropping) sample = 0;
                    // The stretch runs from sample 19845 up to 24255, which is 0.45 to 0.55
                    // seconds into the transmission; 4410 samples become silence.
                    if (s.cutting && s.position >= cut_from && s.position < cut_to) {
                        sample = 0;
                        if (s.position + 1 == cut_to) {
                            s.cutting = false;
                            cut_next_[i] = false;
                            ++cuts_done_;
                            note("cut a frame of modem " + s.name);
                        }
                    }
                    // A quarter of the level leaves room for mixing: a sample of -32768 becomes
                    // -8192, and two stations heard at once add up to -16384 at worst.
                    s.air.push_back(static_cast<std::int16_t>(sample / 4));
                    ++s.position;
                }
                s.odd_byte.erase(0, whole);
            }
        }
        // Half duplex: a station hears the others it can hear only while it does not transmit itself, their sum
        // when several transmit at once, and nothing in a fade.
        const bool fading = now_ms() < fade_until_.load();
        const std::size_t count = stations_.size();
        for (std::size_t r = 0; r < count; ++r) {
            // Starts as silence and is sent on every tick whatever happens, so that each modem
            // gets a steady stream at the real rate, also while it transmits or a fade lasts.
            std::string datagram(samples_per_tick * 2, '\0');
            if (!fading && stations_[r]->air.empty())
                for (std::size_t k = 0; k < samples_per_tick; ++k) {
                    // Summed as int and clamped before it goes back to 16 bits, so a loud sum
                    // would flatten instead of wrapping round to the other sign.
                    int sum = 0;
                    for (std::size_t t = 0; t < count; ++t)
                        if (hears_[r][t] && k < stations_[t]->air.size()) sum += stations_[t]->air[k];
                    auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(sum, -32768, 32767)));
                    datagram[2 * k] = static_cast<char>(value & 0xFF);
                    datagram[2 * k + 1] = static_cast<char>(value >> 8);
                }
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(stations_[r]->audio_port);
            ::sendto(udp, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        for (auto& station : stations_) {
            Station& s = *station;
            s.air.erase(s.air.begin(), s.air.begin() + static_cast<std::ptrdiff_t>(std::min(samples_per_tick, s.air.size())));
            // The transmission ends on the tick that empties the queue. An unfinished cut is
            // dropped here for this transmission, but cut_next_ is still set and the next one
            // tries again.
            if (s.air.empty() && s.transmitting) {
                s.transmitting = false;
                s.dropping = false;
                s.cutting = false;
            }
        }
        // The next tick is reckoned from the last one, not from the present, so the time spent in
        // the loop does not add up to a slower sample rate.
        next_tick += 10ms;
        if (Clock::now() > next_tick + 200ms) next_tick = Clock::now(); // fell far behind: no burst to catch up
        std::this_thread::sleep_until(next_tick);
    }
    ::close(udp);
}

namespace {

/// Telnet from the BBS: commands dropped, options refused (the refusals in `replies`).
class TelnetDecoder {
public:
    // Works byte by byte and keeps its state between calls, so a command split over two reads is
    // still taken out whole. State 0 is plain data, 1 follows a 255, 2 awaits the option byte, 3
    // is inside a subnegotiation and 4 follows a 255 in there.
    std::string decode(std::string_view raw, std::string& replies) {
        std::string data;
        for (char ch : raw) {
            auto c = static_cast<unsigned char>(ch);
            switch (state_) {
            case 0:
                if (c == 255) state_ = 1;
                else data += ch;
                break;
            case 1:
                // A doubled 255 stands for one data byte 255; 251 to 254 are followed by an
                // option; 250 opens a subnegotiation; any other command is a single byte and is
                // dropped.
                if (c == 255) data += ch, state_ = 0;
                else if (c >= 251 && c <= 254) verb_ = c, state_ = 2;
                else if (c == 250) state_ = 3;
                else state_ = 0;
                break;
            case 2:
                // DO (253) is answered with WONT (252) and WILL (251) with DONT (254): 255 253 1
                // gives 255 252 1. WONT and DONT get no answer, as they already say what a refusal
                // would.
                if (verb_ == 253) replies += {char(255), char(252), ch};
                else if (verb_ == 251) replies += {char(255), char(254), ch};
                state_ = 0;
                break;
            case 3:
                if (c == 255) state_ = 4;
                break;
            case 4:
                // Only 255 240 closes the subnegotiation; after any other pair the decoder is
                // still inside it.
                state_ = c == 240 ? 0 : 3;
                break;
            }
        }
        return data;
    }

private:
    int state_ = 0;
    unsigned char verb_ = 0;
};

} // namespace

// Plays the BBS's side of the radio link: it registers the BBS's call at modem B, opens a telnet
// session for each caller and carries data both ways, checking the triggers on the way. It serves
// one caller at a time.
void RadioRig::run_bridge() {
    const Station& modem = *stations_[1];
    int agw_fd = connect_loopback(modem.agw_port);
    if (agw_fd < 0) {
        note("bridge: no modem B");
        return;
    }
    auto put = [&](const agw::Frame& frame) { write_all(agw_fd, agw::encode(frame)); };
    put({0, 'X', 0, options_.bbs_call, {}, {}});
    agw::FrameReader reader;
    int telnet = -1;
    TelnetDecoder decoder;
    // `remote` is the caller that answers are addressed to. The tails hold the latest text of each
    // side, so that a trigger is found across frame borders.
    std::string remote, tails[2];
    // Adds what a side said to its tail, takes out the triggers now met and runs them before the
    // caller passes the data on.
    auto fire = [&](Side who, std::string_view said) {
        std::string& tail = tails[who == Side::sender ? 0 : 1];
        tail += said;
        // Keeps the last 4096 bytes, which bounds the memory and also the length of a trigger text
        // that can still match.
        if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mutex_);
            for (auto t = triggers_.begin(); t != triggers_.end();)
                if (t->who == who && tail.find(t->text) != std::string::npos) {
                    notes_ += std::to_string(std::chrono::duration<double>(Clock::now() - started_).count()) +
                              " said: " + t->text + "\n";
                    due.push_back(std::move(t->impairment));
                    // Taken off the list at once, since the text stays in the tail and would fire
                    // the trigger again on the next data.
                    t = triggers_.erase(t);
                } else {
                    ++t;
                }
        }
        // Run after the lock is released, because an impairment such as fade writes a note and so
        // takes mutex_ itself.
        for (auto& impairment : due) impairment();
    };
    // Forgets both tails with the session, so that words from an earlier connection cannot
    // complete a trigger in the next one.
    auto end_telnet = [&] {
        close_fd(telnet);
        tails[0].clear();
        tails[1].clear();
    };
    char buffer[4096];
    while (!stopping_) {
        pollfd p[3] = {{stop_pipe_[0], POLLIN, 0}, {agw_fd, POLLIN, 0}, {telnet, POLLIN, 0}};
        // Without a BBS session the third entry is left out of the poll. The timeout of one second
        // makes the loop look at stopping_ even if nothing arrives.
        if (::poll(p, telnet >= 0 ? 3 : 2, 1000) <= 0) continue;
        if (p[0].revents) break;
        if (p[1].revents) {
            ssize_t n = ::read(agw_fd, buffer, sizeof buffer);
            if (n <= 0) {
                note("bridge: modem B closed");
                break;
            }
            reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            // One read may hold several frames or part of one; the reader keeps the remainder for
            // the next feed.
            while (std::optional<agw::Frame> frame = reader.next()) {
                if (frame->kind == 'C') {
                    // A new connection, or the same caller again after its link broke: a fresh BBS session.
                    end_telnet();
                    telnet = connect_loopback(options_.bbs_port);
                    remote = frame->from;
                    ++bridged_;
                    note("bridge: " + remote + " connected");
                } else if (frame->kind == 'D' && telnet >= 0) {
                    // Fired before the BBS gets the text, so the impairment is in force by the
                    // time its answer goes on the air.
                    fire(Side::sender, frame->data);
                    std::string wire;
                    for (char c : frame->data) {
                        wire += c;
                        // Telnet reads 255 as the start of a command, so a data byte 255 is sent
                        // twice; this is the reverse of what the decoder does.
                        if (static_cast<unsigned char>(c) == 255) wire += c;
                    }
                    write_all(telnet, wire);
                } else if (frame->kind == 'd') {
                    note("bridge: " + frame->data);
                    end_telnet();
                }
            }
        }
        if (telnet >= 0 && p[2].revents) {
            ssize_t n = ::read(telnet, buffer, sizeof buffer);
            if (n <= 0) {
                note("bridge: the BBS hung up");
                end_telnet();
                // Asks modem B to disconnect the caller, so that the sender sees the link end when
                // the BBS ends its session.
                put({0, 'd', 0, options_.bbs_call, remote, {}});
                continue;
            }
            std::string replies;
            std::string data = decoder.decode(std::string_view(buffer, static_cast<std::size_t>(n)), replies);
            if (!replies.empty()) write_all(telnet, replies);
            // A read may have held telnet commands only; then nothing goes on the air.
            if (data.empty()) continue;
            // Fired before the frames are handed to the modem, so a drop or a cut armed here can
            // hit the very transmission that carries these words.
            fire(Side::bbs, data);
            // Splits the data to fit the modem's packet length: with a length of 128, 300 bytes go
            // out as 128, 128 and 44.
            for (std::size_t at = 0; at < data.size(); at += static_cast<std::size_t>(options_.packet_length))
                put({0, 'D', agw::pid_data, options_.bbs_call, remote,
                     data.substr(at, static_cast<std::size_t>(options_.packet_length))});
        }
    }
    end_telnet();
    ::close(agw_fd);
}

// Stands between the sender and modem A, passing bytes both ways and keeping a timed copy of each
// frame. One sender is served until either end closes; a further one waits in the listen queue
// meanwhile.
void RadioRig::run_recorder() {
    char buffer[4096];
    while (!stopping_) {
        pollfd wait[2] = {{stop_pipe_[0], POLLIN, 0}, {recorder_listener_, POLLIN, 0}};
        if (::poll(wait, 2, 1000) <= 0) continue;
        if (wait[0].revents) break;
        int sender = ::accept4(recorder_listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (sender < 0) continue;
        // A new connection to the modem for each sender, so that one sender's closing reaches the
        // modem as a close and nothing carries over to the next.
        int modem = connect_loopback(stations_[0]->agw_port);
        if (modem < 0) {
            ::close(sender);
            continue;
        }
        // One reader for each direction, as the two byte streams are cut into frames
        // independently.
        agw::FrameReader readers[2];
        for (;;) {
            pollfd p[3] = {{stop_pipe_[0], POLLIN, 0}, {sender, POLLIN, 0}, {modem, POLLIN, 0}};
            if (::poll(p, 3, 1000) <= 0) continue;
            // Leaves only the inner loop, so both sockets are still closed below; the outer loop
            // then stops as well.
            if (p[0].revents) break;
            bool closed = false;
            for (int side = 0; side < 2; ++side) {
                if (!p[1 + side].revents) continue;
                int from = side == 0 ? sender : modem, to = side == 0 ? modem : sender;
                ssize_t n = ::read(from, buffer, sizeof buffer);
                // The bytes are passed on as they came, before any decoding, so what is recorded
                // has no influence on what the other end receives.
                if (n <= 0 || !write_all(to, std::string_view(buffer, static_cast<std::size_t>(n)))) {
                    closed = true;
                    break;
                }
                try {
                    readers[side].feed(std::string_view(buffer, static_cast<std::size_t>(n)));
                    while (std::optional<agw::Frame> frame = readers[side].next()) {
                        std::lock_guard lock(mutex_);
                        recorded_.push_back({side == 0 ? From::sender : From::modem, std::move(*frame), Clock::now()});
                    }
                } catch (const std::exception& e) {
                    // A stream that cannot be read as frames is noted and the relaying goes on;
                    // only the recording suffers.
                    note(std::string("recorder: ") + e.what());
                }
            }
            if (closed) break;
        }
        ::close(sender);
        ::close(modem);
    }
}

} // namespace velmora::testing
