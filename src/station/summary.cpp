// The station's summary (see summary.h).
#include "summary.h"

#include <algorithm>
#include <string>

namespace station {

const char *outcome_text(Outcome o) {
    switch (o) {
    case Outcome::Ok: return "ok";
    case Outcome::Failed: return "failed";
    case Outcome::Interrupted: return "interrupted";
    case Outcome::Waiting: return "not run";
    case Outcome::Running: return "running";
    }
    return "";
}

Counts count_outcomes(const std::vector<const DeviceRun *> &runs) {
    Counts c;
    for (const DeviceRun *r : runs) {
        switch (r->snapshot().outcome) {
        case Outcome::Ok: ++c.ok; break;
        case Outcome::Failed: ++c.failed; break;
        default: ++c.interrupted; break;  // stopped, or never begun
        }
    }
    return c;
}

void print_summary(std::FILE *out, const std::vector<const DeviceRun *> &runs) {
    std::size_t nameWidth = 6, serialWidth = 6;
    for (const DeviceRun *r : runs) {
        nameWidth = std::max(nameWidth, r->device().name.size());
        serialWidth = std::max(serialWidth, r->device().adapterSerial.size());
    }
    const int nw = static_cast<int>(nameWidth), sw = static_cast<int>(serialWidth);
    std::fprintf(out, "%-*s  %-*s  %-11s  %8s  %s\n", nw, "DEVICE", sw, "SERIAL", "RESULT", "TIME", "FIRST ERROR");
    for (const DeviceRun *r : runs) {
        const DeviceSnapshot s = r->snapshot();
        const double secs = s.started ? std::chrono::duration<double>(s.ended - s.begun).count() : 0.0;
        const std::string &serial = r->device().adapterSerial;
        std::fprintf(out, "%-*s  %-*s  %-11s  %6.1f s  %s\n", nw, r->device().name.c_str(), sw,
                     serial.empty() ? "-" : serial.c_str(), outcome_text(s.outcome), secs,
                     s.outcome == Outcome::Ok ? "" : s.firstError.c_str());
    }
    const Counts c = count_outcomes(runs);
    std::fprintf(out, "%d device%s: %d ok, %d failed", c.total(), c.total() == 1 ? "" : "s", c.ok, c.failed);
    if (c.interrupted) std::fprintf(out, ", %d interrupted", c.interrupted);
    std::fputc('\n', out);
    std::fflush(out);
}

}  // namespace station
