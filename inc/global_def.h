// Shared records, tables and enumerations of Quillo and Tessaline.
// Wire and file records are packed and little-endian; their sizes are pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------
enum enBurnImageType : uint32_t {
    BTYPE_BOOTLOADER = 0,
    BTYPE_AP = 1,
    BTYPE_CP = 2,
    BTYPE_FLEXFILE = 3,
    BTYPE_OTHER1 = 4,
    BTYPE_OTHER2 = 5,
    BTYPE_OTHER3 = 6,
    BTYPE_OTHER4 = 7,
    BTYPE_OTHER5 = 8,
    BTYPE_HEAD = 9,
    BTYPE_AGBOOT = 10,
    BTYTE_DLBOOT = 11,
    BTYPE_INVALID = 12,
};

enum enEraseSectionType : uint32_t {
    ERASETYPE_ALL = 0,
    ERASETYPE_NVM = 1,
    ERASETYPE_CAL = 2,
};

enum enSynHandshakeType : uint32_t {
    SYNC_HANDSHAKE_DLBOOT = 0,
    SYNC_HANDSHAKE_AGBOOT = 1,
    SYNC_HANDSHAKE_LPC = 2,
};

enum enHashType : uint32_t {
    HTYPE_NOHASH = 0,
    HTYPE_SWHASH = 1,
    HTYPE_HWHASH = 2,
};

enum enEraseType : uint32_t {
    ETYPE_BLOCK = 0,
    ETYPE_CHIP = 1,
};

enum enStorageType : uint32_t {
    STYPE_AP_FLASH = 0,
    STYPE_CP_FLASH = 1,
    STYPE_INVALID = 255,
};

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

// ---------------------------------------------------------------------------
// Field widths. A text field of width N holds at most N-1 characters.
// `port` is wider than on the original platform so that whole device paths
// such as /dev/serial/by-id/... fit.
// ---------------------------------------------------------------------------
inline constexpr std::size_t PORT_NAME_LEN = 256;
inline constexpr std::size_t PATH_LEN = 256;
inline constexpr std::size_t ACTION_NAME_LEN = 12;
inline constexpr std::size_t BURN_TYPE_LEN = 40;
inline constexpr std::size_t BURN_LIST_LEN = 40;
inline constexpr std::size_t ERASE_SECTION_LEN = 32;
inline constexpr std::size_t ERASE_LIST_LEN = 30;
inline constexpr std::size_t READ_SECTION_LEN = 280;
inline constexpr std::size_t AT_CMD_LEN = 30;
inline constexpr std::size_t STOR_TYPE_LEN = 20;

// ---------------------------------------------------------------------------
// Request records
// ---------------------------------------------------------------------------
struct stPrimCliCfg {
    char port[PORT_NAME_LEN];
    char cfgFile[PATH_LEN];
    char action[ACTION_NAME_LEN];
    char reset;
    char skipAgDl;
    char burnFileType[BURN_TYPE_LEN];
    char burnFileList[BURN_LIST_LEN];
    char eraseSection[ERASE_SECTION_LEN];
    char eraseList[ERASE_LIST_LEN];
    char readSection[READ_SECTION_LEN];
};

typedef int32_t (*ActionHandleFuncP)(stPrimCliCfg *priCfg);

struct stAction {
    const char *actionName;
    ActionHandleFuncP actionFunc;
};

struct stParseBurnCliCfg {
    char port[PORT_NAME_LEN];
    char cfgFile[PATH_LEN];
    enBurnImageType bFileType;
    char skipAgDl;
    char reset;
};

struct stParseEraseCliCfg {
    char port[PORT_NAME_LEN];
    char cfgFile[PATH_LEN];
    char skipAgDl;
    uint32_t eraseStartAddr;
    uint32_t eraseLen;
    uint8_t eraseType;
};

struct stParseReadMemClifCfg {
    char port[PORT_NAME_LEN];
    char cfgFile[PATH_LEN];
    char skipAgDl;
    char filePath[PATH_LEN];
    uint32_t readStartAddr;
    uint32_t readLen;
};

