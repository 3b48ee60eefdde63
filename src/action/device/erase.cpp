// The erase action: one flash range given by address, length and erase type.
#include "action.h"
#include "config.h"
#include "device_internal.h"
#include "package.h"
#include "utils.h"

int32_t action_erase(stPrimCliCfg *priCfg) {
    if (!priCfg) return -1;
    LOG_INFO("Erase action start");

    stParseEraseCliCfg request{};
    if (!check_erase_params(priCfg, &request)) {
        LOG_ERROR("Check erase parameters fail");
        return -1;
    }

    stIniCfg ini{};
    if (load_ini_cfg(request.cfgFile, &ini) != 0) {
        LOG_ERROR("Ini file parse fail");
        return -1;
    }
    set_debug(ini.debug);

    if (run_agent_stage(request.port, request.skipAgDl, ini, AtResetPort::OwnPort) != 0) return -1;

    ScopedPort port;
    if (!open_agent_port(port, request.port, ini)) return -1;
    if (erase_flash(static_cast<enEraseType>(request.eraseType), request.eraseStartAddr, request.eraseLen) != 0) {
        LOG_ERROR("Erase fail");
        return -1;
    }
    port.close();
    LOG_INFO("Erase action success");
    return 0;
}
