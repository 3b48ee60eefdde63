// The device actions, their request checks and parsers, and the protocol wrappers.
#pragma once

#include <cstdint>

#include "global_def.h"

// Request checks and wrappers shared by the burn, erase and read-memory actions.
bool check_file(const char *path);
bool chekc_port(char *port);
int32_t reset_dut(const char *cmd);
// bLogDlBoot, bLogImgLine: the deliverable's two log lines, handed down.
int32_t dl_boot_sync(bool bLogDlBoot);
int32_t download_agent(const stAgDlInfo *agInfo, bool bLogDlBoot);
int32_t download_agent(const char *path, uint32_t baud, uint32_t unused, uint32_t pullupQspi, bool bLogDlBoot);
int32_t download_image(enBurnImageType imgType, const char *path, uint32_t addr, enStorageType storType,
                       uint32_t dribble_dld_en, bool bUsb, bool bSkipAddrAlign, bool bLogImgLine);
int32_t download_image(enBurnImageType imgType, const char *path, uint32_t addr, enStorageType storType,
                       bool bLogImgLine);

// Burn.
int32_t action_burn(stPrimCliCfg *priCfg);
bool check_burn_params(const stPrimCliCfg *priCfg, stParseBurnCliCfg *parCfg);

// Burn list.
int32_t action_burn_list(stPrimCliCfg *priCfg);
int32_t parse_burnlist_params(char *params, char (*fList)[10], uint8_t *size);

// Erase.
int32_t action_erase(stPrimCliCfg *priCfg);
bool check_erase_params(const stPrimCliCfg *priCfg, stParseEraseCliCfg *parCfg);
int32_t parse_erase_params(const char *params, uint32_t *addr, uint32_t *size, uint8_t *type);

// Erase list. The layout is checked whole before the first erase: a range entry,
// fs or fraw lacking a member or holding a non-string, or an array of more than
// 255 entries, fails the run and erases nothing.
int32_t action_erase_list(stPrimCliCfg *priCfg);
int32_t parse_eraselist_params(char *params, uint8_t *all, uint8_t *nvm, uint8_t *cal);
int32_t erase_list(const char *port, const char *cfgPath, const char *jsonPath, uint8_t all, uint8_t nvm, uint8_t cal);
int32_t erase_one(const char *port, const char *cfgPath, uint32_t addr, uint32_t size, uint8_t skipAgDl, uint8_t type);

// Read memory.
int32_t action_read_memory(stPrimCliCfg *priCfg);
bool check_readmem_params(const stPrimCliCfg *priCfg, stParseReadMemClifCfg *parCfg);
// `path` has room for PATH_LEN characters; a longer path in the text is refused (-1).
int32_t parse_readmem_params(const char *params, uint32_t *addr, uint32_t *size, char *path);
