// Internals shared by the layers of the download protocol: byte order,
// frame layout constants, the one exchange both command sets use, the retry
// loop of the command operations and small file helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "file_ptr.h"
#include "package.h"

namespace package_detail {

inline void store_le16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void store_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t load_le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Frame layout: 8 bytes of head (cmd, index, order_id, norder_id, len), the
// data, then room for a 4-byte check value.
inline constexpr std::size_t FRAME_HEAD_LEN = 8;
inline constexpr std::size_t CHECK_LEN = 4;
inline constexpr std::size_t FRAME_OVERHEAD = FRAME_HEAD_LEN + CHECK_LEN;

// Answer: 6 bytes of head (cmd, index, order_id, norder_id, state, len), data, check value.
inline constexpr std::size_t RSP_HEAD_LEN = 6;
// A boot-loader answer is received into 40 bytes: at most 30 data bytes.
inline constexpr std::size_t CMD_RSP_DATA_MAX = 30;
// An LPC answer carries up to 255 data bytes.
inline constexpr std::size_t LPC_RSP_DATA_MAX = 255;

inline constexpr uint8_t CMD_ORDER_ID = 0xCD;
inline constexpr uint8_t CMD_NORDER_ID = 0x32;
inline constexpr uint8_t LPC_ORDER_ID = 0x4C;
inline constexpr uint8_t LPC_NORDER_ID = 0xB3;

inline void fill_frame_head(uint8_t *frame, uint8_t cmd, uint8_t order_id, uint8_t norder_id, uint32_t len) {
    frame[0] = cmd;
    frame[1] = 0;
    frame[2] = order_id;
    frame[3] = norder_id;
    store_le32(frame + 4, len);
}

// The LPC handshake word, 0x2B02D3CD: CD D3 02 2B on the wire. Byte 1 is
// never 00, so it cannot be taken for the head of an answer (cmd, 00, ...).
inline constexpr uint32_t LPC_SYNC_WORD = 0x2B02D3CDu;

// Stale units (whole answers, handshake echoes) that one read passes over at
// most; a device that keeps sending them fails the read instead of holding it.
inline constexpr int32_t STALE_UNITS_MAX = 20;

// One exchange: seals the frame in place (check values of the framing), sends
// it and checks the answer. bDlBoot false is the CRC framing that the agent
// boot and the LPC command set share. An answer with more than `r_cap` data
// bytes is refused before its data are read. With `skip_lpc_echoes`, whole
// echoes of the LPC handshake word ahead of the answer are passed over. With
// `refused`, a refusal (its own head, a state other than 0) is read to its
// end, and *refused says whether it came whole with a good CRC-32; without,
// the exchange ends at its head.
int32_t exchange_frame(const Link &link, uint8_t *frame, bool bDlBoot, uint8_t *r_data, uint8_t *r_len,
                       std::size_t r_cap, bool skip_lpc_echoes = false, bool *refused = nullptr);

// The rest of an answer in the CRC framing whose first 4 bytes are at `unit`,
// read into `unit` (room for the largest LPC answer) and dropped: true when
// those 4 bytes begin an LPC answer (cmd, 00, 4C, B3) and the whole answer,
// its length's data bytes and its CRC-32, came and checks.
inline constexpr std::size_t LPC_ANSWER_MAX = RSP_HEAD_LEN + LPC_RSP_DATA_MAX + CHECK_LEN;
bool skip_lpc_answer(const Link &link, uint8_t *unit);

// Sends `counter` copies of a handshake word, each followed by the pause
// every handshake burst keeps; the result of the last write.
int32_t send_sync_burst(const Link &link, uint32_t word, int32_t counter);

// Brings the LPC line back in step after a failed attempt; 0 or -1 (see sync.cpp).
int32_t lpc_resync(const Link &link, int32_t counter);

// When a command operation discards pending input.
enum class Purge { Never, EveryAttempt, AfterSuccess };

// Every command operation makes at most ten attempts.
inline constexpr int8_t COMMAND_ATTEMPTS = 10;

// The retry loop of every command operation: before each attempt `len` goes
// back to the plain data length (the exchange seals the frame in place), so
// every attempt sends the identical frame. `exchange(frame, &r_len)` makes one
// exchange; `accept(r_len)` judges an exchange that succeeded. `resync()` runs
// before every attempt that follows a failed one, and the frame goes out only
// when it succeeds: a failed resync spends the attempt, and the next attempt
// begins with a resync again.
template <class Exchange, class Accept, class Resync>
bool retry_command(const Link &link, uint8_t *frame, uint32_t plain_len, Purge purge, Exchange exchange, Accept accept,
                   Resync resync) {
    bool failed = false;
    for (int8_t left = COMMAND_ATTEMPTS; left > 0; --left) {
        if (failed && !resync()) continue;
        store_le32(frame + 4, plain_len);
        uint8_t r_len = 0;
        const bool ok = exchange(frame, &r_len) == 0 && accept(r_len);
        // A failed purge leaves stale bytes that the next exchange's head check refuses.
        if (purge == Purge::EveryAttempt || (ok && purge == Purge::AfterSuccess)) (void)clear_r_buffer(link);
        if (ok) return true;
        failed = true;
    }
    return false;
}

template <class Exchange, class Accept>
bool retry_command(const Link &link, uint8_t *frame, uint32_t plain_len, Purge purge, Exchange exchange,
                   Accept accept) {
    return retry_command(link, frame, plain_len, purge, exchange, accept, [] { return true; });
}

// The share of `size` sent when `remain` bytes are left, in whole percent; in
// 64 bits, since (size - remain) * 100 overflows 32 bits from 42,949,673 bytes on.
inline int progress_percent(uint32_t size, uint32_t remain) {
    if (size == 0) return 100;
    return static_cast<int>(static_cast<uint64_t>(size - remain) * 100u / size);
}

// Reads up to `len` bytes; the count that arrived.
inline std::size_t read_file(std::FILE *fp, uint8_t *dst, std::size_t len) {
    return len == 0 ? 0 : std::fread(dst, 1, len, fp);
}

// The SHA-256 of the first `size` bytes of `fp`, read from where it stands,
// into `hash`; 0, or -1 when the file comes short. A size of 0 leaves `hash` alone.
int32_t digest_of_open_file(std::FILE *fp, uint32_t size, uint8_t *hash);

}  // namespace package_detail
