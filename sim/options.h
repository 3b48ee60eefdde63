// The simulator's command line.
#pragma once

#include <cstdint>
#include <string>

#include "faults.h"
#include "noise.h"

namespace sim {

struct Options {
    std::string flash;   // flash model file; empty: in memory only
    std::string link;    // symlink to the pty slave
    std::string record;  // event record file
    std::string replay;  // wire trace to play the device from, instead of the model
    std::string wire;    // raw wire log
    uint32_t ap_size = 0x1000000;
    uint32_t cp_size = 0x1000000;
    uint32_t cp_base = 0x80000000;
    uint32_t dl_baud = 115200;
    bool app = false;
    uint32_t app_baud = 0;  // 0: the application answers at any rate
    uint32_t agent_running_baud = 0;  // not 0: start in the agent, at this rate
    uint32_t grant_rom = 4096;
    uint32_t grant_agent = 4096;
    bool line_rate = false;
    uint32_t turnaround_us = 0;
    FaultOptions faults;
    NoiseOptions noise;
};

enum class ParseResult { Run, Help, Version, Error };

// Fills `opts`; on Error `error` says what was wrong.
ParseResult parse_options(int argc, char **argv, Options &opts, std::string &error);
const char *usage_text();

}  // namespace sim
