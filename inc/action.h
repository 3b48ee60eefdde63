// The device actions, their request checks and parsers, and the protocol wrappers.
#pragma once

#include <cstdint>

#include "context.h"
#include "global_def.h"

// Request checks and wrappers shared by the burn, erase and read-memory actions.
bool check_file(const ActionContext &ctx, const char *path);
bool chekc_port(const ActionContext &ctx, char *port);
int32_t reset_dut(const Link &link, const char *cmd);
// bLogDlBoot, bLogImgLine: the deliverable's two log lines, handed down.
int32_t dl_boot_sync(const Link &link, bool bLogDlBoot);
bool agent_answers(const Link &link);
int32_t download_agent(const Link &link, const stAgDlInfo *agInfo, bool bLogDlBoot);
int32_t download_agent(const Link &link, const char *path, uint32_t baud, uint32_t unused, uint32_t pullupQspi,
                       bool bLogDlBoot);
int32_t download_image(const Link &link, enBurnImageType imgType, const char *path, uint32_t addr,
                       enStorageType storType, uint32_t dribble_dld_en, bool bUsb, bool bSkipAddrAlign,
                       bool bLogImgLine);
int32_t download_image(const Link &link, enBurnImageType imgType, const char *path, uint32_t addr,
                       enStorageType storType, bool bLogImgLine);

// Burn.
int32_t action_burn(const ActionContext &ctx, stPrimCliCfg *priCfg);
bool check_burn_params(const ActionContext &ctx, const stPrimCliCfg *priCfg, stParseBurnCliCfg *parCfg);
// Every image the burn or burn-list request names is a regular file (false,
// with the line that names the file, when one is not); each is then reported
// to the context's progress sink as planned.
bool check_burn_images(const ActionContext &ctx, const stPrimCliCfg &priCfg, stIniCfg &ini);

// Burn list.
int32_t action_burn_list(const ActionContext &ctx, stPrimCliCfg *priCfg);
int32_t parse_burnlist_params(const ActionContext &ctx, char *params, char (*fList)[10], uint8_t *size);

// Erase.
int32_t action_erase(const ActionContext &ctx, stPrimCliCfg *priCfg);
bool check_erase_params(const ActionContext &ctx, const stPrimCliCfg *priCfg, stParseEraseCliCfg *parCfg);
int32_t parse_erase_params(const ActionContext &ctx, const char *params, uint32_t *addr, uint32_t *size, uint8_t *type);

// Erase list. The layout is checked whole before the first erase: a range entry,
// fs or fraw lacking a member or holding a non-string, or an array of more than
// 255 entries, fails the run and erases nothing.
int32_t action_erase_list(const ActionContext &ctx, stPrimCliCfg *priCfg);
int32_t parse_eraselist_params(const ActionContext &ctx, char *params, uint8_t *all, uint8_t *nvm, uint8_t *cal);
int32_t erase_list(const ActionContext &ctx, const char *port, const char *cfgPath, const char *jsonPath, uint8_t all,
                   uint8_t nvm, uint8_t cal);
int32_t erase_one(const ActionContext &ctx, const char *port, const char *cfgPath, uint32_t addr, uint32_t size,
                  uint8_t skipAgDl, uint8_t type);

// Read memory.
int32_t action_read_memory(const ActionContext &ctx, stPrimCliCfg *priCfg);
bool check_readmem_params(const ActionContext &ctx, const stPrimCliCfg *priCfg, stParseReadMemClifCfg *parCfg);
// `path` has room for PATH_LEN characters; a longer path in the text is refused (-1).
int32_t parse_readmem_params(const ActionContext &ctx, const char *params, uint32_t *addr, uint32_t *size, char *path);
