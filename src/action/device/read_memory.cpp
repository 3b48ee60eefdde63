// The read-memory action: a range of device memory into a host file.
#include "action.h"
#include "device_internal.h"
#include "package.h"
#include "utils.h"

namespace {

void log_read_start(const ActionContext &ctx, const stPrimCliCfg &) { LOG_INFO(ctx, "ReadMem action start"); }

int32_t read_range(const ActionContext &ctx, const stParseReadMemClifCfg &request, stIniCfg &, ScopedPort &port) {
    if (read_mem(ctx.link, request.readStartAddr, request.readLen, request.filePath) != 0) {
        LOG_ERROR(ctx, "ReadMem fail");
        return -1;
    }
    port.close();
    LOG_INFO(ctx, "ReadMem action success");
    return 0;
}

}  // namespace

int32_t action_read_memory(const ActionContext &ctx, stPrimCliCfg *priCfg) {
    const DeviceActionSteps<stParseReadMemClifCfg> steps = {
        .logStart = log_read_start,
        .check = check_readmem_params,
        .checkFailMessage = "Check readmem parameters fail",
        .iniFailNamesPath = false,
        .checkFiles = nullptr,
        .atResetPort = AtResetPort::OwnPort,
        .work = read_range,
    };
    return run_device_action(ctx, steps, priCfg);
}
