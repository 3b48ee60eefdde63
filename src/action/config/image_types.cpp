// Image type and erase-area tables, and the per-type lookups into the loaded configuration.
#include <string_view>

#include "config.h"
#include "profile.h"
#include "utils.h"

// Row index equals the type value.
const stImageTypeInfo gImage_type_info[IMAGE_TYPE_COUNT] = {
    {"BL", BTYPE_BOOTLOADER}, {"AP", BTYPE_AP},         {"CP", BTYPE_CP},
    {"FF", BTYPE_FLEXFILE},   {"OTHER1", BTYPE_OTHER1}, {"OTHER2", BTYPE_OTHER2},
    {"OTHER3", BTYPE_OTHER3}, {"OTHER4", BTYPE_OTHER4}, {"OTHER5", BTYPE_OTHER5},
};

const stImageTypeInfo gBasic_image_type_info[BASIC_IMAGE_TYPE_COUNT] = {
    {"BL", BTYPE_BOOTLOADER},
    {"AP", BTYPE_AP},
    {"CP", BTYPE_CP},
    {"FF", BTYPE_FLEXFILE},
};

const stEraseTypeInfo gErase_type_info[ERASE_AREA_COUNT] = {
    {"ALL", ERASETYPE_ALL},
    {"NVM", ERASETYPE_NVM},
    {"CAL", ERASETYPE_CAL},
};

namespace {

// Where one image type's settings live in the record. BL and AP have no storage text.
struct ImageFields {
    char (stIniCfg::*path)[PATH_LEN];
    uint32_t stIniCfg::*addr;
    char (stIniCfg::*storage)[STOR_TYPE_LEN];
};

constexpr ImageFields IMAGE_FIELDS[IMAGE_TYPE_COUNT] = {
    {&stIniCfg::blPath, &stIniCfg::blBurnAddr, nullptr},
    {&stIniCfg::sysPath, &stIniCfg::sysnBurnAddr, nullptr},
    {&stIniCfg::cpSysPath, &stIniCfg::cpSysBurnAddr, &stIniCfg::cpSysStorType},
    {&stIniCfg::flexF0Path, &stIniCfg::flexF0BurnAddr, &stIniCfg::flexF0StorType},
    {&stIniCfg::otherF1Path, &stIniCfg::otherF1BurnAddr, &stIniCfg::otherF1StorType},
    {&stIniCfg::otherF2Path, &stIniCfg::otherF2BurnAddr, &stIniCfg::otherF2StorType},
    {&stIniCfg::otherF3Path, &stIniCfg::otherF3BurnAddr, &stIniCfg::otherF3StorType},
    {&stIniCfg::otherF4Path, &stIniCfg::otherF4BurnAddr, &stIniCfg::otherF4StorType},
    {&stIniCfg::otherF5Path, &stIniCfg::otherF5BurnAddr, &stIniCfg::otherF5StorType},
};

bool known_type(const stDeliverableProfile &profile, enBurnImageType imgType) {
    for (const stImageTypeInfo &row : profile.imageTypes)
        if (row.type == imgType) return true;
    return false;
}

// Where a type's settings live; null for a type this deliverable does not know.
const ImageFields *fields_of(const stDeliverableProfile &profile, enBurnImageType imgType) {
    return imgType < IMAGE_TYPE_COUNT && known_type(profile, imgType) ? &IMAGE_FIELDS[imgType] : nullptr;
}

// Plain substring search with letter case; ap_flash is tested first.
uint32_t store_type_of(std::string_view type) {
    if (type.find("ap_flash") != std::string_view::npos) return STYPE_AP_FLASH;
    if (type.find("cp_flash") != std::string_view::npos) return STYPE_CP_FLASH;
    return STYPE_INVALID;
}

}  // namespace

const char *get_img_path(const stDeliverableProfile &profile, enBurnImageType imgType, stIniCfg *iniCfg) {
    const ImageFields *f = fields_of(profile, imgType);
    return f && iniCfg ? iniCfg->*f->path : nullptr;
}

uint32_t get_img_addr(const stDeliverableProfile &profile, enBurnImageType imgType, const stIniCfg *iniCfg) {
    const ImageFields *f = fields_of(profile, imgType);
    return f && iniCfg ? iniCfg->*f->addr : 0;
}

uint32_t getStoreType(const char *type) {
    return type ? store_type_of(type) : STYPE_INVALID;
}

uint32_t get_storage_type(const stDeliverableProfile &profile, enBurnImageType imgType, const stIniCfg *iniCfg) {
    const ImageFields *f = fields_of(profile, imgType);
    if (!f || !iniCfg) return STYPE_INVALID;
    if (!f->storage) return STYPE_AP_FLASH;  // BL and AP always go to the AP flash
    const uint32_t named = store_type_of(field_text(iniCfg->*f->storage));
    if (imgType == BTYPE_CP && named == STYPE_INVALID) return STYPE_CP_FLASH;
    return named;
}
