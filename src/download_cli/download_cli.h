// The command-line front end: option parsing, help and version, action dispatch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "context.h"
#include "global_def.h"
#include "utils.h"

// The actions Quillo can run, searched in order by name.
extern const stAction actions[];
extern const std::size_t ACTION_COUNT;

// Runs the action named in actionCfg->action (folded to lower case in place)
// in `ctx`; -1 when no action has that name.
int32_t action_handle(const ActionContext &ctx, stPrimCliCfg *actionCfg);
void print_help();

// An interrupted run fails, whatever its action returned: the work stopped
// short, or its last step may have been cut off. Logs "Interrupted by
// SIGINT" (or SIGTERM, SIGHUP) to `log` and gives -1 then; `result` otherwise.
int32_t interrupted_or(LogSink &log, int32_t result);
