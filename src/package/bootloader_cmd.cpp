// The boot-loader command set, understood by the boot ROM and the agent boot
// alike, and the block transfer built on it.
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "package.h"
#include "package_internal.h"
#include "utils.h"

using namespace package_detail;

namespace {

// A short command: a frame with room for four data bytes and the check value.
struct ShortCmd {
    std::array<uint8_t, sizeof(stCmd)> frame{};
    uint32_t plain_len = 0;
};

ShortCmd make_cmd(uint8_t opcode, std::span<const uint8_t> data = {}) {
    ShortCmd c;
    c.plain_len = static_cast<uint32_t>(data.size());
    fill_frame_head(c.frame.data(), opcode, CMD_ORDER_ID, CMD_NORDER_ID, c.plain_len);
    if (!data.empty()) std::memcpy(c.frame.data() + FRAME_HEAD_LEN, data.data(), data.size());
    return c;
}

// Ten attempts of one boot-loader command. The answer's data go to `r_data`,
// which holds `r_cap` bytes (null: read and dropped).
template <class Accept>
bool run_command(const Link &link, uint8_t *frame, uint32_t plain_len, bool bDlBoot, Purge purge, uint8_t *r_data,
                 std::size_t r_cap, Accept accept) {
    auto exchange = [&](uint8_t *f, uint8_t *r_len) { return send_recv_Cmd(link, f, r_data, r_len, bDlBoot, r_cap); };
    return retry_command(link, frame, plain_len, purge, exchange, accept);
}

bool run_command(const Link &link, ShortCmd &c, bool bDlBoot, Purge purge) {
    return run_command(link, c.frame.data(), c.plain_len, bDlBoot, purge, nullptr, CMD_RSP_DATA_MAX,
                       [](uint8_t) { return true; });
}

// A 32-bit answer (an identifier, a block size): exactly four data bytes.
bool run_command_u32(const Link &link, ShortCmd &c, bool bDlBoot, Purge purge, uint32_t &value,
                     bool (*accept)(uint32_t, uint32_t), uint32_t expected) {
    std::array<uint8_t, 4> answer{};
    return run_command(link, c.frame.data(), c.plain_len, bDlBoot, purge, answer.data(), answer.size(),
                       [&](uint8_t r_len) {
                           if (r_len != answer.size()) return false;
                           value = load_le32(answer.data());
                           return accept(value, expected);
                       });
}

}  // namespace

uint32_t get_imageid(enBurnImageType type) {
    switch (type) {
    case BTYPE_BOOTLOADER:
    case BTYPE_AGBOOT: return 0x4F424D49u;
    case BTYPE_AP: return 0x444B4249u;
    case BTYPE_CP: return 0x43504249u;
    case BTYPE_FLEXFILE:
    case BTYPE_OTHER1:
    case BTYPE_OTHER2:
    case BTYPE_OTHER3:
    case BTYPE_OTHER4:
    case BTYPE_OTHER5: return 0x464C5849u;
    case BTYPE_HEAD:
    case BTYTE_DLBOOT: return 0x54494D48u;
    case BTYPE_INVALID: break;
    }
    return 0xFFFFFFFFu;
}

uint8_t get_hashtype(enHashType type) {
    switch (type) {
    case HTYPE_SWHASH: return 0xAA;
    case HTYPE_HWHASH: return 0xDD;
    case HTYPE_NOHASH: break;
    }
    return 0xEE;
}

int32_t package_get_version(const Link &link, bool bDlBoot) {
    ShortCmd c = make_cmd(CMD_GET_VERSION);
    if (!run_command(link, c, bDlBoot, Purge::Never)) {
        LOG_DEBUG(link, "Get version %u times and fail", static_cast<unsigned>(COMMAND_ATTEMPTS));
        return -1;
    }
    LOG_DEBUG(link, "Get version success");
    return 0;
}

int32_t package_sel_image(const Link &link, enBurnImageType type, bool bDlBoot) {
    ShortCmd c = make_cmd(CMD_SEL_IMAGE);
    uint32_t id = 0;
    const auto names_type = [](uint32_t got, uint32_t want) { return got == want; };
    if (!run_command_u32(link, c, bDlBoot, Purge::EveryAttempt, id, names_type, get_imageid(type))) {
        LOG_DEBUG(link, "Sel image %u times and fail", static_cast<unsigned>(COMMAND_ATTEMPTS));
        return -1;
    }
    LOG_DEBUG(link, "Sel image success");
    return 0;
}

