// What the serial ports of both platforms share: the checks before a transfer
// starts and the hex dump of the traffic while debugging.
#pragma once

#include <cstdint>
#include <span>

#include "utils.h"

namespace serial_detail {

// Whether a write may start: a port is open and there is something to send.
// False, with the reason as a DEBUG line, otherwise.
bool write_may_start(LogSink &log, bool portOpen, const uint8_t *data, uint64_t size);

// Whether a read may start: a port is open and there is room to read into.
// False, with the reason as a DEBUG line, otherwise.
bool read_may_start(LogSink &log, bool portOpen, const uint8_t *buffer, uint64_t size);

// With the debug switch on: a DEBUG line naming the direction ("write",
// "read"), then the bytes as "%02x " each and one line end, into the log.
void dump_traffic(LogSink &log, const char *direction, std::span<const uint8_t> bytes);

}  // namespace serial_detail
