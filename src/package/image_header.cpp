// The 272-byte image header that precedes the agent boot and every image.
#include <array>
#include <cstring>
#include <vector>

#include "file_facts.h"
#include "package.h"
#include "package_internal.h"
#include "sha256.h"
#include "utils.h"

using namespace package_detail;

namespace {

constexpr std::size_t HEADER_LEN = sizeof(stImgHead);
using HeaderBytes = std::array<uint8_t, HEADER_LEN>;

constexpr uint32_t HEADER_VERSION = 0x10000001u;
constexpr uint32_t HEADER_DATE = 0x20180507u;
constexpr uint32_t LOAD_LOCATION = 0x04010000u;
constexpr std::size_t HASHIH_OFFSET = offsetof(stImgHead, hashih);
constexpr std::size_t DIGEST_LEN = 32;
constexpr std::size_t STREAM_CHUNK = 0x10000;

// The header as it goes on the wire, every number little-endian.
HeaderBytes to_wire(const stImgHead &h) {
    HeaderBytes b{};
    store_le32(&b[0], h.verinfo.vVal);
    store_le32(&b[4], h.verinfo.id);
    store_le32(&b[8], h.verinfo.dtm);
    store_le32(&b[12], h.verinfo.rsvd);
    store_le32(&b[16], h.imgnum);
    b[20] = h.ctlinfo.hashtype;
    b[21] = h.ctlinfo.loadtype;
    store_le16(&b[22], h.ctlinfo.baudratectrl);
    b[24] = static_cast<uint8_t>(h.rsvd0.byte0_pullup_qspi | h.rsvd0.byte0_dribble_dld_en << 1 |
                                 h.rsvd0.byte0_dribble_cur_valid << 2 | h.rsvd0.byte0_rsvd << 3);
    b[25] = h.rsvd0.byte1;
    b[26] = h.rsvd0.byte2;
    b[27] = h.rsvd0.byte3;
    store_le32(&b[28], h.rsvd1);
    std::memcpy(&b[32], h.hashih, sizeof h.hashih);
    const stImgBody &body = h.imgbody;
    store_le32(&b[64], body.id);
    store_le32(&b[68], body.burnaddr);
    store_le32(&b[72], body.ldloc);
    store_le32(&b[76], body.size);
    b[80] = static_cast<uint8_t>(body.agDlCtrl.ctrlMagic | body.agDlCtrl.cpFlashSizeMB << 4);
    b[81] = body.agDlCtrl.apFlashSizeMB;
    b[82] = body.agDlCtrl.rsvd;
    b[83] = body.agDlCtrl.chkSum;
    std::memcpy(&b[84], body.reserve, sizeof body.reserve);
    std::memcpy(&b[96], body.hashv, sizeof body.hashv);
    std::memcpy(&b[128], body.ecdsasign, sizeof body.ecdsasign);
    std::memcpy(&b[192], body.pubkey, sizeof body.pubkey);
    store_le32(&b[256], h.rsvdarea.rsvdAreaId);
    store_le32(&b[260], h.rsvdarea.rsvdAreaSize);
    std::memcpy(&b[264], h.rsvdarea.rsvd, sizeof h.rsvdarea.rsvd);
    return b;
}

uint16_t baud_control(uint32_t baud) {
    if (baud == 0) return 0;
    return static_cast<uint16_t>(0x8000u + (baud / 100u) % 0x8000u);
}

void set_download_control(stAgDlUpgCtrl &ctl, const stImgHeaderInfo &info) {
    ctl.ctrlMagic = info.ctrlMaigc % 16u;
    ctl.cpFlashSizeMB = info.cpSize % 16u;
    ctl.apFlashSizeMB = static_cast<uint8_t>(info.apSize % 256u);
    ctl.rsvd = 0;
    ctl.chkSum = static_cast<uint8_t>(ctl.ctrlMagic + ctl.cpFlashSizeMB + ctl.apFlashSizeMB + ctl.rsvd);
}

void set_flags(stImgHdRsvd0 &r, const stImgHeaderInfo &info) {
    r = stImgHdRsvd0{};
    r.byte0_pullup_qspi = info.pullupQspi & 1u;
    // Dribble download concerns images burned over a UART; the agent boot (address 0) has none.
    if (info.addr == 0 || info.bUsb) return;
    if (info.dribble_dld_en == 0) {
        r.byte0_dribble_dld_en = 0;
        r.byte0_dribble_cur_valid = 1;
    } else {
        r.byte0_dribble_dld_en = 1;
        r.byte0_dribble_cur_valid = (info.addr & 0xFFFFu) != 0 ? 1 : 0;
    }
}

}  // namespace

void init_image_header(stImgHead *p) {
    if (p == nullptr) return;
    std::memset(p, 0, sizeof *p);
    p->verinfo.vVal = HEADER_VERSION;
    p->verinfo.id = get_imageid(BTYPE_HEAD);
    p->verinfo.dtm = HEADER_DATE;
    p->imgnum = 1;
    p->ctlinfo.hashtype = get_hashtype(HTYPE_NOHASH);
    p->imgbody.id = get_imageid(BTYPE_BOOTLOADER);
    p->imgbody.ldloc = LOAD_LOCATION;
}

