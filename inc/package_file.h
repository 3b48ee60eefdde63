// Package file records, as the split reads them: a file header, then per image
// a field record; either may be followed by a variant block of `vtsize` bytes
// (present only when `vt` is non-zero too) made of VARIANTARGEXT records, which
// the split steps over. Packed; every number little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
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

// `name` and `type` need not end in a NUL: a full field is that many characters.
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

static_assert(sizeof(stFileHeaderExt) == 52);
static_assert(offsetof(stFileHeaderExt, imagenumber) == 16);
static_assert(offsetof(stFileHeaderExt, vt) == 28);
static_assert(offsetof(stFileHeaderExt, vtsize) == 30);

static_assert(sizeof(stFieldInfoExt) == 364);
static_assert(offsetof(stFieldInfoExt, name) == 0 && sizeof(stFieldInfoExt::name) == 64);
static_assert(offsetof(stFieldInfoExt, addr) == 64);
static_assert(offsetof(stFieldInfoExt, flashsize) == 68);
static_assert(offsetof(stFieldInfoExt, offset) == 72);
static_assert(offsetof(stFieldInfoExt, size) == 76);
static_assert(offsetof(stFieldInfoExt, type) == 336 && sizeof(stFieldInfoExt::type) == 16);
static_assert(offsetof(stFieldInfoExt, vt) == 352);
static_assert(offsetof(stFieldInfoExt, vtsize) == 354);

static_assert(sizeof(AttributeVal) == 68);
static_assert(sizeof(AttributeString) == 128);
static_assert(sizeof(MacroTupleVal) == 136);
static_assert(sizeof(VARIANTARGEXT) == 140);
