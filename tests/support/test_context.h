// Action contexts for the tests of the actions' parts: the log on standard
// output, no progress shown, a serial port of its own per context.
#pragma once

#include "context.h"
#include "profile.h"
#include "utils.h"
#include "win_comm.h"

struct TestContext {
    explicit TestContext(const stDeliverableProfile &profile)
        : ctx{{port, stdout_log(), ignored_progress()}, profile} {}
    SerialPort port{stdout_log()};
    const ActionContext ctx;
};

// Quillo's profile, as the tests of the shared parts use it.
inline const ActionContext &quillo_ctx() {
    static TestContext t(gQuillo_profile);
    return t.ctx;
}

// Tessaline's profile.
inline const ActionContext &tessaline_ctx() {
    static TestContext t(gTessaline_profile);
    return t.ctx;
}
