// The station's summary on standard output: one row per device and the counts.
#pragma once

#include <cstdio>
#include <vector>

#include "device_run.h"

namespace station {

struct Counts {
    int ok = 0, failed = 0, interrupted = 0;
    int total() const { return ok + failed + interrupted; }
};

Counts count_outcomes(const std::vector<const DeviceRun *> &runs);

// DEVICE, SERIAL, RESULT, TIME and FIRST ERROR per device, then
// "N devices: X ok, Y failed[, Z interrupted]".
void print_summary(std::FILE *out, const std::vector<const DeviceRun *> &runs);

const char *outcome_text(Outcome o);

}  // namespace station
