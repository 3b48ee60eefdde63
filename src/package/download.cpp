// The two downloads: the agent boot to the boot ROM, and an image through the
// running agent boot in chunks of at most 64 KiB.
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "file_facts.h"
#include "package.h"
#include "package_internal.h"
#include "sha256.h"
#include "utils.h"

using namespace package_detail;

namespace {

constexpr uint32_t CHUNK_MAX = 0x10000;
// The agent boot runs in the device's RAM; a file far larger than any agent is
// refused before it is read into memory.
constexpr uint32_t AGENT_FILE_MAX = 16u << 20;

// Reads the whole file into `dst`; false when it does not open or comes short.
bool read_whole_file(const char *path, uint8_t *dst, uint32_t size) {
    FilePtr fp = open_file(path, "rb");
    return fp && read_file(fp.get(), dst, size) == size;
}

// The agent-boot header from an agent description: control value, flash
// sizes and the pull-up bit (the agent boot has address 0, so no dribble bits).
int32_t send_described_agboot_header(const Link &link, const stAgDlInfo &agInfo, const uint8_t *digest, uint32_t size) {
    stImgHeaderInfo info{};
    info.type = BTYPE_AGBOOT;
    std::memcpy(info.hashV, digest, sizeof info.hashV);
    info.imgSize = size;
    info.baud = agInfo.baud;
    info.addr = 0;
    info.hType = HTYPE_NOHASH;
    info.bDlBoot = true;
    info.pullupQspi = agInfo.pullupQspi;
    info.ctrlMaigc = agInfo.ctrlMaigc;
    info.apSize = agInfo.apSize;
    info.cpSize = agInfo.cpSize;
    info.dribble_dld_en = 0;
    info.bUsb = false;
    return package_image_head(link, &info);
}

// The agent download after the DL-boot handshake: header selection, the file,
// the header that `send_header(digest, size)` sends, a second DL-boot
// handshake, the agent's selection and its transfer.
template <class SendHeader>
int32_t download_agboot(const Link &link, std::string_view path, bool bLogDlBoot, SendHeader send_header) {
    LOG_DEBUG(link, "Burn agent boot start");
    report_progress(link, ProgressStage::AgentDownload);
    if (package_base_info(link, BTYPE_HEAD, true) != 0) return -1;

    const std::string path_z(path);
    const uint32_t size = get_file_size(path_z.c_str());
    if (size == 0) return fail_as(link, ErrorClass::ImageFile);
    if (size > AGENT_FILE_MAX) {
        LOG_ERROR(link, "Agent boot file too large: %u bytes, at most %u, path = %s", size, AGENT_FILE_MAX,
                  path_z.c_str());
        return fail_as(link, ErrorClass::ImageFile);
    }

    // The file is read once, straight into the data frame, so that the digest
    // in the header and the bytes sent are the same whatever the file does meanwhile.
    std::vector<uint8_t> frame(FRAME_OVERHEAD + static_cast<std::size_t>(size));  // the cap keeps it far from wrapping
    uint8_t *const body = frame.data() + FRAME_HEAD_LEN;
    if (!read_whole_file(path_z.c_str(), body, size)) return fail_as(link, ErrorClass::ImageFile);
    std::array<uint8_t, 32> digest{};
    sha256_calc(body, size, digest.data());

    if (send_header(digest.data(), size) != 0) return -1;
    if (burn_sync(link, SYNC_HANDSHAKE_DLBOOT, SYNC_REPEAT, bLogDlBoot) != 0) return -1;
    if (package_base_info(link, BTYPE_BOOTLOADER, true) != 0) return -1;

    fill_frame_head(frame.data(), CMD_DOWNLOAD_DATA, CMD_ORDER_ID, CMD_NORDER_ID, size);
    report_progress(link, ProgressStage::AgentDownload, 0, size);
    if (package_data(link, frame.data(), size, true) != 0) return -1;
    report_progress(link, ProgressStage::AgentDownload, size, size);
    LOG_DEBUG(link, "Burn agent boot success");
    return 0;
}

}  // namespace

int32_t burn_agboot(const Link &link, const stAgDlInfo *agInfo, bool bLogDlBoot) {
    if (agInfo == nullptr) return -1;
    return download_agboot(link, field_text(agInfo->path), bLogDlBoot, [&](const uint8_t *digest, uint32_t size) {
        return send_described_agboot_header(link, *agInfo, digest, size);
    });
}

int32_t burn_agboot(const Link &link, const char *path, uint32_t baud, uint32_t /*unused*/, uint32_t pullupQspi,
                    bool bLogDlBoot) {
    if (path == nullptr) return -1;
    return download_agboot(link, path, bLogDlBoot, [&](const uint8_t *digest, uint32_t size) {
        return package_image_head(link, BTYPE_AGBOOT, digest, size, baud, 0, HTYPE_NOHASH, true, pullupQspi);
    });
}

