// The download protocol, layered: frames -> handshakes -> boot-loader commands
// -> image header -> agent/image download; LPC frames -> erase/read/reset/AT.
// Includes no platform header; every operation is handed the link (port, log,
// progress) it works on and reaches the port only through the five wrappers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "context.h"
#include "global_def.h"

// Port wrappers: the link's port.
int32_t init_port(const Link &link, const char *port, uint32_t baud, uint32_t timeout);
int32_t free_port(const Link &link);
[[nodiscard]] int32_t send_data(const Link &link, const uint8_t *data, uint64_t size);
[[nodiscard]] int32_t receive_data(const Link &link, uint8_t *buffer, uint64_t size);
[[nodiscard]] int32_t clear_r_buffer(const Link &link);

// Frames and exchange. `r_cap` is the room at `r_data`: an answer carrying
// more data than that is a failed exchange (nothing is overrun).
int32_t send_recv_Cmd(const Link &link, uint8_t *s_data, uint8_t *r_data, uint8_t *r_len, bool bDlBoot,
                      std::size_t r_cap = 30);
uint32_t self_def_check1(const uint8_t *in);
bool check_cmd_bwt_send_recv(const uint8_t *send, const uint8_t *recv);

// Sync handshakes. A DL-boot handshake that succeeds logs "DlBoot Success."
// when bLogDlBoot is set; the other handshakes log no such line. Every handshake of the download sends its word
// SYNC_REPEAT times a burst (`counter`).
inline constexpr int32_t SYNC_REPEAT = 2;
int32_t burn_sync(const Link &link, enSynHandshakeType pType, int32_t counter, bool bLogDlBoot);
// One LPC handshake of few attempts, with no log line: true when an agent
// answered on the line as it is open.
bool lpc_sync_answered(const Link &link);

// Boot-loader command set.
int32_t package_get_version(const Link &link, bool bDlBoot);
int32_t package_sel_image(const Link &link, enBurnImageType type, bool bDlBoot);
int32_t package_verify_image(const Link &link, bool bDlBoot);
int32_t package_data_head(const Link &link, uint32_t len, uint32_t *tbSize, bool bDlBoot);
int32_t package_data_single(const Link &link, uint8_t *data, bool bDlBoot);
int32_t package_done(const Link &link, bool bDlBoot);
int32_t package_base_info(const Link &link, enBurnImageType type, bool bDlBoot);
int32_t package_data(const Link &link, uint8_t *data, uint32_t pureDataSize, bool bDlBoot);
uint32_t get_imageid(enBurnImageType type);
uint8_t get_hashtype(enHashType type);

// Image header. From a header description: rsvd0 holds the pull-up and
// dribble bits, agDlCtrl the control value and flash sizes. From plain values:
// rsvd0 is the given word unchanged and agDlCtrl stays 0.
void init_image_header(stImgHead *p);
int32_t package_image_head(const Link &link, const stImgHeaderInfo *imgHeaderInfo);
int32_t package_image_head(const Link &link, enBurnImageType type, const uint8_t *hashV, uint32_t imgSize,
                           uint32_t baud, uint32_t addr, enHashType hType, bool bDlBoot, uint32_t rsvd0);
int32_t get_img_sh256_value(const char *path, uint8_t *hash);
// The size and SHA-256 of the regular file at `path` as it is now (a pipe or
// a device put there is never read); false when it cannot be read whole or
// holds 4 GiB or more.
bool regular_file_digest(const char *path, uint32_t &size, uint8_t *hash);

// Agent-boot download. From an agent description, whose header carries the
// control value, the flash sizes and bit 0 of pullupQspi; or from plain
// values, whose header carries pullupQspi as its whole rsvd0 word and nothing
// else (`unused` is ignored). bLogDlBoot goes to the DL-boot handshake between
// the header and the agent boot.
int32_t burn_agboot(const Link &link, const stAgDlInfo *agInfo, bool bLogDlBoot);
int32_t burn_agboot(const Link &link, const char *path, uint32_t baud, uint32_t unused, uint32_t pullupQspi,
                    bool bLogDlBoot);

// Image download. With the dribble, USB and alignment settings: the first
// chunk ends at a 64 KiB boundary of the address unless bUsb or
// bSkipAddrAlign, and the header carries the dribble bits. Without them:
// every chunk is the remaining count, at most 64 KiB, and the header's rsvd0
// is 0. bLogImgLine: log "imgType = %d, imgSize = %u, addr = 0x%x".
int32_t burn_image(const Link &link, enBurnImageType imgType, const char *path, uint32_t addr, enStorageType storType,
                   uint32_t dribble_dld_en, bool bUsb, bool bSkipAddrAlign, bool bLogImgLine);
int32_t burn_image(const Link &link, enBurnImageType imgType, const char *path, uint32_t addr, enStorageType storType,
                   bool bLogImgLine);

// LPC frames and command set.
int32_t send_recv_lpcCmd(const Link &link, stLpcCmd *s_data, uint8_t *r_data, uint8_t *r_len);
int32_t package_lpc_burn_one(const Link &link, enBurnImageType type, enStorageType storType);
int32_t package_lpc_get_burn_status(const Link &link);
int32_t package_lpc_erase(const Link &link, enEraseType type, uint32_t addr, uint32_t len);
int32_t package_lpc_readmem(const Link &link, uint32_t addr, uint32_t len, uint32_t *readLen, uint8_t *buf);
int32_t package_lpc_sys_reset(const Link &link);

// Erase, memory read, reset and AT command.
int32_t erase_flash(const Link &link, enEraseType type, uint32_t addr, uint32_t size);
int32_t read_mem(const Link &link, uint32_t addr, uint32_t size, const char *path);
int32_t sys_reset(const Link &link);
int32_t at_command(const Link &link, const char *cmd);
