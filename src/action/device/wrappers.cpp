// The thin wrappers through which the actions reach the protocol.
#include "action.h"
#include "package.h"

int32_t reset_dut(const char *cmd) { return at_command(cmd); }

int32_t dl_boot_sync(bool bLogDlBoot) { return burn_sync(SYNC_HANDSHAKE_DLBOOT, SYNC_REPEAT, bLogDlBoot); }

int32_t download_agent(const stAgDlInfo *agInfo, bool bLogDlBoot) { return burn_agboot(agInfo, bLogDlBoot); }

int32_t download_agent(const char *path, uint32_t baud, uint32_t unused, uint32_t pullupQspi, bool bLogDlBoot) {
    return burn_agboot(path, baud, unused, pullupQspi, bLogDlBoot);
}

int32_t download_image(enBurnImageType imgType, const char *path, uint32_t addr, enStorageType storType,
                       uint32_t dribble_dld_en, bool bUsb, bool bSkipAddrAlign, bool bLogImgLine) {
    return burn_image(imgType, path, addr, storType, dribble_dld_en, bUsb, bSkipAddrAlign, bLogImgLine);
}

int32_t download_image(enBurnImageType imgType, const char *path, uint32_t addr, enStorageType storType,
                       bool bLogImgLine) {
    return burn_image(imgType, path, addr, storType, bLogImgLine);
}