namespace {

// The first chunk ends at the next 64 KiB boundary of the flash address when
// `alignFirst`, unless everything fits one chunk anyway.
uint32_t chunk_length(bool first, uint32_t remain, uint32_t addr, bool alignFirst) {
    const uint32_t low = addr & 0xFFFFu;
    if (first && alignFirst && low != 0 && remain > CHUNK_MAX) return CHUNK_MAX - low;
    return remain < CHUNK_MAX ? remain : CHUNK_MAX;
}

int32_t send_described_image_header(const Link &link, enBurnImageType imgType, const uint8_t *digest, uint32_t size,
                                    uint32_t addr, uint32_t dribble_dld_en, bool bUsb) {
    stImgHeaderInfo info{};
    info.type = imgType;
    std::memcpy(info.hashV, digest, sizeof info.hashV);
    info.imgSize = size;
    info.baud = 0;
    info.addr = addr;
    info.hType = HTYPE_NOHASH;
    info.bDlBoot = false;
    info.dribble_dld_en = dribble_dld_en;
    info.bUsb = bUsb;
    return package_image_head(link, &info);
}

// Every chunk is a transfer of its own after its own handshake and selection.
// `sent` digests the bytes as they go out. Returns the count left unsent.
uint32_t send_chunks(const Link &link, enBurnImageType imgType, std::FILE *fp, uint32_t size, uint32_t addr,
                     bool alignFirst, SHA256_CTX &sent) {
    uint32_t remain = size;
    std::vector<uint8_t> chunk(FRAME_OVERHEAD + CHUNK_MAX);
    report_progress(link, ProgressStage::ImageDownload, 0, size, imgType);
    while (remain != 0) {
        if (burn_sync(link, SYNC_HANDSHAKE_AGBOOT, SYNC_REPEAT, false) != 0) break;
        if (package_base_info(link, imgType, false) != 0) break;
        const uint32_t len = chunk_length(remain == size, remain, addr, alignFirst);
        const std::size_t got = read_file(fp, chunk.data() + FRAME_HEAD_LEN, len);
        if (got != len) {
            LOG_DEBUG(link, "fread length != wanted length, freadLen = %u, wantedLen = %u", static_cast<unsigned>(got),
                      len);
            (void)fail_as(link, ErrorClass::ImageFile);
            break;
        }
        fill_frame_head(chunk.data(), CMD_DOWNLOAD_DATA, CMD_ORDER_ID, CMD_NORDER_ID, len);
        if (package_data(link, chunk.data(), len, false) != 0) break;
        sha256_update(&sent, chunk.data() + FRAME_HEAD_LEN, len);
        remain -= len;
        report_progress(link, ProgressStage::ImageDownload, size - remain, size, imgType);
        LOG_INFO(link, "Current progress: %d%%", progress_percent(size, remain));
    }
    return remain;
}

// The size of an open image as get_file_size() tells it of a path: 0 for what
// is no regular file or does not fit 32 bits.
uint32_t open_image_size(std::FILE *fp) {
    uint64_t size = 0;
    if (!regular_file_size(fp, size) || size > UINT32_MAX) return 0;
    return static_cast<uint32_t>(size);
}

// The image download: announcement, handshakes, header selection, the header
// that `send_header(link, digest, size)` sends, the chunks and the burn status.
// The file is opened once: the header's digest, the chunks and the report of
// what was sent all come from the same open file.
template <class SendHeader>
int32_t download_image(const Link &link, enBurnImageType imgType, const char *path, uint32_t addr,
                       enStorageType storType, bool alignFirst, bool bLogImgLine, SendHeader send_header) {
    if (path == nullptr) return -1;
    report_progress(link, ProgressStage::ImageDownload, 0, 0, imgType);
    if (burn_sync(link, SYNC_HANDSHAKE_LPC, SYNC_REPEAT, false) != 0) return -1;
    if (package_lpc_burn_one(link, imgType, storType) != 0) return -1;
    // Both handshakes run even when the first one failed.
    const int32_t first = burn_sync(link, SYNC_HANDSHAKE_AGBOOT, SYNC_REPEAT, false);
    const int32_t second = burn_sync(link, SYNC_HANDSHAKE_AGBOOT, SYNC_REPEAT, false);
    if (first != 0 || second != 0) return -1;
    if (package_base_info(link, BTYPE_HEAD, false) != 0) return -1;

    FilePtr fp = open_regular_file(path, "rb");
    const uint32_t size = fp ? open_image_size(fp.get()) : 0;
    if (size == 0) return fail_as(link, ErrorClass::ImageFile);
    std::array<uint8_t, 32> digest{};
    if (digest_of_open_file(fp.get(), size, digest.data()) != 0 || std::fseek(fp.get(), 0, SEEK_SET) != 0)
        return fail_as(link, ErrorClass::ImageFile);
    if (bLogImgLine) LOG_INFO(link, "imgType = %d, imgSize = %u, addr = 0x%x", static_cast<int>(imgType), size, addr);
    if (send_header(digest.data(), size) != 0) return -1;

    SHA256_CTX sent;
    sha256_init(&sent);
    const uint32_t remain = send_chunks(link, imgType, fp.get(), size, addr, alignFirst, sent);
    if (remain != 0) {
        LOG_DEBUG(link, "Burn image fail, remain = %u", remain);
        return -1;
    }
    const int32_t status = package_lpc_get_burn_status(link);
    ImageReport report{imgType, path, true, size, {}, status == 0};
    sha256_final(&sent, report.sha256.data());
    link.progress.on_image(report);
    return status;
}

}  // namespace

int32_t burn_image(const Link &link, enBurnImageType imgType, const char *path, uint32_t addr, enStorageType storType,
                   uint32_t dribble_dld_en, bool bUsb, bool bSkipAddrAlign, bool bLogImgLine) {
    return download_image(link, imgType, path, addr, storType, !bUsb && !bSkipAddrAlign, bLogImgLine,
                          [&](const uint8_t *digest, uint32_t size) {
                              return send_described_image_header(link, imgType, digest, size, addr, dribble_dld_en,
                                                                 bUsb);
                          });
}

int32_t burn_image(const Link &link, enBurnImageType imgType, const char *path, uint32_t addr, enStorageType storType,
                   bool bLogImgLine) {
    return download_image(link, imgType, path, addr, storType, false, bLogImgLine,
                          [&](const uint8_t *digest, uint32_t size) {
                              return package_image_head(link, imgType, digest, size, 0, addr, HTYPE_NOHASH, false, 0);
                          });
}
