// One row of Quillo's action table: an action's name and the action it runs.
#pragma once

#include <cstdint>

#include "request.h"

typedef int32_t (*ActionHandleFuncP)(stPrimCliCfg *priCfg);

struct stAction {
    const char *actionName;
    ActionHandleFuncP actionFunc;
};
