// One row of Quillo's action table: an action's name and the action it runs.
#pragma once

#include <cstdint>

#include "context.h"
#include "request.h"

typedef int32_t (*ActionHandleFuncP)(const ActionContext &ctx, stPrimCliCfg *priCfg);

struct stAction {
    const char *actionName;
    ActionHandleFuncP actionFunc;
};
