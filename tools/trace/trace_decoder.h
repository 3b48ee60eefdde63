// The decoder behind quillo-trace: a wire trace (pcapng, see inc/trace.h) as
// one line per frame, handshake word, AT line or stretch of bytes that fits
// nothing, with the check values and a summary.
//
// Each direction of each port is one byte stream, reassembled across packets
// (the host reads an answer in pieces) and across reopenings of the port. The
// framing is chosen as the host chooses it: the DL-boot framing after a DL
// handshake, the CRC framing after an agent or LPC handshake. The device's
// bytes are read as the host reads them: after a command, the next six bytes
// are the answer's head, and a head the host refuses (wrong echo, state not
// 0, too much data) ends the answer there, since the host reads no further;
// a refusal is whole there too, or with its data and CRC-32 where the host
// reads them (an erase or a read refused).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pcapng_reader.h"

namespace trace_decode {

enum class Dir : uint8_t { None, Host, Device };
enum class Framing : uint8_t { None, Handshake, DlBoot, Agent, Lpc, At };
enum class UnitKind : uint8_t {
    Sync,        // a handshake word from the host
    Echo,        // a handshake echo (with the boot ROM's fifth byte)
    Command,     // a command frame
    Answer,      // an answer, whole or as far as the host read it
    AtLine,      // an AT command line
    AtAnswer,    // the text that came back
    Junk,        // bytes that fit no frame
    Incomplete,  // a unit that began but did not end before its stream did
};

struct Line {
    int64_t timeUs = 0;  // since the first packet
    uint64_t packet = 0;  // the packet the unit ends in, from 1 as tshark counts; 0: none (a port opening)
    int64_t packetTimeUs = 0;  // that packet's time, since the first packet
    Dir dir = Dir::None;
    std::string port;
    Framing framing = Framing::None;
    std::string name;     // "sel-image", "answer lpc erase", "echo dl-boot", "open"
    std::string fields;   // "index 3 length 4096", "granted 4096"
    std::string checks;   // "crc8 ok crc32 ok", "sum ok"
    std::string anomaly;  // what is wrong here; empty when nothing
};

// Where a decoded unit lies in its stream: the bytes of one direction of one
// port, every packet and every opening in file order.
struct Unit {
    std::size_t line = 0;  // index into Decoded::lines
    std::string port;
    Dir dir = Dir::None;
    UnitKind kind = UnitKind::Junk;
    Framing framing = Framing::None;
    uint8_t cmd = 0;      // frames and answers: the command byte
    uint64_t offset = 0;  // of the unit's first byte in its stream
    uint64_t size = 0;
    uint64_t dataOffset = 0;  // of the data, from `offset`
    uint64_t dataLen = 0;
    bool checksOk = true;  // every check value it carries matched
    bool retry = false;    // a command frame identical to the one before
};

struct DirectionCounts {
    uint64_t bytes = 0;
    uint64_t frames = 0;      // command frames, or answers
    uint64_t handshakes = 0;  // handshake words, or echoes
    uint64_t atLines = 0;
};

struct Summary {
    bool application = false;
    bool bootRom = false;
    bool agent = false;
    DirectionCounts host;
    DirectionCounts device;
    uint64_t retries = 0;
    uint64_t failedReads = 0;
    uint64_t anomalies = 0;
    std::optional<std::size_t> firstAnomaly;  // index into Decoded::lines
};

struct Decoded {
    std::vector<std::string> origin;  // how the run was started: the section header's comments
    std::vector<Line> lines;
    std::vector<Unit> units;
    Summary summary;
    bool severalPorts = false;
};

// Decodes a trace read by pcapng::read_trace. False with `error` when the file
// is not a trace Quillo writes: no port opening, another link type, or a packet
// on an interface the file does not describe.
bool decode(const pcapng::Trace &trace, Decoded &out, std::string &error);

// The origin's lines, a configuration text indented under its own; empty without.
std::string render_head(const Decoded &d);
std::string render_line(const Decoded &d, const Line &line);
std::string render_listing(const Decoded &d);
std::string render_summary(const Decoded &d);

}  // namespace trace_decode
