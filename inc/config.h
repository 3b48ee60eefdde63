// Configuration: the INI file, the image type tables and lookups, the package split.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>
#include <span>

#include "context.h"
#include "global_def.h"

// One (section, key) pair of the INI file and the field it fills: a number
// read in its form, or a text field.
enum class enIniValueForm { Decimal, Hex, Text };
struct stIniKey {
    const char *section;
    const char *key;
    enIniValueForm form;
    uint32_t stIniCfg::*number;
    std::span<char> (*text)(stIniCfg &cfg);
};

// Every key of the file (42), and the 20 keys of the link, the control of the
// agent stage, the layout, the package, the agent boot and the four basic
// image types BL, AP, CP and FF.
inline constexpr std::size_t INI_KEY_COUNT = 43;
// The highest agent rate the image header can announce (15 bits of hundreds).
inline constexpr uint32_t AGENT_BAUD_ANNOUNCEABLE = 0x7FFFu * 100u;
inline constexpr std::size_t BASIC_INI_KEY_COUNT = 20;
extern const std::array<stIniKey, INI_KEY_COUNT> gIni_keys;
extern const std::array<stIniKey, BASIC_INI_KEY_COUNT> gBasic_ini_keys;

// The four basic image types, BL, AP, CP and FF (the first rows of gImage_type_info).
inline constexpr std::size_t BASIC_IMAGE_TYPE_COUNT = 4;
extern const stImageTypeInfo gBasic_image_type_info[BASIC_IMAGE_TYPE_COUNT];

// What the load hands the reader: the context (its profile's key table, its
// log), the record, and whether a pair was refused.
struct stIniLoad {
    const ActionContext &ctx;
    stIniCfg *cfg;
    bool refused;
};
// The key handler given to inih (`user` is a stIniLoad): stores the pairs of
// the profile's key table; always 1.
int parse_ini_handler(void *user, const char *group, const char *key, const char *value);
// The configuration load every action performs: clear, defaults, ini_parse.
// 0 on success (bad lines are skipped), -1 when the file cannot be read.
int32_t load_ini_cfg(const ActionContext &ctx, const char *cfgFile, stIniCfg *iniCfg);
// The lower agent rates of [config] agbaud_fallback, in the order they are
// tried; nothing (with `why`) when one is no announceable rate or is not lower
// than the one before it (agBaud before the first).
std::optional<std::vector<uint32_t>> agent_fallback_rates(const stIniCfg &ini, std::string *why = nullptr);

// The lookups know the profile's image types only: any other type gives a
// null path, address 0 and STYPE_INVALID.
const char *get_img_path(const stDeliverableProfile &profile, enBurnImageType imgType, stIniCfg *iniCfg);
uint32_t get_img_addr(const stDeliverableProfile &profile, enBurnImageType imgType, const stIniCfg *iniCfg);
uint32_t get_storage_type(const stDeliverableProfile &profile, enBurnImageType imgType, const stIniCfg *iniCfg);
uint32_t getStoreType(const char *type);

// Package split: the start line, the configuration and the package's opening,
// then the deliverable's split procedure, one of the two below.
int32_t action_split_pkg(const ActionContext &ctx, stPrimCliCfg *priCfg);
// Every image of the package beside it, named after the image.
int32_t split_named_images(const ActionContext &ctx, FILE *pkg, const stIniCfg &ini);
// Exactly three images, no variant blocks, to blpath, syspath and cp_syspath.
int32_t split_three_images(const ActionContext &ctx, FILE *pkg, const stIniCfg &ini);
int32_t generate_bin(const ActionContext &ctx, FILE *fp, uint32_t size, const char *binPath);
