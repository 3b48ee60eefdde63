// The context an action runs in: its port, its log sink, where its progress
// events go, and its deliverable's profile. The protocol below the actions is
// handed only the link part (port, log, progress): it never learns which
// deliverable it runs in.
#pragma once

#include "port.h"
#include "progress.h"
#include "utils.h"

struct stDeliverableProfile;

// What every protocol operation is handed.
struct Link {
    Port &port;
    LogSink &log;
    ProgressSink &progress;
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
