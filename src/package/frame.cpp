// Command frames and their exchange, for both framings. The LPC command set
// uses the same frame and answer layout as the agent-boot framing, so its
// exchange goes through exchange_frame as well.
#include <algorithm>
#include <array>
#include <cstring>

#include "crc.h"
#include "package.h"
#include "package_internal.h"
#include "utils.h"

using namespace package_detail;

namespace {

// Writes the framing's check values in place; the length of the frame to send.
uint32_t seal_frame(uint8_t *frame, bool bDlBoot) {
    const uint32_t n = load_le32(frame + 4);
    if (!bDlBoot) {
        // The CRC-32 covers the plain length, so it goes first; the CRC-8 of the
        // three length bytes then takes the top byte.
        store_le32(frame + FRAME_HEAD_LEN + n, crc32(frame, static_cast<int32_t>(FRAME_HEAD_LEN + n)));
        if (n != 0) frame[7] = crc8(frame + 4, 3);
        return static_cast<uint32_t>(FRAME_OVERHEAD + n);
    }
    if (frame[0] == CMD_DOWNLOAD_DATA) {
        store_le32(frame + FRAME_HEAD_LEN + n, self_def_check1(frame));
        return static_cast<uint32_t>(FRAME_OVERHEAD + n);
    }
    return static_cast<uint32_t>(FRAME_HEAD_LEN + n);
}

bool is_lpc_echo(const uint8_t *p) { return load_le32(p) == LPC_SYNC_WORD; }

// A read that got nothing is silence; anything else that failed is damage.
AnswerFault fault_of_read(const Link &link) {
    return link.port.last_read_count() == 0 ? AnswerFault::None : AnswerFault::Damaged;
}

// Fails the exchange, noting what the answer was like for the layer that may give up.
int32_t failed_answer(const Link &link, AnswerFault fault) {
    note_answer(link, fault);
    return -1;
}

// The rest of a refusal whose head is at `rsp`: its data and CRC-32 came and check.
bool receive_whole_refusal(const Link &link, uint8_t *rsp) {
    const uint8_t m = rsp[5];
    if (receive_data(link, rsp + RSP_HEAD_LEN, m + CHECK_LEN) != 0) return false;
    return load_le32(rsp + RSP_HEAD_LEN + m) == crc32(rsp, static_cast<int32_t>(RSP_HEAD_LEN + m));
}

// The 6-byte head of an answer. An echo of the LPC handshake ahead of it comes
// from a burst that the device answered more than once, or late; the device
// answers in order, so it belongs to nothing this exchange sent and is passed
// over, 4 bytes at a time, without touching the good path's single read.
bool receive_head(const Link &link, uint8_t *head, bool skip_lpc_echoes) {
    if (receive_data(link, head, RSP_HEAD_LEN) != 0) return false;
    for (int32_t skipped = 0; skip_lpc_echoes && is_lpc_echo(head); ++skipped) {
        if (skipped == STALE_UNITS_MAX) return false;
        std::memmove(head, head + 4, RSP_HEAD_LEN - 4);
        if (receive_data(link, head + RSP_HEAD_LEN - 4, 4) != 0) return false;
    }
    return true;
}

}  // namespace