// ---------------------------------------------------------------------------
// Configuration (the INI file)
// ---------------------------------------------------------------------------
struct stIniCfg {
    uint32_t agBaud;
    uint32_t dlBaud;
    uint32_t detect;
    char rstAtCmd[AT_CMD_LEN];
    uint32_t atBaud;
    uint32_t pullupQspi;
    uint32_t dribble_dld_en;
    uint32_t debug;
    uint32_t uart_timeout;
    uint32_t usb_enable;
    uint32_t skip_addr_align;
    char formatPath[PATH_LEN];
    char pkgPath[PATH_LEN];
    char agPath[PATH_LEN];
    char blPath[PATH_LEN];
    uint32_t blBurnAddr;
    char sysPath[PATH_LEN];
    uint32_t sysnBurnAddr;
    char cpSysPath[PATH_LEN];
    uint32_t cpSysBurnAddr;
    char cpSysStorType[STOR_TYPE_LEN];
    char flexF0Path[PATH_LEN];
    uint32_t flexF0BurnAddr;
    char flexF0StorType[STOR_TYPE_LEN];
    char otherF1Path[PATH_LEN];
    uint32_t otherF1BurnAddr;
    char otherF1StorType[STOR_TYPE_LEN];
    char otherF2Path[PATH_LEN];
    uint32_t otherF2BurnAddr;
    char otherF2StorType[STOR_TYPE_LEN];
    char otherF3Path[PATH_LEN];
    uint32_t otherF3BurnAddr;
    char otherF3StorType[STOR_TYPE_LEN];
    char otherF4Path[PATH_LEN];
    uint32_t otherF4BurnAddr;
    char otherF4StorType[STOR_TYPE_LEN];
    char otherF5Path[PATH_LEN];
    uint32_t otherF5BurnAddr;
    char otherF5StorType[STOR_TYPE_LEN];
    uint32_t agCtrlMagic;
    uint32_t apSize;
    uint32_t cpSIze;
};

struct stImageTypeInfo {
    const char *typeName;
    enBurnImageType type;
};

struct stEraseTypeInfo {
    const char *typeName;
    enEraseSectionType type;
};

inline constexpr std::size_t IMAGE_TYPE_COUNT = 9;
inline constexpr std::size_t ERASE_AREA_COUNT = 3;
extern const stImageTypeInfo gImage_type_info[IMAGE_TYPE_COUNT];
extern const stEraseTypeInfo gErase_type_info[ERASE_AREA_COUNT];

// ---------------------------------------------------------------------------
// Download protocol records
// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// Package file records
// ---------------------------------------------------------------------------
struct stFileHeaderExt {
    char ver[8];
    uint32_t magicnumber;
    uint32_t date;
    uint32_t imagenumber;
    char crypt[8];
    uint16_t vt;
    uint16_t vtsize;
    uint32_t rsvd;
    uint32_t rsvd2;
    uint32_t rsvd3;
    uint32_t rsvd4;
    uint32_t pData;
};

struct stFieldInfoExt {
    char name[64];
    uint32_t addr;
    uint32_t flashsize;
    uint32_t offset;
    uint32_t size;
    char hash[256];
    char type[16];
    uint16_t vt;
    uint16_t vtsize;
    uint32_t rsvd;
    uint32_t pData;
};

enum VTE : uint16_t {
    VTE_NULL = 0,
    VTE_ATTRVAL = 1,
    VTE_ATTRSTR = 2,
    VTE_MACROTUPLEVAL = 3,
    VTE_OLDTOOLTAG = 4,
    VTE_END = 5,
};

struct AttributeVal {
    char name[64];
    uint32_t val;
};

struct AttributeString {
    char name[64];
    char str[64];
};

struct MacroTupleVal {
    AttributeVal val1;
    AttributeVal val2;
};

struct VARIANTARGEXT {
    uint16_t kind;
    uint16_t pad;
    union {
        AttributeVal attrVal;
        AttributeString attrStr;
        MacroTupleVal macroTuple;
        uint8_t raw[136];
    } u;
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
static_assert(sizeof(stFileHeaderExt) == 52);
static_assert(sizeof(stFieldInfoExt) == 364);
static_assert(offsetof(stFieldInfoExt, vt) == 352);
static_assert(sizeof(AttributeVal) == 68);
static_assert(sizeof(AttributeString) == 128);
static_assert(sizeof(MacroTupleVal) == 136);
static_assert(sizeof(VARIANTARGEXT) == 140);
