// The read-memory action: a range of device memory into a host file.
#include "action.h"
#include "config.h"
#include "device_internal.h"
#include "package.h"
#include "utils.h"

int32_t action_read_memory(stPrimCliCfg *priCfg) {
    if (!priCfg) return -1;
    LOG_INFO("ReadMem action start");

    stParseReadMemClifCfg request{};
    if (!check_readmem_params(priCfg, &request)) {
        LOG_ERROR("Check readmem parameters fail");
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
    if (read_mem(request.readStartAddr, request.readLen, request.filePath) != 0) {
        LOG_ERROR("ReadMem fail");
        return -1;
    }
    port.close();
    LOG_INFO("ReadMem action success");
    return 0;
}
