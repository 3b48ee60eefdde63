// The thin wrappers through which the actions reach the protocol.
#include "action.h"
#include "package.h"

int32_t reset_dut(const Link &link, const char *cmd) { return at_command(link, cmd); }

int32_t dl_boot_sync(const Link &link, bool bLogDlBoot) {
    return burn_sync(link, SYNC_HANDSHAKE_DLBOOT, SYNC_REPEAT, bLogDlBoot);
}

bool agent_answers(const Link &link) { return lpc_sync_answered(link); }

int32_t download_agent(const Link &link, const stAgDlInfo *agInfo, bool bLogDlBoot) {
    return burn_agboot(link, agInfo, bLogDlBoot);
}

int32_t download_agent(const Link &link, const char *path, uint32_t baud, uint32_t unused, uint32_t pullupQspi,
                       bool bLogDlBoot) {
    return burn_agboot(link, path, baud, unused, pullupQspi, bLogDlBoot);
}

int32_t download_image(const Link &link, enBurnImageType imgType, const char *path, uint32_t addr,
                       enStorageType storType, uint32_t dribble_dld_en, bool bUsb, bool bSkipAddrAlign,
                       bool bLogImgLine) {
    return burn_image(link, imgType, path, addr, storType, dribble_dld_en, bUsb, bSkipAddrAlign, bLogImgLine);
}

int32_t download_image(const Link &link, enBurnImageType imgType, const char *path, uint32_t addr,
                       enStorageType storType, bool bLogImgLine) {
    return burn_image(link, imgType, path, addr, storType, bLogImgLine);
}
