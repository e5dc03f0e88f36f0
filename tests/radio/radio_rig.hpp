// SPDX-License-Identifier: GPL-3.0-or-later
// A packet-radio path on one machine, for the tests of velmora-send over the
// radio: two real Direwolf modems joined by simulated audio, and a bridge
// that answers for the BBS's call on the far modem and carries each
// connection to a BBS's telnet port; optionally a third modem, a digipeater.
//
//   sender --AGW--> [recorder] --> modem A ==audio==> modem B <--AGW-- bridge --telnet--> BBS
//                                  modem A <=audio=> digipeater D <=audio=> modem B   (if asked for)
//
// The recorder keeps every AGW frame the sender and modem A exchange, so a
// test can say what the modem was asked. The channel is a shared medium, half
// duplex as a radio is: a station that transmits hears nothing, and one that
// hears two at once gets their sum, so a collision loses both. Who hears whom
// is a matrix: A and B can be made deaf to each other while both hear D, as
// with a digipeater on a mountain top between them.
// It can drop a transmission, cut a stretch out of one (a lost frame), or go
// silent for a while (a fade); the bridge arms these when the BBS or the
// sender says a given text, so an impairment falls on a known step.
#pragma once

#include "send/agw_link.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

class RadioRig {
public:
    /// The modems' settings that matter to a test: short retries, so that a fade outlasts them quickly.
    struct Options {
        std::uint16_t bbs_port = 0;       // the BBS's telnet port on 127.0.0.1
        std::string bbs_call = "N0BBS-1"; // what the bridge registers on modem B
        int frack_seconds = 2;
        int retries = 5;
        int packet_length = 128;
        int max_frames = 4;
        bool digipeater = false;  // a third modem, D, repeating what comes addressed via its call
        bool direct_path = true;  // A and B hear each other (else only through D)
    };
    /// The digipeater's call, when there is one.
    static constexpr const char* digipeater_call = "N0DIG";
    enum class Side { sender, bbs };
    /// Who sent a recorded AGW frame.
    enum class From { sender, modem };
    struct Recorded {
        From from;
        send::agw::Frame frame;
        std::chrono::steady_clock::time_point at; // when the recorder passed it on
    };

    /// Why no rig can run here (no direwolf), or nothing when one can.
    static std::optional<std::string> why_not();

    explicit RadioRig(Options options);
    ~RadioRig();
    RadioRig(const RadioRig&) = delete;
    RadioRig& operator=(const RadioRig&) = delete;

    /// The port the sender's AGW link goes to (the recorder in front of modem A).
    std::uint16_t agw_port() const { return recorder_port_; }
    /// "agw::PORT/N0BBS-1"
    std::string bbs_address() const;

    /// Arms `impairment` once the BBS (Side::bbs) or the sender (Side::sender) has said `text`, before what
    /// says it goes on.
    void when_said(Side who, std::string text, std::function<void()> impairment);
    /// The next transmission from `side` goes unheard.
    void drop_next_transmission(Side side);
    /// A stretch in the first frame of the next transmission from `side` that lasts long enough is cut out.
    void cut_next_frame(Side side);
    /// The channel is silent for `length` from now.
    void fade(std::chrono::milliseconds length);
    /// Returns once a fade that began is over.
    void wait_for_fade_end() const;

    /// Impairments done so far: dropped transmissions, cut frames, fades.
    int drops_done() const { return drops_done_.load(); }
    int cuts_done() const { return cuts_done_.load(); }
    int fades_done() const { return fades_done_.load(); }
    /// The connections the bridge carried to the BBS so far.
    int bridged() const { return bridged_.load(); }

    /// What the modem of `side` printed so far: every frame it heard and sent, with its path.
    std::string modem_output(Side side) const;
    /// Every AGW frame between the sender and modem A, in order.
    std::vector<Recorded> recorded() const;
    /// The modems' own output and the rig's notes, for a failing test's message.
    std::string log() const;

private:
    struct Station;
    void shut_down();
    void start_modems();
    void run_channel();
    void run_bridge();
    void run_recorder();
    void note(const std::string& text);

    Options options_;
    std::filesystem::path folder_;
    std::vector<std::unique_ptr<Station>> stations_; // [0] the sender's modem A, [1] the BBS's modem B, [2] D
    bool hears_[3][3] = {}; // [listener][talker], set before the channel starts
    int recorder_listener_ = -1;
    std::uint16_t recorder_port_ = 0;
    int stop_pipe_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};

    std::atomic<int> drops_done_{0}, cuts_done_{0}, fades_done_{0}, bridged_{0};
    std::atomic<bool> drop_next_[3]{false, false, false};
    std::atomic<bool> cut_next_[3]{false, false, false};
    std::atomic<std::int64_t> fade_until_{0}; // steady clock, in ms since its epoch

    struct Trigger {
        Side who;
        std::string text;
        std::function<void()> impairment;
    };
    mutable std::mutex mutex_; // guards triggers_, recorded_, notes_
    std::vector<Trigger> triggers_;
    std::vector<Recorded> recorded_;
    std::string notes_;

    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::thread channel_, bridge_, recorder_;
};

} // namespace velmora::testing
