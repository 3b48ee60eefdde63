// Dispatch of one request to the action it names.
#include <cstdio>
#include <cstring>

#include "download_cli.h"
#include "utils.h"

int32_t action_handle(const ActionContext &ctx, stPrimCliCfg *actionCfg) {
    for (std::size_t i = 0; i < ACTION_COUNT; ++i) {
        lowercase(actionCfg->action);
        if (std::strcmp(actionCfg->action, actions[i].actionName) == 0) return actions[i].actionFunc(ctx, actionCfg);
    }
    std::printf("Unsupported action: %s", actionCfg->action);
    return -1;
}
