// The SHA-256 of bytes as the record and the events write it: lower-case hex.
// Tests that include it link quillo_utils.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils.h"

namespace qt {

inline std::string hex_sha256(const std::vector<uint8_t> &bytes) {
    uint8_t digest[32];
    sha256_calc(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : digest) text += {HEX[b >> 4], HEX[b & 15]};
    return text;
}

}  // namespace qt
