// The host's side of the line, written from the wire layout alone, for
// driving the simulated device in tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "crc.h"
#include "sha256.h"

namespace wire {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t DL_BAUD = 115200;
inline constexpr uint32_t AG_BAUD = 921600;
inline constexpr uint32_t HEAD_ID = 0x54494D48;
inline constexpr uint32_t AGBOOT_ID = 0x4F424D49;
inline constexpr uint32_t AP_ID = 0x444B4249;
inline constexpr uint32_t CP_ID = 0x43504249;
inline constexpr uint32_t AP_SIZE = 0x40000;
inline constexpr uint32_t CP_SIZE = 0x20000;
inline constexpr uint32_t CP_BASE = 0x80000000;

inline Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline uint32_t get32(const Bytes &b, std::size_t off) {
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t(b[off + 3]) << 24;
}
inline Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the host puts on the wire, written here from the wire layout alone.
inline Bytes host_frame(uint8_t cmd, uint8_t index, const Bytes &data, bool agent, uint8_t order = 0xCD) {
    const auto n = static_cast<uint32_t>(data.size());
    Bytes f = {cmd, index, order, uint8_t(~order), uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), 0};
    f = cat(f, data);
    if (agent) {
        const uint32_t crc = crc32(f.data(), int32_t(f.size()));
        if (n != 0) f[7] = crc8(&f[4], 3);
        return cat(f, le32(crc));
    }
    if (cmd == 0x32) {
        uint32_t sum = 0;
        for (uint8_t b : f) sum += b;
        f = cat(f, le32(sum));
    }
    return f;
}
inline Bytes lpc_frame(uint8_t cmd, const Bytes &data) { return host_frame(cmd, 0, data, true, 0x4C); }

inline const Bytes DL_WORD = {0x00, 0xD3, 0x02, 0x2B};
inline const Bytes AB_WORD = {0xAA, 0xD3, 0x02, 0x2B};
inline const Bytes LPC_WORD = {0xCD, 0xD3, 0x02, 0x2B};

// A 272-byte image header with its self-digest.
inline Bytes image_header(uint32_t id, uint32_t addr, const Bytes &image, uint32_t baud) {
    Bytes h(272, 0);
    std::memcpy(&h[0], le32(0x10000001).data(), 4);
    std::memcpy(&h[4], le32(HEAD_ID).data(), 4);
    if (baud != 0) {
        const uint16_t ctl = uint16_t(0x8000 | ((baud / 100) & 0x7FFF));
        h[22] = uint8_t(ctl);
        h[23] = uint8_t(ctl >> 8);
    }
    std::memcpy(&h[64], le32(id).data(), 4);
    std::memcpy(&h[68], le32(addr).data(), 4);
    std::memcpy(&h[76], le32(uint32_t(image.size())).data(), 4);
    SHA256_CTX ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, image.data(), uint32_t(image.size()));
    sha256_final(&ctx, &h[96]);
    sha256_init(&ctx);
    sha256_update(&ctx, h.data(), 272);
    sha256_final(&ctx, &h[32]);
    return h;
}

struct Answer {
    uint8_t cmd = 0, index = 0, order = 0, state = 0xEE;
    Bytes data;
    bool crc_ok = false;
};

// Splits an answer; in agent framing it checks the trailing CRC-32.
inline std::optional<Answer> parse_answer(const Bytes &b, bool agent) {
    if (b.size() < 6 || b.size() != 6u + b[5] + (agent ? 4u : 0u)) return std::nullopt;
    Answer a{b[0], b[1], b[2], b[4], Bytes(b.begin() + 6, b.begin() + 6 + b[5]), !agent};
    if (agent) a.crc_ok = crc32(b.data(), int32_t(6 + b[5])) == get32(b, 6u + b[5]);
    return a;
}

}  // namespace wire
