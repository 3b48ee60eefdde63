// The device's side of the wire: recognising what the host sends (handshake
// words, boot-loader frames in either framing, LPC frames) and building the
// answers. Written from the device's point of view; it shares only the
// checksum routines with the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

// Which framing the peer on the device speaks.
enum class Framing {
    DlBoot,  // the boot ROM: no CRC; only data frames carry an additive checksum
    Agent,   // the agent boot: CRC-8 over the length, CRC-32 over the frame
};

enum class Handshake { Dl, Ab, Lpc };

enum class UnitKind {
    NeedMore,   // a possible unit, not complete yet
    Garbage,    // not the start of anything: drop `size` bytes and resync
    Handshake,  // a 4-byte handshake word
    BootFrame,  // a boot-loader command frame
    LpcFrame,   // an LPC command frame
};

// The opcodes the device understands, kept here rather than taken from the
// host's headers: a wrong value on the host side must not be mirrored.
namespace op {
inline constexpr uint8_t GET_VERSION = 0x20;
inline constexpr uint8_t SEL_IMAGE = 0x21;
inline constexpr uint8_t VERIFY_IMAGE = 0x22;
inline constexpr uint8_t DATA_HEAD = 0x31;
inline constexpr uint8_t DOWNLOAD_DATA = 0x32;
inline constexpr uint8_t DONE = 0x3A;
inline constexpr uint8_t DISCONNECT = 0x40;

inline constexpr uint8_t LPC_FLASH_ERASE = 0x10;
inline constexpr uint8_t LPC_READ_MEM = 0x21;
inline constexpr uint8_t LPC_BURN_ONE = 0x42;
inline constexpr uint8_t LPC_GET_BURN_STATUS = 0x44;
inline constexpr uint8_t LPC_SYS_RST = 0xAA;
}  // namespace op

inline constexpr uint8_t BOOT_ORDER_ID = 0xCD;
inline constexpr uint8_t LPC_ORDER_ID = 0x4C;
// A frame announcing more data than this is garbage, whatever it claims.
inline constexpr uint32_t MAX_BOOT_DATA = 0x10000 + 16;
inline constexpr uint32_t MAX_LPC_DATA = 4096;

struct HostFrame {
    uint8_t cmd = 0;
    uint8_t index = 0;
    std::span<const uint8_t> data;
    // False when the frame's check value is wrong (only a DL-boot data frame
    // reaches the device like that; a bad agent-framed frame is dropped).
    bool check_ok = true;
};

struct Unit {
    UnitKind kind = UnitKind::NeedMore;
    std::size_t size = 0;  // bytes the unit takes from the input
    Handshake handshake = Handshake::Dl;
    HostFrame frame;
};

// Recognises the unit at the start of `in`. The boot ROM understands DL-boot
// framing and the DL handshake word; the agent understands agent framing, LPC
// frames and the agent-boot and LPC words. A recognisable frame whose
// checksums do not hold in agent framing is returned as Garbage covering the
// whole frame when its length is trustworthy (CRC-8 right), else one byte.
Unit parse_unit(std::span<const uint8_t> in, Framing framing);

// The four bytes of a handshake word on the wire.
std::span<const uint8_t, 4> handshake_word(Handshake kind);

// The first four bytes of an answer: cmd, index, order_id, norder_id.
struct AnswerHead {
    uint8_t cmd = 0;
    uint8_t index = 0;
    uint8_t order_id = BOOT_ORDER_ID;
    uint8_t norder_id = static_cast<uint8_t>(~BOOT_ORDER_ID);
};

// Builds an answer: head, state, data length, data, and in agent framing the
// CRC-32 over all of that. `data` holds at most 255 bytes (longer is cut).
std::vector<uint8_t> build_answer(const AnswerHead &head, uint8_t state, std::span<const uint8_t> data,
                                  Framing framing);

// The additive checksum of a DL-boot data frame: the byte sum of offsets 0 to 7 + n.
uint32_t additive_checksum(std::span<const uint8_t> frame_without_check);

inline uint32_t get_le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void put_le32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace sim
