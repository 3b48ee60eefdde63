// The platform-free part of the serial port (see port_common.h).
#include "port_common.h"

#include <cstdio>
#include <string>

#include "utils.h"

namespace serial_detail {

namespace {

// The checks of either direction, with its messages: a port is open, and
// there are bytes to send or room to read into.
bool transfer_may_start(bool portOpen, const uint8_t *bytes, uint64_t size, const char *noPort,
                        const char *noBytes) {
    if (!portOpen) {
        LOG_DEBUG("%s", noPort);
        return false;
    }
    if (!bytes || size == 0) {
        LOG_DEBUG("%s", noBytes);
        return false;
    }
    return true;
}

}  // namespace

bool write_may_start(bool portOpen, const uint8_t *data, uint64_t size) {
    return transfer_may_start(portOpen, data, size, "Write, invalid handle", "Data point is null or size is 0");
}

bool read_may_start(bool portOpen, const uint8_t *buffer, uint64_t size) {
    return transfer_may_start(portOpen, buffer, size, "Read, invalid handle", "buffer point is null or size is 0");
}

void dump_traffic(const char *direction, std::span<const uint8_t> bytes) {
    if (get_debug() != 1) return;
    LOG_DEBUG("%s", direction);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 3 + 1);
    for (const uint8_t b : bytes) {
        text.push_back(HEX[b >> 4]);
        text.push_back(HEX[b & 0x0f]);
        text.push_back(' ');
    }
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace serial_detail
