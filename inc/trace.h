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
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "port.h"
#include "utils.h"

inline constexpr uint16_t TRACE_LINKTYPE = 147;  // LINKTYPE_USER0
inline constexpr uint32_t TRACE_INBOUND = 1;     // epb_flags: device -> host
inline constexpr uint32_t TRACE_OUTBOUND = 2;    // epb_flags: host -> device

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

    // A new interface for a port opened at `baud`; its id, or -1 once the file failed.
    int32_t add_interface(LogSink &log, const std::string &portName, uint32_t baud);
    void add_transfer(LogSink &log, int32_t interface, uint32_t direction, std::span<const uint8_t> bytes,
                      const std::string &comment = "");
    const std::string &path() const { return path_; }

private:
    bool write_block(LogSink &log, const std::string &block);

    std::string path_;
    std::mutex mutex_;
    std::FILE *file_ = nullptr;
    bool failed_ = false;
    uint32_t interfaces_ = 0;
};

// A port that records everything it passes on to the port it wraps.
class TracingPort final : public Port {
public:
    TracingPort(std::unique_ptr<Port> inner, TraceFile &trace, LogSink &log);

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
};

// The port an action runs on: `inner` itself, or wrapped in a TracingPort
// when `trace` is given.
std::unique_ptr<Port> traced(std::unique_ptr<Port> inner, TraceFile *trace, LogSink &log);
