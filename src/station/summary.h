// The station's summary on standard output: one row per device and the counts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_run.h"

namespace station {

struct Counts {
    int ok = 0, failed = 0, interrupted = 0;
    int total() const { return ok + failed + interrupted; }
};

Counts count_outcomes(const std::vector<const DeviceRun *> &runs);

struct SummaryOptions {
    bool givenOrder = false;          // the ports given keep their order; else the names as people count
    std::optional<int64_t> recordRun;  // the record's run, where there is a record
    std::string recordPath;
};

// DEVICE, SERIAL, RESULT, TIME and FIRST ERROR per device (names and messages
// escaped as on the terminal), "record: run N in FILE" with a record, then
// "N devices: X ok, Y failed[, Z interrupted]", or "F flashes of B boards: ..."
// where a board was flashed more than once (watch mode; a board is told by its
// name).
void print_summary(std::FILE *out, const std::vector<const DeviceRun *> &runs, const SummaryOptions &options);

// a before b as people count: runs of digits by their value (Board2 before Board10).
bool natural_less(std::string_view a, std::string_view b);

const char *outcome_text(Outcome o);

}  // namespace station
