// Wire traces: every byte a port writes and reads, with its time, direction
// and the port's name and rate, in a pcapng file (the capture format that
// Wireshark and tshark read).
//
// Link type: LINKTYPE_USER0 (147), whose packets are ours to define: each
// enhanced packet block is one transfer of one port operation, its direction
// in the epb_flags option (1 inbound: device to host, 2 outbound: host to
// device). A read that failed carries the bytes that did arrive (maybe none)
// and the comment "read of N bytes failed". Each opening of a port is an
// interface description block: if_name the port's name, if_description
// "<rate> baud 8N1", if_speed the rate, time stamps in microseconds.
//
// How the run was started (TraceOrigin) is in the section header's comments:
// "command: ...", "version: ...", "config: <path> sha256 <hex>", and
// "config text:\n<text>" only when QUILLO_TRACE_CONFIG=1 (a configuration
// may hold paths a user does not want to share). Dissectors cannot read the
// section header, so the first port opening after an origin is followed by a
// packet of no bytes and no direction (epb_flags 0) whose comment holds the
// same lines; a later origin (the library's next call) gets one of its own,
// behind the first opening of the port made for that call (never another
// call's, when calls run on several threads at once).
//
// An operation that fails once the run is interrupted is recorded with the
// comment "interrupted by SIGINT" (or the signal that came), and nothing is
// written after it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "port.h"
#include "utils.h"

inline constexpr uint16_t TRACE_LINKTYPE = 147;  // LINKTYPE_USER0
inline constexpr uint32_t TRACE_INBOUND = 1;     // epb_flags: device -> host
inline constexpr uint32_t TRACE_OUTBOUND = 2;    // epb_flags: host -> device
inline constexpr uint32_t TRACE_NO_DIRECTION = 0;  // epb_flags: the run's origin

// How the run that writes a trace was started.
struct TraceOrigin {
    std::string command;     // the command line, or the library call with its arguments
    std::string version;     // "Quillo 1.2.0"
    std::string configPath;  // empty: none given
};

// The comment lines of `origin`, the configuration file read now: its digest,
// and its text when QUILLO_TRACE_CONFIG=1.
std::vector<std::string> trace_origin_lines(const TraceOrigin &origin);

// A command line as a shell reads it back: arguments quoted where needed.
std::string shell_command_line(int argc, const char *const *argv);

// One trace file, written block by block (each block flushed, so that a
// killed run leaves every block it wrote). Several ports may write into it at
// once (the library's calls): every block is written whole under a lock. A
// file that cannot be made or written is reported once, on the log of the
// port that found out, and the writing stops; the actions go on.
class TraceFile {
public:
    explicit TraceFile(std::string path);
    ~TraceFile();
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    // A new interface for a port opened at `baud`; its id, or -1 once the file
    // failed. `originComment` not empty: the origin packet follows it at once.
    int32_t add_interface(LogSink &log, const std::string &portName, uint32_t baud,
                          const std::string &originComment = "");
    void add_transfer(LogSink &log, int32_t interface, uint32_t direction, std::span<const uint8_t> bytes,
                      const std::string &comment = "");
    // An operation cut short by the interruption `signal`: recorded with its
    // comment, and the last block of the file.
    void add_interruption(LogSink &log, int32_t interface, uint32_t direction, std::span<const uint8_t> bytes,
                          int signal);
    // How the run (or a library call) was started, as the comment of the
    // packet that follows its port's first opening; the first origin also
    // heads the file. See above.
    std::string origin_comment(const TraceOrigin &origin);
    const std::string &path() const { return path_; }

private:
    bool write_block(LogSink &log, const std::string &block);
    std::string transfer_block(int32_t interface, uint32_t direction, std::span<const uint8_t> bytes,
                               const std::string &comment) const;

    std::string path_;
    std::mutex mutex_;
    std::FILE *file_ = nullptr;
    bool failed_ = false;
    bool stopped_ = false;  // interrupted: nothing more is written
    uint32_t interfaces_ = 0;
    std::vector<std::string> header_comments_;  // the first origin's, for the section header
};

// A port that records everything it passes on to the port it wraps.
class TracingPort final : public Port {
public:
    // `originComment`: what follows this port's first opening (empty: nothing).
    TracingPort(std::unique_ptr<Port> inner, TraceFile &trace, LogSink &log, std::string originComment = "");

    [[nodiscard]] int32_t open_port(const char *portName, uint32_t baud, uint32_t timeout_ms) override;
    [[nodiscard]] int32_t close_port() override;
    [[nodiscard]] int32_t write_data(const uint8_t *data, uint64_t size) override;
    [[nodiscard]] int32_t read_data(uint8_t *buffer, uint64_t size) override;
    [[nodiscard]] int32_t clear_read_buffer() override;
    int32_t last_open_error() const override;
    uint64_t last_read_count() const override;
    void pause_ms(int32_t ms) override;

private:
    std::unique_ptr<Port> inner_;
    TraceFile &trace_;
    LogSink &log_;
    int32_t interface_ = -1;
    std::string originComment_;
};

// The port an action runs on: `inner` itself, or wrapped in a TracingPort
// when `trace` is given.
std::unique_ptr<Port> traced(std::unique_ptr<Port> inner, TraceFile *trace, LogSink &log,
                             std::string originComment = "");
