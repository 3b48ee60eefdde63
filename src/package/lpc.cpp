// The LPC command set of the agent boot: its own frame record, the same
// framing as the agent-boot commands.
#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include "package.h"
#include "package_internal.h"
#include "utils.h"

using namespace package_detail;

namespace {

// The CP flash is named by two more bytes behind the identifier.
constexpr uint16_t CP_FLASH_SELECTOR = 0xE101;
// Preset of the burn status: an answer that leaves it untouched is no success.
constexpr uint32_t BURN_STATUS_PRESET = 0x0000FFFFu;
constexpr std::size_t BURN_STATUS_MAX = 4;
constexpr std::size_t RESET_ANSWER_LEN = 10;
constexpr std::string_view RESET_ACK = "ZzZzZzZz";

struct LpcCmd {
    stLpcCmd rec{};
    uint32_t plain_len = 0;
    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(&rec); }
};

void make_lpc_cmd(LpcCmd &c, uint8_t code, std::span<const uint8_t> data = {}) {
    c.plain_len = static_cast<uint32_t>(data.size());
    fill_frame_head(c.bytes(), code, LPC_ORDER_ID, LPC_NORDER_ID, c.plain_len);
    if (!data.empty()) std::memcpy(c.bytes() + FRAME_HEAD_LEN, data.data(), data.size());
}

// Length, then address: the request of both erase and memory read.
std::array<uint8_t, 8> range_request(uint32_t addr, uint32_t len) {
    std::array<uint8_t, 8> d{};
    store_le32(d.data(), len);
    store_le32(d.data() + 4, addr);
    return d;
}

int32_t lpc_exchange(const Link &link, uint8_t *frame, uint8_t *r_data, uint8_t *r_len, bool *refused = nullptr) {
    if (load_le32(frame + 4) > LPC_DATA_MAX) return -1;  // the record holds no more
    return exchange_frame(link, frame, false, r_data, r_len, LPC_RSP_DATA_MAX, true, refused);
}

// Ten attempts; the answer's data (at most 255 bytes) go to `r_data` (null: dropped).
template <class Accept>
bool run_lpc(const Link &link, LpcCmd &c, Purge purge, uint8_t *r_data, Accept accept) {
    auto exchange = [&](uint8_t *f, uint8_t *r_len) {
        return send_recv_lpcCmd(link, reinterpret_cast<stLpcCmd *>(f), r_data, r_len);
    };
    return retry_command(link, c.bytes(), c.plain_len, purge, exchange, accept);
}

// Erase and read answers carry no address, so a retry after an attempt whose
// answer was missing, damaged or cut short goes out only once the line is
// back in step: lpc_resync leaves nothing that an earlier attempt asked for
// to come after it, and the answer a retry takes is its own. A refusal read
// whole with a good CRC-32 leaves the line in step, so its retry is the
// request alone, as the first attempt is.
template <class Accept>
bool run_lpc_in_step(const Link &link, LpcCmd &c, uint8_t *r_data, Accept accept) {
    bool refused = false;
    auto exchange = [&](uint8_t *f, uint8_t *r_len) {
        refused = false;
        return lpc_exchange(link, f, r_data, r_len, &refused);
    };
    return retry_command(link, c.bytes(), c.plain_len, Purge::AfterSuccess, exchange, accept,
                         [&] { return refused || lpc_resync(link, SYNC_REPEAT) == 0; });
}

}  // namespace

int32_t send_recv_lpcCmd(const Link &link, stLpcCmd *s_data, uint8_t *r_data, uint8_t *r_len) {
    if (s_data == nullptr) return -1;
    return lpc_exchange(link, reinterpret_cast<uint8_t *>(s_data), r_data, r_len);
}

