// Playing the device from a wire trace instead of the device model: the
// host's bytes must follow the trace's outbound stream, and each stretch of
// inbound bytes goes out once the outbound bytes before it have arrived, as
// late as the trace shows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device.h"
#include "faults.h"
#include "pcapng_reader.h"

namespace sim {

struct ReplayScript {
    // One outbound transfer of the trace.
    struct HostPacket {
        std::size_t end = 0;   // the host stream's length up to and with this packet
        uint32_t packet = 0;   // its number in the trace, from 1
        uint64_t time_us = 0;  // since the trace's first packet
    };
    // One inbound transfer that carried bytes.
    struct Answer {
        std::size_t after = 0;  // host packets that must have arrived first
        std::chrono::microseconds delay{0};  // after the last of them arrived
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> host;  // every outbound byte, in order
    std::vector<HostPacket> packets;
    std::vector<Answer> answers;
    uint64_t end_time_us = 0;  // the trace's last packet, since its first
};

// The script of a trace; false with `error` for a trace that is not one of
// this tool's (another link type, a packet of an interface never described).
bool make_script(const pcapng::Trace &trace, ReplayScript &script, std::string &error);
// Reads `path` and makes its script.
bool load_script(const std::string &path, ReplayScript &script, std::string &error);

// At most this many bytes of each side are shown in a mismatch.
inline constexpr std::size_t MISMATCH_SHOWN = 32;

class Replayer {
public:
    Replayer(ReplayScript script, EventLog &events, AnswerSink sink, Clock::time_point start);

    void on_bytes(std::span<const uint8_t> bytes, Clock::time_point now);
    // Sends the answers that are due.
    void on_idle(Clock::time_point now);
    // When the next answer is due; nullopt while it waits for the host.
    std::optional<Clock::time_point> idle_deadline() const;
    bool hangup_due() const { return false; }

private:
    void mismatch(std::size_t at, std::span<const uint8_t> received);
    Clock::time_point due(const ReplayScript::Answer &a) const;

    ReplayScript script_;
    EventLog &events_;
    AnswerSink sink_;
    Clock::time_point start_;
    std::size_t matched_ = 0;                 // host bytes that followed the trace
    std::vector<Clock::time_point> arrived_;  // when each host packet was in whole
    std::size_t next_answer_ = 0;
    bool silent_ = false;
    bool complete_ = false;
};

}  // namespace sim
