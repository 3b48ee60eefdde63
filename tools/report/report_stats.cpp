// The counts of quillo-report (see report.h).
#include <algorithm>
#include <map>

#include "report.h"

namespace report {
namespace {

// Groups device runs by station, time, adapter, image and failure, and counts their results in
// each group. make_report passes over the runs once, feeding add with the total and with one map
// entry per group the run belongs to, then turns the maps into vectors, sorted by key or by
// frequency. A result other than the three known words, an empty one included, counts as
// unfinished.
void add(Counts &c, const DeviceRunFacts &run) {
    ++c.runs;
    if (run.result == "ok") ++c.ok;
    else if (run.result == "failed") ++c.failed;
    else if (run.result == "interrupted") ++c.interrupted;
    else ++c.unfinished;
}

// "2026-12-30T15:04:05.123Z" -> "2026-12-30 15:00" (hour) or "2026-12-30" (day).
std::string bucket_of(const std::string &started, const std::string &bucket) {
    if (bucket == "day") return started.substr(0, 10);
    // The hour needs characters 11 and 12, hence at least 13. Shorter text becomes a bucket of its
    // own, since substr(11, 2) throws on text under 11 characters.
    return started.size() >= 13 ? started.substr(0, 10) + " " + started.substr(11, 2) + ":00" : started;
}

std::vector<Counts> in_key_order(std::map<std::string, Counts> &groups) {
    std::vector<Counts> out;
    for (auto &[key, c] : groups) {
        // Counts in the maps carry no key until here; the map's order makes the result ascend by
        // key.
        c.key = key;
        out.push_back(c);
    }
    return out;
}

// Most frequent first; equal counts by key.
std::vector<Counts> by_count(std::map<std::string, Counts> &groups) {
    std::vector<Counts> out = in_key_order(groups);
    // The sort must be stable: the input is in key order, and that is what orders equal counts.
    std::stable_sort(out.begin(), out.end(), [](const Counts &a, const Counts &b) { return a.runs > b.runs; });
    return out;
}

}  // namespace

std::optional<double> Counts::yield() const {
    // Interrupted and unfinished runs stay out of the ratio: 9 ok, 1 failed and 2 interrupted give
    // 0.9. With neither ok nor failed there is no value, which avoids 0/0.
    if (ok + failed == 0) return std::nullopt;
    return static_cast<double>(ok) / static_cast<double>(ok + failed);
}

Report make_report(const std::vector<DeviceRunFacts> &runs, const Range &range, const std::string &bucket,
                   bool hasErrorClass) {
    Report r;
    r.range = range;
    r.bucket = bucket;
    r.hasErrorClass = hasErrorClass;
    r.total.key = "all";
    std::map<std::string, Counts> station, time, hour, adapter, image, cls, error;
    for (const DeviceRunFacts &run : runs) {
        add(r.total, run);
        add(station[run.station], run);
        add(time[bucket_of(run.started, bucket)], run);
        add(hour[bucket_of(run.started, "hour")], run);
        add(adapter[run.adapterSerial.empty() ? "(unknown)" : run.adapterSerial], run);
        if (run.images.empty()) add(image["(no image)"], run);
        // A run with two images counts under both, so the image groups can add up to more than the
        // total.
        for (const std::string &i : run.images) add(image[i], run);
        if (run.result != "failed") continue;
        // Without the column the class list stays empty, instead of putting each failure under
        // "(none)".
        if (hasErrorClass) add(cls[run.errorClass.empty() ? "(none)" : run.errorClass], run);
        add(error[run.error.empty() ? "(no ERROR line)" : run.error], run);
    }
    r.byStation = in_key_order(station);
    r.byTime = in_key_order(time);
    r.byHour = in_key_order(hour);
    r.byAdapter = in_key_order(adapter);
    r.byImage = in_key_order(image);
    r.failuresByClass = by_count(cls);
    r.failuresByError = by_count(error);
    return r;
}

}  // namespace report