namespace package_detail {

int32_t exchange_frame(const Link &link, uint8_t *frame, bool bDlBoot, uint8_t *r_data, uint8_t *r_len,
                       std::size_t r_cap, bool skip_lpc_echoes, bool *refused) {
    if (refused) *refused = false;
    const uint32_t frame_len = seal_frame(frame, bDlBoot);
    if (send_data(link, frame, frame_len) != 0) return -1;

    std::array<uint8_t, LPC_ANSWER_MAX> rsp{};
    note_answer(link, AnswerFault::None);
    if (!receive_head(link, rsp.data(), skip_lpc_echoes)) {
        LOG_DEBUG(link, "Protocal rsp head fail");
        return failed_answer(link, fault_of_read(link));
    }
    if (!check_cmd_bwt_send_recv(frame, rsp.data()) || rsp[4] != 0) {
        LOG_DEBUG(link, "Protocal rsp head fail");
        // A head of this very command with a non-zero state is the device saying no.
        const bool refusal = check_cmd_bwt_send_recv(frame, rsp.data());
        AnswerFault fault = refusal ? AnswerFault::Refused : AnswerFault::Damaged;
        if (refusal && refused && !bDlBoot) {
            *refused = receive_whole_refusal(link, rsp.data());
            if (!*refused) fault = AnswerFault::Damaged;  // its rest did not come whole
        }
        return failed_answer(link, fault);
    }
    const uint8_t m = rsp[5];
    if (m > r_cap) {
        LOG_DEBUG(link, "Rsp data too long, len = %u, room = %zu", static_cast<unsigned>(m), r_cap);
        return failed_answer(link, AnswerFault::Damaged);
    }
    uint8_t *const rsp_data = rsp.data() + RSP_HEAD_LEN;
    if (m != 0) {
        if (receive_data(link, rsp_data, m) != 0) {
            LOG_DEBUG(link, "Receive data fail");
            return failed_answer(link, AnswerFault::Damaged);
        }
        if (r_data) std::memcpy(r_data, rsp_data, m);
    }
    if (r_len) *r_len = m;
    if (bDlBoot) return 0;

    if (receive_data(link, rsp_data + m, CHECK_LEN) != 0) {
        LOG_DEBUG(link, "Receive crc32 data fail");
        return failed_answer(link, AnswerFault::Damaged);
    }
    const uint32_t recv_crc = load_le32(rsp_data + m);
    const uint32_t calc_crc = crc32(rsp.data(), static_cast<int32_t>(RSP_HEAD_LEN + m));
    if (recv_crc != calc_crc) {
        LOG_DEBUG(link, "Crc32 check fail, recv crc = %u, calc crc = %u", recv_crc, calc_crc);
        return failed_answer(link, AnswerFault::Damaged);
    }
    return 0;
}

bool skip_lpc_answer(const Link &link, uint8_t *unit) {
    if (unit[1] != 0 || unit[2] != LPC_ORDER_ID || unit[3] != LPC_NORDER_ID) return false;
    if (receive_data(link, unit + 4, RSP_HEAD_LEN - 4) != 0) return false;
    const uint8_t m = unit[5];
    if (receive_data(link, unit + RSP_HEAD_LEN, m + CHECK_LEN) != 0) return false;
    return load_le32(unit + RSP_HEAD_LEN + m) == crc32(unit, static_cast<int32_t>(RSP_HEAD_LEN + m));
}

}  // namespace package_detail

int32_t send_recv_Cmd(const Link &link, uint8_t *s_data, uint8_t *r_data, uint8_t *r_len, bool bDlBoot,
                      std::size_t r_cap) {
    if (s_data == nullptr) return -1;
    return exchange_frame(link, s_data, bDlBoot, r_data, r_len, std::min(r_cap, CMD_RSP_DATA_MAX));
}

uint32_t self_def_check1(const uint8_t *in) {
    if (in == nullptr) return 0;
    const uint32_t n = load_le32(in + 4);
    uint32_t sum = 0;
    for (std::size_t i = 0; i < FRAME_HEAD_LEN + n; ++i) sum += in[i];
    return sum;
}

bool check_cmd_bwt_send_recv(const uint8_t *send, const uint8_t *recv) {
    if (send == nullptr || recv == nullptr) return false;
    if (send[0] == CMD_DOWNLOAD_DATA) {
        // A block is acknowledged with its index plus one; the byte wraps, so
        // block 255 is acknowledged with 0.
        const auto next_index = static_cast<uint8_t>(send[1] + 1);
        return recv[0] == send[0] && recv[1] == next_index && recv[2] == send[2] && recv[3] == send[3];
    }
    return std::memcmp(send, recv, 4) == 0;
}
