// The platform-free part of the serial port (see port_common.h).
#include "port_common.h"

#include <cstdio>
#include <string>

#include "port.h"
#include "utils.h"

namespace serial_detail {

namespace {

// The checks of either direction, with its messages: a port is open, and
// there are bytes to send or room to read into.
bool transfer_may_start(LogSink &log, bool portOpen, const uint8_t *bytes, uint64_t size, const char *noPort,
                        const char *noBytes) {
    if (!portOpen) {
        LOG_DEBUG(log, "%s", noPort);
        return false;
    }
    if (!bytes || size == 0) {
        LOG_DEBUG(log, "%s", noBytes);
        return false;
    }
    return true;
}

}  // namespace

bool write_may_start(LogSink &log, bool portOpen, const uint8_t *data, uint64_t size) {
    return transfer_may_start(log, portOpen, data, size, "Write, invalid handle", "Data point is null or size is 0");
}

bool read_may_start(LogSink &log, bool portOpen, const uint8_t *buffer, uint64_t size) {
    return transfer_may_start(log, portOpen, buffer, size, "Read, invalid handle", "buffer point is null or size is 0");
}

void dump_traffic(LogSink &log, const char *direction, std::span<const uint8_t> bytes) {
    if (get_debug() != 1) return;
    LOG_DEBUG(log, "%s", direction);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 3 + 1);
    for (const uint8_t b : bytes) {
        text.push_back(HEX[b >> 4]);
        text.push_back(HEX[b & 0x0f]);
        text.push_back(' ');
    }
    text.push_back('\n');
    log.write(text);
}

}  // namespace serial_detail

void Port::pause_ms(int32_t ms) { m_sleep(ms); }
