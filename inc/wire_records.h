// Download protocol records: the descriptions the downloads are given, the
// boot-loader and LPC opcodes, and the packed records of what goes on the wire
// (little-endian; their sizes are pinned below).
#pragma once

#include <cstddef>
#include <cstdint>

#include "enums.h"
#include "field_widths.h"

// Boot-loader command opcodes.
enum : uint8_t {
    CMD_GET_VERSION = 0x20,
    CMD_SEL_IMAGE = 0x21,
    CMD_VERIFY_IMAGE = 0x22,
    CMD_DATA_HEAD = 0x31,
    CMD_DOWNLOAD_DATA = 0x32,
    CMD_DONE = 0x3A,
    CMD_DISCONNECT = 0x40,
    CMD_INVALID = 0xFF,
};

// LPC command codes.
enum : uint8_t {
    LPC_FLASH_ERASE = 0x10,
    LPC_READ_MEM = 0x21,
    LPC_BURN_ONE = 0x42,
    LPC_GET_BURN_STATUS = 0x44,
    LPC_SYS_RST = 0xAA,
};

struct stAgDlInfo {
    char path[PATH_LEN];
    uint32_t baud;
    enHashType type;
    uint32_t pullupQspi;
    uint32_t ctrlMaigc;
    uint32_t apSize;
    uint32_t cpSize;
};

struct stImgHeaderInfo {
    enBurnImageType type;
    uint8_t hashV[32];
    uint32_t imgSize;
    uint32_t baud;
    uint32_t addr;
    enHashType hType;
    bool bDlBoot;
    uint32_t pullupQspi;
    uint32_t ctrlMaigc;
    uint32_t apSize;
    uint32_t cpSize;
    uint32_t dribble_dld_en;
    bool bUsb;
};

#pragma pack(push, 1)
struct stVersionInfo {
    uint32_t vVal;
    uint32_t id;
    uint32_t dtm;
    uint32_t rsvd;
};

struct stCtlInfo {
    uint8_t hashtype;
    uint8_t loadtype;
    uint16_t baudratectrl;
};

struct stImgHdRsvd0 {
    uint8_t byte0_pullup_qspi : 1;
    uint8_t byte0_dribble_dld_en : 1;
    uint8_t byte0_dribble_cur_valid : 1;
    uint8_t byte0_rsvd : 5;
    uint8_t byte1;
    uint8_t byte2;
    uint8_t byte3;
};

struct stAgDlUpgCtrl {
    uint8_t ctrlMagic : 4;
    uint8_t cpFlashSizeMB : 4;
    uint8_t apFlashSizeMB;
    uint8_t rsvd;
    uint8_t chkSum;
};

struct stImgBody {
    uint32_t id;
    uint32_t burnaddr;
    uint32_t ldloc;
    uint32_t size;
    stAgDlUpgCtrl agDlCtrl;
    uint8_t reserve[12];
    uint8_t hashv[32];
    uint8_t ecdsasign[64];
    uint8_t pubkey[64];
};

struct stReservedArea {
    uint32_t rsvdAreaId;
    uint32_t rsvdAreaSize;
    uint8_t rsvd[8];
};

struct stImgHead {
    stVersionInfo verinfo;
    uint32_t imgnum;
    stCtlInfo ctlinfo;
    stImgHdRsvd0 rsvd0;
    uint32_t rsvd1;
    uint8_t hashih[32];
    stImgBody imgbody;
    stReservedArea rsvdarea;
};

// Boot-loader command frame with room for four data bytes.
struct stCmd {
    uint8_t cmd;
    uint8_t index;
    uint8_t order_id;
    uint8_t norder_id;
    uint32_t len;
    uint8_t data[4];
    uint32_t fcs;
};

// Record view of a boot-loader response head.
struct stRsp {
    uint8_t cmd;
    uint8_t index;
    uint8_t order_id;
    uint8_t norder_id;
    uint8_t state;
    uint8_t len;
    uint8_t data[12];
    uint32_t fcs;
};

inline constexpr std::size_t LPC_DATA_MAX = 4096;

struct stLpcCmd {
    uint8_t cmd;
    uint8_t index;
    uint8_t order_id;
    uint8_t norder_id;
    uint32_t len;
    uint8_t data[LPC_DATA_MAX];
    uint32_t fcs;
};

struct stLpcRsp {
    uint8_t cmd;
    uint8_t index;
    uint8_t order_id;
    uint8_t norder_id;
    uint8_t state;
    uint8_t len;
    uint8_t data[256];
    uint32_t fcs;
};
#pragma pack(pop)

static_assert(sizeof(stVersionInfo) == 16);
static_assert(sizeof(stCtlInfo) == 4);
static_assert(sizeof(stImgHdRsvd0) == 4);
static_assert(sizeof(stAgDlUpgCtrl) == 4);
static_assert(sizeof(stImgBody) == 192);
static_assert(sizeof(stReservedArea) == 16);
static_assert(sizeof(stImgHead) == 272);
static_assert(offsetof(stImgHead, hashih) == 32);
static_assert(offsetof(stImgHead, imgbody) == 64);
static_assert(sizeof(stCmd) == 16);
static_assert(sizeof(stLpcCmd) == 8 + LPC_DATA_MAX + 4);
