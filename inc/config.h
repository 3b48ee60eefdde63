// Configuration: the INI file, the image type tables and lookups, the package split.
#pragma once

#include <cstdint>
#include <cstdio>

#include "global_def.h"

// The key handler given to inih; always 1.
int parse_ini_handler(void *user, const char *group, const char *key, const char *value);
// The configuration load every action performs: clear, defaults, ini_parse.
// 0 on success (bad lines are skipped), -1 when the file cannot be read.
int32_t load_ini_cfg(const char *cfgFile, stIniCfg *iniCfg);

const char *get_img_path(enBurnImageType imgType, stIniCfg *iniCfg);
uint32_t get_img_addr(enBurnImageType imgType, const stIniCfg *iniCfg);
uint32_t get_storage_type(enBurnImageType imgType, const stIniCfg *iniCfg);
uint32_t getStoreType(const char *type);

// Package split.
int32_t action_split_pkg(stPrimCliCfg *priCfg);
int32_t generate_bin(FILE *fp, uint32_t size, const char *binPath);
