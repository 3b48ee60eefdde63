// Configuration records: what the INI file fills, and the tables of image
// types and erase areas that names from outside are looked up in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "enums.h"
#include "field_widths.h"

// Text field widths of the INI record (a path is PATH_LEN wide).
inline constexpr std::size_t AT_CMD_LEN = 30;
inline constexpr std::size_t STOR_TYPE_LEN = 20;
inline constexpr std::size_t AGBAUD_FALLBACK_LEN = 80;  // [config] agbaud_fallback: the lower agent rates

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
    char agBaudFallback[AGBAUD_FALLBACK_LEN];  // empty: no step-down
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
