// Reads the wire traces that Quillo writes (inc/trace.h): the port openings
// and the transfers in file order. Only what the writer writes is understood
// (little-endian sections, interface description and enhanced packet
// blocks); other blocks are passed over. For quillo-trace and quillo-sim --replay.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pcapng {

struct Interface {
    std::string name;        // if_name: the port
    std::string description; // if_description: "<rate> baud 8N1"
    uint64_t speed = 0;      // if_speed: the rate
    uint16_t linkType = 0;
};

struct Transfer {
    uint32_t interface = 0;
    uint64_t timeUs = 0;       // microseconds since 1970
    bool inbound = false;      // device -> host; else host -> device
    bool noDirection = false;  // epb_flags give neither direction: the run's origin
    std::vector<uint8_t> bytes;
    std::string comment;       // "read of N bytes failed", ...
};

struct Trace {
    std::vector<std::string> comments;  // the section header's: how the run was started
    std::vector<Interface> interfaces;
    std::vector<Transfer> transfers;
};

// False with `error` (naming the file and the offset) for a file that is not
// such a trace or is cut short inside a block; what came before is kept.
bool read_trace(const std::string &path, Trace &trace, std::string &error);

}  // namespace pcapng
