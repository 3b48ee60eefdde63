// The enumerations that the requests, the configuration and the protocol share.
#pragma once

#include <cstdint>

// Plain numbered selectors, each stored in 32 bits, convert implicitly to integers but need a cast
// back, which checks no range.
enum enBurnImageType : uint32_t {
    // Also report_progress's default image, so 0 there doesn't prove an image is concerned.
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
    // Zero-filled storage reads as this value, not as unset.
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
    // Not contiguous: 2 to 254 have no name.
    STYPE_INVALID = 255,
};