int32_t package_lpc_burn_one(const Link &link, enBurnImageType type, enStorageType storType) {
    std::array<uint8_t, 6> data{};
    store_le32(data.data(), get_imageid(type));
    std::size_t len = 4;
    if (storType == STYPE_CP_FLASH) {
        store_le16(data.data() + 4, CP_FLASH_SELECTOR);
        len = 6;
    }
    LpcCmd c;
    make_lpc_cmd(c, LPC_BURN_ONE, std::span<const uint8_t>(data.data(), len));
    if (!run_lpc(link, c, Purge::EveryAttempt, nullptr, [](uint8_t) { return true; })) {
        LOG_DEBUG(link, "Lpc burn one %u times and fail", static_cast<unsigned>(COMMAND_ATTEMPTS));
        return -1;
    }
    LOG_DEBUG(link, "Lpc burn one success");
    return 0;
}

int32_t package_lpc_get_burn_status(const Link &link) {
    LpcCmd c;
    make_lpc_cmd(c, LPC_GET_BURN_STATUS);
    uint32_t status = BURN_STATUS_PRESET;
    std::array<uint8_t, LPC_RSP_DATA_MAX> answer{};
    // Only the answer of the successful exchange is laid over the status, from its low byte upwards.
    const auto take_status = [&](uint8_t r_len) {
        if (r_len > BURN_STATUS_MAX) return false;
        for (uint8_t i = 0; i < r_len; ++i) {
            status &= ~(0xFFu << (8 * i));
            status |= static_cast<uint32_t>(answer[i]) << (8 * i);
        }
        return true;
    };
    if (!run_lpc(link, c, Purge::EveryAttempt, answer.data(), take_status)) {
        LOG_DEBUG(link, "Lpc get burn status %u times and fail", static_cast<unsigned>(COMMAND_ATTEMPTS));
        return -1;
    }
    return status == 0 ? 0 : fail_as(link, ErrorClass::Verify);
}

int32_t package_lpc_erase(const Link &link, enEraseType type, uint32_t addr, uint32_t len) {
    (void)type;  // block and chip erase send the same command; erase_flash splits the range
    LpcCmd c;
    make_lpc_cmd(c, LPC_FLASH_ERASE, range_request(addr, len));
    if (!run_lpc_in_step(link, c, nullptr, [](uint8_t) { return true; })) {
        LOG_DEBUG(link, "Lpc erase %u times and fail", static_cast<unsigned>(COMMAND_ATTEMPTS));
        return -1;
    }
    return 0;
}

int32_t package_lpc_readmem(const Link &link, uint32_t addr, uint32_t len, uint32_t *readLen, uint8_t *buf) {
    if (buf == nullptr) return -1;
    LpcCmd c;
    make_lpc_cmd(c, LPC_READ_MEM, range_request(addr, len));
    uint8_t received = 0;
    const auto keep_count = [&](uint8_t r_len) {
        received = r_len;
        return true;
    };
    if (!run_lpc_in_step(link, c, buf, keep_count)) {
        LOG_DEBUG(link, "Lpc readmem %u times and fail", static_cast<unsigned>(COMMAND_ATTEMPTS));
        return -1;
    }
    if (readLen) *readLen = received;
    return 0;
}

int32_t package_lpc_sys_reset(const Link &link) {
    LpcCmd c;
    make_lpc_cmd(c, LPC_SYS_RST);
    std::array<uint8_t, LPC_RSP_DATA_MAX> answer{};
    std::array<char, RESET_ANSWER_LEN> text{};
    const auto take_text = [&](uint8_t r_len) {
        if (r_len > text.size()) return false;
        text.fill(0);
        if (r_len != 0) std::memcpy(text.data(), answer.data(), r_len);
        return true;
    };
    if (!run_lpc(link, c, Purge::EveryAttempt, answer.data(), take_text)) return -1;
    const bool acknowledged = std::string_view(text.data(), strnlen(text.data(), text.size())) == RESET_ACK;
    return acknowledged ? 0 : fail_as(link, ErrorClass::BadAnswer);
}
