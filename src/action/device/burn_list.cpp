// The burn-list action: several image types in table order, one agent download.
#include <cstring>

#include "action.h"
#include "device_internal.h"
#include "utils.h"

int32_t action_burn_list(const ActionContext &ctx, stPrimCliCfg *priCfg) {
    if (!priCfg) return -1;
    const char savedReset = priCfg->reset;
    char fileList[10][10] = {};
    uint8_t count = 0;

    priCfg->burnFileList[BURN_LIST_LEN - 1] = '\0';
    LOG_INFO(ctx, "Burnlist = %s", priCfg->burnFileList);
    if (parse_burnlist_params(ctx, priCfg->burnFileList, fileList, &count) != 0)
        return fail_as(ctx.link, ErrorClass::Usage);
    LOG_INFO(ctx, "Burn %u files", static_cast<unsigned>(count));

    for (uint8_t i = 0; i < count; ++i) {
        cut_text(priCfg->burnFileType, field_text(fileList[i]));
        // Reset only after the last image; the agent boot must keep running until then.
        priCfg->reset = (i + 1 == count) ? savedReset : 0;
        if (action_burn(ctx, priCfg) != 0) {
            LOG_ERROR(ctx, "Burnlist fail");
            return -1;
        }
        // The agent downloaded by the first burn is still running.
        priCfg->skipAgDl = 1;
    }
    LOG_INFO(ctx, "Burnlist success");
    return 0;
}
