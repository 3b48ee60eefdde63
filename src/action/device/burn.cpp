// The burn action: one image into the device's flash.
#include "action.h"
#include "config.h"
#include "device_internal.h"
#include "package.h"
#include "utils.h"

namespace {

// The image stage on a port already open at agBaud.
int32_t burn_configured_image(const stParseBurnCliCfg &request, stIniCfg &ini) {
    const auto storType = static_cast<enStorageType>(get_storage_type(request.bFileType, &ini));
    const uint32_t addr = get_img_addr(request.bFileType, &ini);
    const char *path = get_img_path(request.bFileType, &ini);
    // A type without a configured path goes on with an empty one; the download reports it.
    return download_image(request.bFileType, path ? path : "", addr, storType, ini.dribble_dld_en,
                          ini.usb_enable == 1, ini.skip_addr_align == 1);
}

}  // namespace

int32_t action_burn(stPrimCliCfg *priCfg) {
    if (!priCfg) return -1;
    const stPrimCliCfg shown = private_request_copy(*priCfg);
    LOG_INFO("Burn action start, type = %s", shown.burnFileType);

    stParseBurnCliCfg request{};
    if (!check_burn_params(priCfg, &request)) return -1;

    stIniCfg ini{};
    if (load_ini_cfg(request.cfgFile, &ini) != 0) {
        LOG_ERROR("Ini file parse fail, path = %s", request.cfgFile);
        return -1;
    }
    set_debug(ini.debug);

    if (run_agent_stage(request.port, request.skipAgDl, ini, AtResetPort::OnDlBootPort) != 0) return -1;

    ScopedPort port;
    if (!open_agent_port(port, request.port, ini)) return -1;
    if (burn_configured_image(request, ini) != 0) {
        LOG_ERROR("Download image fail");
        return -1;
    }
    LOG_INFO("Burn action success");

    if (request.reset == 1) {
        if (sys_reset() != 0) {
            LOG_ERROR("System reset fail");
            return -1;
        }
        LOG_INFO("System reset success");
    }
    return 0;  // the port closes on the way out
}
