// The platform-free part of the serial port (see port_common.h).
#include "port_common.h"

#include <cstdio>
#include <string>

#include "utils.h"

namespace serial_detail {

bool write_may_start(bool portOpen, const uint8_t *data, uint64_t size) {
    if (!portOpen) {
        LOG_DEBUG("Write, invalid handle");
        return false;
    }
    if (!data || size == 0) {
        LOG_DEBUG("Data point is null or size is 0");
        return false;
    }
    return true;
}

bool read_may_start(bool portOpen, const uint8_t *buffer, uint64_t size) {
    if (!portOpen) {
        LOG_DEBUG("Read, invalid handle");
        return false;
    }
    if (!buffer || size == 0) {
        LOG_DEBUG("buffer point is null or size is 0");
        return false;
    }
    return true;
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