int32_t package_verify_image(const Link &link, bool bDlBoot) {
    ShortCmd c = make_cmd(CMD_VERIFY_IMAGE);
    if (!run_command(link, c, bDlBoot, Purge::EveryAttempt)) {
        LOG_DEBUG(link, "Verify image %u times and fail", static_cast<unsigned>(COMMAND_ATTEMPTS));
        return -1;
    }
    LOG_DEBUG(link, "Verify image success");
    return 0;
}

int32_t package_data_head(const Link &link, uint32_t len, uint32_t *tbSize, bool bDlBoot) {
    std::array<uint8_t, 4> remaining{};
    store_le32(remaining.data(), len);
    ShortCmd c = make_cmd(CMD_DATA_HEAD, remaining);
    uint32_t granted = 0;
    const auto any_size = [](uint32_t, uint32_t) { return true; };
    if (!run_command_u32(link, c, bDlBoot, Purge::EveryAttempt, granted, any_size, 0)) {
        LOG_DEBUG(link, "Package_data_head %u times and fail", static_cast<unsigned>(COMMAND_ATTEMPTS));
        return -1;
    }
    if (tbSize) *tbSize = granted;
    return 0;
}

int32_t package_data_single(const Link &link, uint8_t *data, bool bDlBoot) {
    if (data == nullptr) return -1;
    const uint32_t plain_len = load_le32(data + 4);
    if (!run_command(link, data, plain_len, bDlBoot, Purge::EveryAttempt, nullptr, CMD_RSP_DATA_MAX,
                     [](uint8_t) { return true; })) {
        LOG_DEBUG(link, "Package_data_single %u times and fail", static_cast<unsigned>(COMMAND_ATTEMPTS));
        return -1;
    }
    return 0;
}

int32_t package_done(const Link &link, bool bDlBoot) {
    ShortCmd c = make_cmd(CMD_DONE);
    if (!run_command(link, c, bDlBoot, Purge::AfterSuccess)) {
        LOG_DEBUG(link, "Package done %u times and fail", static_cast<unsigned>(COMMAND_ATTEMPTS));
        return -1;
    }
    LOG_DEBUG(link, "Package done success");
    return 0;
}

int32_t package_base_info(const Link &link, enBurnImageType type, bool bDlBoot) {
    if (package_get_version(link, bDlBoot) != 0) return -1;
    if (package_sel_image(link, type, bDlBoot) != 0) return -1;
    if (package_verify_image(link, bDlBoot) != 0) return -1;
    return 0;
}

namespace {

// One granted block of a transfer, in a frame of its own.
int32_t send_block(const Link &link, const uint8_t *frame, uint32_t offset, uint32_t size, uint16_t counter,
                   bool bDlBoot) {
    std::vector<uint8_t> block(FRAME_OVERHEAD + size);
    std::memcpy(block.data(), frame, 4);
    block[1] = static_cast<uint8_t>(counter);
    store_le32(block.data() + 4, size);
    std::memcpy(block.data() + FRAME_HEAD_LEN, frame + FRAME_HEAD_LEN + offset, size);
    return package_data_single(link, block.data(), bDlBoot);
}

}  // namespace

int32_t package_data(const Link &link, uint8_t *data, uint32_t pureDataSize, bool bDlBoot) {
    if (data == nullptr) return -1;
    uint32_t remain = pureDataSize;
    uint16_t counter = 0;
    while (remain != 0) {
        uint32_t granted = 0;
        if (package_data_head(link, remain, &granted, bDlBoot) != 0) {
            LOG_DEBUG(link, "package_data -> package_data_head fail");
            return -1;
        }
        if (granted >= pureDataSize) {
            // The whole transfer fits the grant: the caller's frame goes as it
            // is, with index 0, and ends the loop (at a later announcement the
            // device starts the transfer over).
            if (package_data_single(link, data, bDlBoot) != 0) {
                LOG_DEBUG(link, "package_data fail");
                return -1;
            }
            remain = 0;
            break;
        }
        // A grant of 0 never ends the transfer; one beyond the remaining count
        // (but short of the whole) would send bytes past the data.
        if (granted == 0 || granted > remain) {
            LOG_DEBUG(link, "package_data -> bad block size, tbSize = %u, remain = %u", granted, remain);
            return -1;
        }
        if (send_block(link, data, pureDataSize - remain, granted, counter, bDlBoot) != 0) {
            LOG_DEBUG(link, "package_data -> package_data_single fail");
            return -1;
        }
        remain -= granted;
        ++counter;
    }
    return package_done(link, bDlBoot);
}
