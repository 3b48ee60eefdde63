// The erase action: one flash range given by address, length and erase type.
#include "action.h"
#include "device_internal.h"
#include "package.h"
#include "utils.h"

namespace {

void log_erase_start(const ActionContext &ctx, const stPrimCliCfg &) { LOG_INFO(ctx, "Erase action start"); }

int32_t erase_range(const ActionContext &ctx, const stParseEraseCliCfg &request, stIniCfg &, ScopedPort &port) {
    if (erase_flash(ctx.link, static_cast<enEraseType>(request.eraseType), request.eraseStartAddr, request.eraseLen) !=
        0) {
        LOG_ERROR(ctx, "Erase fail");
        return -1;
    }
    port.close();
    LOG_INFO(ctx, "Erase action success");
    return 0;
}

}  // namespace

int32_t action_erase(const ActionContext &ctx, stPrimCliCfg *priCfg) {
    const DeviceActionSteps<stParseEraseCliCfg> steps = {
        .logStart = log_erase_start,
        .check = check_erase_params,
        .checkFailMessage = "Check erase parameters fail",
        .iniFailNamesPath = false,
        .checkFiles = nullptr,
        .atResetPort = AtResetPort::OwnPort,
        .work = erase_range,
    };
    return run_device_action(ctx, steps, priCfg);
}