namespace {

// The fields every header takes from its caller; the rest are constant.
stImgHead described_header(enBurnImageType type, const uint8_t *hashV, uint32_t imgSize, uint32_t baud,
                           uint32_t addr, enHashType hType) {
    stImgHead h;
    init_image_header(&h);
    h.imgbody.id = get_imageid(type);
    h.imgbody.size = imgSize;
    h.imgbody.burnaddr = addr;
    std::memcpy(h.imgbody.hashv, hashV, sizeof h.imgbody.hashv);
    h.ctlinfo.baudratectrl = baud_control(baud);
    h.ctlinfo.hashtype = get_hashtype(hType);
    return h;
}

// Seals the header with its self-digest and sends it as one data transfer.
int32_t send_header(const Link &link, const stImgHead &h, bool bDlBoot) {
    // The self-digest covers the header with its own digest field still zero.
    std::vector<uint8_t> frame(FRAME_OVERHEAD + HEADER_LEN);
    fill_frame_head(frame.data(), CMD_DOWNLOAD_DATA, CMD_ORDER_ID, CMD_NORDER_ID, HEADER_LEN);
    const HeaderBytes wire = to_wire(h);
    uint8_t *const header = frame.data() + FRAME_HEAD_LEN;
    std::memcpy(header, wire.data(), wire.size());
    sha256_calc(header, HEADER_LEN, header + HASHIH_OFFSET);

    const int32_t rc = package_data(link, frame.data(), HEADER_LEN, bDlBoot);
    if (rc == 0)
        LOG_DEBUG(link, "Image header send success");
    else
        LOG_DEBUG(link, "Image header send fail");
    return rc;
}

stImgHdRsvd0 rsvd0_of_word(uint32_t word) {
    stImgHdRsvd0 r{};
    r.byte0_pullup_qspi = word & 1u;
    r.byte0_dribble_dld_en = (word >> 1) & 1u;
    r.byte0_dribble_cur_valid = (word >> 2) & 1u;
    r.byte0_rsvd = (word >> 3) & 0x1Fu;
    r.byte1 = static_cast<uint8_t>(word >> 8);
    r.byte2 = static_cast<uint8_t>(word >> 16);
    r.byte3 = static_cast<uint8_t>(word >> 24);
    return r;
}

}  // namespace

int32_t package_image_head(const Link &link, const stImgHeaderInfo *imgHeaderInfo) {
    if (imgHeaderInfo == nullptr) return -1;
    const stImgHeaderInfo &info = *imgHeaderInfo;
    stImgHead h = described_header(info.type, info.hashV, info.imgSize, info.baud, info.addr, info.hType);
    set_download_control(h.imgbody.agDlCtrl, info);
    set_flags(h.rsvd0, info);
    return send_header(link, h, info.bDlBoot);
}

int32_t package_image_head(const Link &link, enBurnImageType type, const uint8_t *hashV, uint32_t imgSize,
                           uint32_t baud, uint32_t addr, enHashType hType, bool bDlBoot, uint32_t rsvd0) {
    if (hashV == nullptr) return -1;
    stImgHead h = described_header(type, hashV, imgSize, baud, addr, hType);
    h.rsvd0 = rsvd0_of_word(rsvd0);
    return send_header(link, h, bDlBoot);
}

int32_t get_img_sh256_value(const char *path, uint8_t *hash) {
    if (path == nullptr || hash == nullptr) return -1;
    const uint32_t size = get_file_size(path);
    FilePtr fp = open_file(path, "rb");
    if (!fp) return -1;
    return package_detail::digest_of_open_file(fp.get(), size, hash);
}

bool regular_file_digest(const char *path, uint32_t &size, uint8_t *hash) {
    if (path == nullptr || hash == nullptr) return false;
    FilePtr fp = open_regular_file(path, "rb");
    uint64_t bytes = 0;
    if (!fp || !regular_file_size(fp.get(), bytes) || bytes > UINT32_MAX) return false;
    size = static_cast<uint32_t>(bytes);
    if (size != 0) return package_detail::digest_of_open_file(fp.get(), size, hash) == 0;
    SHA256_CTX sha;  // the digest of no bytes
    sha256_init(&sha);
    sha256_final(&sha, hash);
    return true;
}

namespace package_detail {

int32_t digest_of_open_file(std::FILE *fp, uint32_t size, uint8_t *hash) {
    if (fp == nullptr || hash == nullptr) return -1;
    if (size == 0) return 0;  // like the one-shot digest, nothing to digest leaves `hash` alone

    // Streamed in 64 KiB pieces: the same digest as over the whole file, bounded memory.
    std::vector<uint8_t> piece(STREAM_CHUNK);
    SHA256_CTX ctx;
    sha256_init(&ctx);
    for (uint32_t left = size; left != 0;) {
        const uint32_t want = left < STREAM_CHUNK ? left : static_cast<uint32_t>(STREAM_CHUNK);
        if (read_file(fp, piece.data(), want) != want) return -1;
        sha256_update(&ctx, piece.data(), want);
        left -= want;
    }
    std::array<uint8_t, DIGEST_LEN> digest{};
    sha256_final(&ctx, digest.data());
    std::memcpy(hash, digest.data(), digest.size());
    return 0;
}

}  // namespace package_detail
