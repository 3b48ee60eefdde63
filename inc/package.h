// The download protocol, layered: frames -> handshakes -> boot-loader commands
// -> image header -> agent/image download; LPC frames -> erase/read/reset/AT.
// Includes no platform header; reaches the port only through the five wrappers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "global_def.h"

// Port wrappers (forward to the serial module).
int32_t init_port(const char *port, uint32_t baud, uint32_t timeout);
int32_t free_port();
int32_t send_data(const uint8_t *data, uint64_t size);
int32_t receive_data(uint8_t *buffer, uint64_t size);
int32_t clear_r_buffer();

// Frames and exchange. `r_cap` is the room at `r_data`: an answer carrying
// more data than that is a failed exchange (nothing is overrun).
int32_t send_recv_Cmd(uint8_t *s_data, uint8_t *r_data, uint8_t *r_len, bool bDlBoot, std::size_t r_cap = 30);
uint32_t self_def_check1(const uint8_t *in);
bool check_cmd_bwt_send_recv(const uint8_t *send, const uint8_t *recv);

// Sync handshakes.
int32_t burn_sync(enSynHandshakeType pType, int32_t counter);

// Boot-loader command set.
int32_t package_get_version(bool bDlBoot);
int32_t package_sel_image(enBurnImageType type, bool bDlBoot);
int32_t package_verify_image(bool bDlBoot);
int32_t package_data_head(uint32_t len, uint32_t *tbSize, bool bDlBoot);
int32_t package_data_single(uint8_t *data, bool bDlBoot);
int32_t package_done(bool bDlBoot);
int32_t package_base_info(enBurnImageType type, bool bDlBoot);
int32_t package_data(uint8_t *data, uint32_t pureDataSize, bool bDlBoot);
uint32_t get_imageid(enBurnImageType type);
uint8_t get_hashtype(enHashType type);

// Image header.
void init_image_header(stImgHead *p);
int32_t package_image_head(const stImgHeaderInfo *imgHeaderInfo);
int32_t get_img_sh256_value(const char *path, uint8_t *hash);

// Agent-boot and image download.
int32_t burn_agboot(const stAgDlInfo *agInfo);
int32_t burn_image(enBurnImageType imgType, const char *path, uint32_t addr, enStorageType storType,
                   uint32_t dribble_dld_en, bool bUsb, bool bSkipAddrAlign);

// LPC frames and command set.
int32_t send_recv_lpcCmd(stLpcCmd *s_data, uint8_t *r_data, uint8_t *r_len);
int32_t package_lpc_burn_one(enBurnImageType type, enStorageType storType);
int32_t package_lpc_get_burn_status();
int32_t package_lpc_erase(enEraseType type, uint32_t addr, uint32_t len);
int32_t package_lpc_readmem(uint32_t addr, uint32_t len, uint32_t *readLen, uint8_t *buf);
int32_t package_lpc_sys_reset();

// Erase, memory read, reset and AT command.
int32_t erase_flash(enEraseType type, uint32_t addr, uint32_t size);
int32_t read_mem(uint32_t addr, uint32_t size, const char *path);
int32_t sys_reset();
int32_t at_command(const char *cmd);
