// quillo-station's command line: the action options of Quillo, the ports,
// and the station's own options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "request.h"

namespace station {

struct Options {
    // The action as Quillo's options make it: action name, texts, -r and -s.
    // Each device's run is a copy with its port filled in.
    stPrimCliCfg request{};
    std::string recordPath;  // --record: empty for none; an SQLite file or a postgresql:// URI
    std::string station;     // --station: the name in a server record; empty for the host name
    std::string spoolPath;   // --spool: a server record's local spool; empty for the default
    unsigned uploadWait = 10;  // --upload-wait: seconds the end waits for the server
    bool upload = false;     // --upload: only send the spool's waiting rows
    std::string logDir;      // --log-dir: empty for the default folder
    std::string scanDir;     // --scan: empty for the platform's default
    std::string traceDir;    // --trace-dir: one wire trace per device there; empty for none
    unsigned jobs = 0;       // --jobs: 0 for no cap
    bool watch = false;      // --watch
    std::string http;           // --http [ADDR:]PORT: the live page; empty for none
    std::string httpTokenFile;  // --http-token: the token every page request must carry
    std::string eventsPath;     // --events FILE: the event stream there, "-" standard output; empty for none
    std::vector<std::string> ports;
    std::string commandLine;  // how the station was started, for the wire traces
};

enum class Parsed { Run, Help, Version, Bad };

// Reads the command line; Bad with `error` set (one sentence, no program name).
Parsed parse_options(int argc, char **argv, Options &options, std::string &error);

std::string usage_text();

// The action in words, as the summary and the record show it: "burn AP",
// "burnlist BL AP", "erase 0 1000", "eraselist all".
std::string action_text(const stPrimCliCfg &request);

}  // namespace station
