// Request records: what a front end hands an action (the primary record), and
// what an action's checks make of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "enums.h"
#include "field_widths.h"

// Text field widths of the primary record. `port` is wider than on the
// original platform so that whole device paths such as /dev/serial/by-id/... fit.
inline constexpr std::size_t PORT_NAME_LEN = 256;
inline constexpr std::size_t ACTION_NAME_LEN = 12;
inline constexpr std::size_t BURN_TYPE_LEN = 40;
inline constexpr std::size_t BURN_LIST_LEN = 40;
inline constexpr std::size_t ERASE_SECTION_LEN = 32;
inline constexpr std::size_t ERASE_LIST_LEN = 30;
inline constexpr std::size_t READ_SECTION_LEN = 280;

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
