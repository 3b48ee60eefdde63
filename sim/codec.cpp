#include "codec.h"

#include <array>

#include "crc.h"

namespace sim {

namespace {

constexpr std::array<uint8_t, 4> DL_WORD = {0x00, 0xD3, 0x02, 0x2B};
constexpr std::array<uint8_t, 4> AB_WORD = {0xAA, 0xD3, 0x02, 0x2B};
constexpr std::array<uint8_t, 4> LPC_WORD = {0xCD, 0xD3, 0x02, 0x2B};

constexpr std::size_t HEAD_SIZE = 8;
constexpr std::size_t CHECK_SIZE = 4;

Unit need_more() { return Unit{}; }

Unit garbage(std::size_t n) {
    Unit u;
    u.kind = UnitKind::Garbage;
    u.size = n;
    return u;
}

uint32_t plain_length(std::span<const uint8_t> in) {
    return static_cast<uint32_t>(in[4]) | static_cast<uint32_t>(in[5]) << 8 | static_cast<uint32_t>(in[6]) << 16;
}

bool is_handshake(std::span<const uint8_t> in) { return in[1] == 0xD3 && in[2] == 0x02 && in[3] == 0x2B; }

Unit parse_handshake(std::span<const uint8_t> in) {
    Unit u;
    u.kind = UnitKind::Handshake;
    u.size = 4;
    switch (in[0]) {
    case 0x00: u.handshake = Handshake::Dl; return u;
    case 0xAA: u.handshake = Handshake::Ab; return u;
    case 0xCD: u.handshake = Handshake::Lpc; return u;
    default: return garbage(1);
    }
}

Unit frame_unit(UnitKind kind, std::span<const uint8_t> in, uint32_t n, std::size_t size, bool check_ok) {
    Unit u;
    u.kind = kind;
    u.size = size;
    u.frame.cmd = in[0];
    u.frame.index = in[1];
    u.frame.data = in.subspan(HEAD_SIZE, n);
    u.frame.check_ok = check_ok;
    return u;
}

// Agent framing, shared by boot-loader and LPC frames: CRC-8 of the length in
// offset 7 when there are data, CRC-32 over the frame with offset 7 zeroed.
Unit parse_crc_frame(UnitKind kind, std::span<const uint8_t> in, uint32_t max_data) {
    const uint32_t n = plain_length(in);
    if (n > max_data) return garbage(1);
    const uint8_t want_crc8 = n != 0 ? crc8(in.data() + 4, 3) : 0;
    if (in[7] != want_crc8) return garbage(1);
    const std::size_t size = HEAD_SIZE + n + CHECK_SIZE;
    if (in.size() < size) return need_more();

    std::vector<uint8_t> covered(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(HEAD_SIZE + n));
    covered[7] = 0;
    const uint32_t crc = crc32(covered.data(), static_cast<int32_t>(covered.size()));
    // The length is protected by its CRC-8, so a damaged frame can be skipped whole.
    if (crc != get_le32(in.data() + HEAD_SIZE + n)) return garbage(size);
    return frame_unit(kind, in, n, size, true);
}

Unit parse_dl_frame(std::span<const uint8_t> in) {
    const uint32_t n = plain_length(in);
    if (n > MAX_BOOT_DATA || in[7] != 0) return garbage(1);
    const bool has_check = in[0] == op::DOWNLOAD_DATA;
    const std::size_t size = HEAD_SIZE + n + (has_check ? CHECK_SIZE : 0);
    if (in.size() < size) return need_more();
    bool check_ok = true;
    if (has_check) check_ok = additive_checksum(in.first(HEAD_SIZE + n)) == get_le32(in.data() + HEAD_SIZE + n);
    return frame_unit(UnitKind::BootFrame, in, n, size, check_ok);
}

}  // namespace

Unit parse_unit(std::span<const uint8_t> in, Framing framing) {
    if (in.size() < 4) return need_more();
    if (is_handshake(in)) return parse_handshake(in);

    const bool boot_frame = in[2] == BOOT_ORDER_ID && in[3] == static_cast<uint8_t>(~BOOT_ORDER_ID);
    const bool lpc_frame = in[2] == LPC_ORDER_ID && in[3] == static_cast<uint8_t>(~LPC_ORDER_ID);
    if (!boot_frame && !(lpc_frame && framing == Framing::Agent)) return garbage(1);
    if (in.size() < HEAD_SIZE) return need_more();

    if (lpc_frame) return parse_crc_frame(UnitKind::LpcFrame, in, MAX_LPC_DATA);
    if (framing == Framing::Agent) return parse_crc_frame(UnitKind::BootFrame, in, MAX_BOOT_DATA);
    return parse_dl_frame(in);
}

std::span<const uint8_t, 4> handshake_word(Handshake kind) {
    switch (kind) {
    case Handshake::Ab: return AB_WORD;
    case Handshake::Lpc: return LPC_WORD;
    case Handshake::Dl: break;
    }
    return DL_WORD;
}

std::vector<uint8_t> build_answer(const AnswerHead &head, uint8_t state, std::span<const uint8_t> data,
                                  Framing framing) {
    if (data.size() > 255) data = data.first(255);
    std::vector<uint8_t> out;
    out.reserve(6 + data.size() + CHECK_SIZE);
    for (const uint8_t b : {head.cmd, head.index, head.order_id, head.norder_id, state, static_cast<uint8_t>(data.size())})
        out.push_back(b);
    out.insert(out.end(), data.begin(), data.end());
    if (framing == Framing::Agent) {
        const uint32_t crc = crc32(out.data(), static_cast<int32_t>(out.size()));
        out.resize(out.size() + CHECK_SIZE);
        put_le32(out.data() + out.size() - CHECK_SIZE, crc);
    }
    return out;
}

uint32_t additive_checksum(std::span<const uint8_t> frame_without_check) {
    uint32_t sum = 0;
    for (const uint8_t b : frame_without_check) sum += b;
    return sum;
}

}  // namespace sim
