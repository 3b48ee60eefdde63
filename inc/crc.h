// CRC-32 (ISO HDLC / zlib) and CRC-8 (Dallas/Maxim 1-Wire).
#pragma once

#include <cstdint>

extern const uint32_t crc32_table[256];

// Complete computation from the preset; a count of 0 or less gives 0.
uint32_t crc32(const uint8_t *in, int32_t len);
// At most 255 bytes; a count of 0 gives 0.
uint8_t crc8(const uint8_t *in, uint8_t len);
