// The command-line front end: option parsing, help and version, action dispatch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "context.h"
#include "global_def.h"

// The actions Quillo can run, searched in order by name.
extern const stAction actions[];
extern const std::size_t ACTION_COUNT;

// Runs the action named in actionCfg->action (folded to lower case in place)
// in `ctx`; -1 when no action has that name.
int32_t action_handle(const ActionContext &ctx, stPrimCliCfg *actionCfg);
void print_help();
