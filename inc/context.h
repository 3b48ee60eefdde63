// The context an action runs in: its port, its log sink, where its progress
// events go, why it failed, and its deliverable's profile. The protocol below the actions is
// handed only the link part (port, log, progress): it never learns which
// deliverable it runs in.
#pragma once

#include "failure.h"
#include "port.h"
#include "progress.h"
#include "utils.h"

struct stDeliverableProfile;

// What every protocol operation is handed.
struct Link {
    Port &port;
    LogSink &log;
    ProgressSink &progress;
    // Set by the layer that gives up; read by the front end once the action returned.
    mutable FailureSlot failure{};
    // The rate the running agent was last told, where a step-down changed it
    // from the configured one (0: as configured); a list's later actions,
    // which reuse the agent, open the port at it.
    mutable uint32_t agentBaudNow = 0;
};

// What every action is handed. The action opens `link.port` for each of its
// stages and closes it again.
struct ActionContext {
    Link link;
    const stDeliverableProfile &profile;
};

inline LogSink &log_sink_of(const Link &link) { return link.log; }
inline LogSink &log_sink_of(const ActionContext &ctx) { return ctx.link.log; }

inline void report_progress(const Link &link, ProgressStage stage, uint64_t done = 0, uint64_t total = 0,
                            enBurnImageType image = BTYPE_BOOTLOADER) {
    link.progress.on_progress({stage, image, done, total});
}

// The layer that gives up says why (the first reason set stands); -1 for its return.
inline int32_t fail_as(const Link &link, ErrorClass c) {
    link.failure.set(c);
    return -1;
}
inline void note_answer(const Link &link, AnswerFault fault) { link.failure.lastAnswer = fault; }
