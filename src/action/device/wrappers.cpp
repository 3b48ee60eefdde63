// The thin wrappers through which the actions reach the protocol.
#include "action.h"
#include "package.h"

int32_t reset_dut(const char *cmd) { return at_command(cmd); }

int32_t dl_boot_sync() { return burn_sync(SYNC_HANDSHAKE_DLBOOT, 2); }

int32_t download_agent(const stAgDlInfo *agInfo) { return burn_agboot(agInfo); }

int32_t download_image(enBurnImageType imgType, const char *path, uint32_t addr, enStorageType storType,
                       uint32_t dribble_dld_en, bool bUsb, bool bSkipAddrAlign) {
    return burn_image(imgType, path, addr, storType, dribble_dld_en, bUsb, bSkipAddrAlign);
}
