// The erase action: one flash range given by address, length and erase type.
#include "action.h"
#include "device_internal.h"
#include "package.h"
#include "utils.h"

namespace {

void log_erase_start(const stPrimCliCfg &) { LOG_INFO("Erase action start"); }

int32_t erase_range(const stParseEraseCliCfg &request, stIniCfg &, ScopedPort &port) {
    if (erase_flash(static_cast<enEraseType>(request.eraseType), request.eraseStartAddr, request.eraseLen) != 0) {
        LOG_ERROR("Erase fail");
        return -1;
    }
    port.close();
    LOG_INFO("Erase action success");
    return 0;
}

}  // namespace

int32_t action_erase(stPrimCliCfg *priCfg) {
    const DeviceActionSteps<stParseEraseCliCfg> steps = {
        .logStart = log_erase_start,
        .check = check_erase_params,
        .checkFailMessage = "Check erase parameters fail",
        .iniFailNamesPath = false,
        .checkFiles = nullptr,
        .atResetPort = AtResetPort::OwnPort,
        .work = erase_range,
    };
    return run_device_action(steps, priCfg);
}
