// Image type and erase-area tables, and the path, address and storage lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_context.h"
#include "config.h"
#include "utils.h"

namespace {

// Checks the tables that describe image types and erase areas, then the lookups that turn an image
// type into a path, a burn address and a storage type. The enum values double as table indexes, so
// the order of the rows is part of the contract and is tested first. The lookup tests fill a
// zeroed stIniCfg by hand, without loading a file, and ask for each type through gQuillo_profile.
TEST(ImageTables, NamesInTypeOrder) {
    const char *names[] = {"BL", "AP", "CP", "FF", "OTHER1", "OTHER2", "OTHER3", "OTHER4", "OTHER5"};
    for (std::size_t i = 0; i < IMAGE_TYPE_COUNT; ++i) {
        EXPECT_STREQ(gImage_type_info[i].typeName, names[i]);
        EXPECT_EQ(gImage_type_info[i].type, static_cast<enBurnImageType>(i));
    }
    EXPECT_STREQ(gErase_type_info[ERASETYPE_ALL].typeName, "ALL");
    EXPECT_STREQ(gErase_type_info[ERASETYPE_NVM].typeName, "NVM");
    EXPECT_STREQ(gErase_type_info[ERASETYPE_CAL].typeName, "CAL");
    for (std::size_t i = 0; i < ERASE_AREA_COUNT; ++i)
        EXPECT_EQ(gErase_type_info[i].type, static_cast<enEraseSectionType>(i));
}

// Every type reads its own fields, and the path points into the record itself.
TEST(ImageLookups, PathAndAddressPerType) {
    stIniCfg cfg;
    std::memset(&cfg, 0, sizeof cfg);
    // This array and addrs below must follow the order of the image types, because t indexes both
    // and is also cast to the type.
    char *paths[] = {cfg.blPath,      cfg.sysPath,     cfg.cpSysPath,   cfg.flexF0Path, cfg.otherF1Path,
                     cfg.otherF2Path, cfg.otherF3Path, cfg.otherF4Path, cfg.otherF5Path};
    uint32_t *addrs[] = {&cfg.blBurnAddr,      &cfg.sysnBurnAddr,    &cfg.cpSysBurnAddr,
                         &cfg.flexF0BurnAddr,  &cfg.otherF1BurnAddr, &cfg.otherF2BurnAddr,
                         &cfg.otherF3BurnAddr, &cfg.otherF4BurnAddr, &cfg.otherF5BurnAddr};
    // The first loop fills every field before the second reads any, so a lookup wired to a
    // neighbour's field returns a wrong value instead of an empty one. Addresses run from 0x1000
    // for BL to 0x9000 for OTHER5; none is 0, which is the answer for a type without an address.
    for (uint32_t t = 0; t < IMAGE_TYPE_COUNT; ++t) {
        copy_text(paths[t], PATH_LEN, "img" + std::to_string(t));
        *addrs[t] = 0x1000 * (t + 1);
    }
    for (uint32_t t = 0; t < IMAGE_TYPE_COUNT; ++t) {
        const auto type = static_cast<enBurnImageType>(t);
        // Compares pointers, not text: a copy of the path would fail.
        EXPECT_EQ(get_img_path(gQuillo_profile, type, &cfg), paths[t]) << t;
        EXPECT_EQ(get_img_addr(gQuillo_profile, type, &cfg), 0x1000 * (t + 1)) << t;
    }
    cfg.otherF3Path[0] = '\0';
    ASSERT_NE(get_img_path(gQuillo_profile, BTYPE_OTHER3, &cfg), nullptr);  // empty, not null
    EXPECT_STREQ(get_img_path(gQuillo_profile, BTYPE_OTHER3, &cfg), "");

    // Types without a file entry of their own, and a number beyond the enum, must get the null
    // path, address 0 and the invalid storage rather than an index past the table.
    for (const auto type : {BTYPE_HEAD, BTYPE_AGBOOT, BTYTE_DLBOOT, BTYPE_INVALID, static_cast<enBurnImageType>(1000)}) {
        EXPECT_EQ(get_img_path(gQuillo_profile, type, &cfg), nullptr) << type;
        EXPECT_EQ(get_img_addr(gQuillo_profile, type, &cfg), 0u) << type;
        EXPECT_EQ(get_storage_type(gQuillo_profile, type, &cfg), STYPE_INVALID) << type;
    }
}

// The name may sit anywhere in the text, as in flash_cp_flash2, but its case must match. When both
// names occur, ap_flash wins even if it comes second.
TEST(StoreType, SubstringWithLetterCase) {
    const struct {
        const char *text;
        uint32_t want;
    } cases[] = {
        {"ap_flash", STYPE_AP_FLASH},        {"cp_flash", STYPE_CP_FLASH},   {"flash_cp_flash2", STYPE_CP_FLASH},
        {"cp_flash ap_flash", STYPE_AP_FLASH}, {"Cp_Flash", STYPE_INVALID},  {"AP_FLASH", STYPE_INVALID},
        {"", STYPE_INVALID},                 {"nand", STYPE_INVALID},
    };
    for (const auto &c : cases) EXPECT_EQ(getStoreType(c.text), c.want) << c.text;
    EXPECT_EQ(getStoreType(nullptr), STYPE_INVALID);
}

TEST(StorageLookup, ByType) {
    const struct {
        enBurnImageType type;
        const char *storage;  // written into the type's storage text (BL and AP: into every one)
        uint32_t want;
    } cases[] = {
        {BTYPE_BOOTLOADER, "cp_flash", STYPE_AP_FLASH},  // BL and AP ignore the file
        {BTYPE_AP, "cp_flash", STYPE_AP_FLASH},
        {BTYPE_AP, "", STYPE_AP_FLASH},
        {BTYPE_CP, "", STYPE_CP_FLASH},  // CP falls back to the CP flash
        {BTYPE_CP, "nand", STYPE_CP_FLASH},
        {BTYPE_CP, "ap_flash", STYPE_AP_FLASH},
        {BTYPE_FLEXFILE, "", STYPE_INVALID},  // the others stay invalid
        {BTYPE_FLEXFILE, "cp_flash", STYPE_CP_FLASH},
        {BTYPE_OTHER1, "ap_flash", STYPE_AP_FLASH},
        {BTYPE_OTHER5, "cp_flash", STYPE_CP_FLASH},
        {BTYPE_OTHER5, "Cp_Flash", STYPE_INVALID},
    };
    for (const auto &c : cases) {
        stIniCfg cfg;
        std::memset(&cfg, 0, sizeof cfg);
        char *texts[] = {cfg.cpSysStorType,   cfg.flexF0StorType,  cfg.otherF1StorType, cfg.otherF2StorType,
                         cfg.otherF3StorType, cfg.otherF4StorType, cfg.otherF5StorType};
        // For BL and AP the text goes into all seven fields, so a lookup that consulted any of
        // them would answer CP flash for cp_flash instead of the fixed AP flash.
        if (c.type <= BTYPE_AP) {
            for (char *t : texts) copy_text(t, STOR_TYPE_LEN, c.storage);
        } else {
            // texts starts at CP, which is type 2, so the offset maps CP to 0 and OTHER5, type 8,
            // to 6, the last entry.
            copy_text(texts[c.type - BTYPE_CP], STOR_TYPE_LEN, c.storage);
        }
        EXPECT_EQ(get_storage_type(gQuillo_profile, c.type, &cfg), c.want) << c.type << " " << c.storage;
    }
}

}  // namespace
