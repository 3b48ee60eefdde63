// quillo-report's model: the device runs read from a record, and the counts
// made of them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace report {

struct DeviceRunFacts {
    std::string station;        // station_runs.station; the host in an SQLite record, which has no name
    std::string started;        // UTC text, 2026-12-30T15:04:05.123Z
    std::string result;         // ok, failed, interrupted; empty while running (or killed)
    std::string error;          // the first ERROR line, or empty
    std::string errorClass;     // where the record has the column; else empty
    std::string adapterSerial;  // empty where unknown
    std::vector<std::string> images;  // "TYPE sha256" of each image burnt
};

struct Range {
    std::string since, until;  // UTC text prefixes; empty: open
};

// The device runs of the record whose start lies in [since, until); false
// with `error` when the record cannot be read. `hasErrorClass` tells whether
// the record carries error classes.
bool load_runs(const std::string &record, const Range &range, std::vector<DeviceRunFacts> &runs, bool &hasErrorClass,
               std::string &error);

struct Counts {
    std::string key;
    unsigned runs = 0, ok = 0, failed = 0, interrupted = 0, unfinished = 0;
    // ok of (ok + failed): a run the operator stopped or that has not ended
    // does not decide; nothing when none did.
    std::optional<double> yield() const;
};

struct Report {
    Range range;
    std::string bucket;  // "hour" or "day"
    Counts total;
    std::vector<Counts> byStation, byTime, byAdapter, byImage;
    std::vector<Counts> byHour;  // the page's chart, whatever the bucket
    bool hasErrorClass = false;
    std::vector<Counts> failuresByClass, failuresByError;  // runs = failed runs of the key
};

Report make_report(const std::vector<DeviceRunFacts> &runs, const Range &range, const std::string &bucket,
                   bool hasErrorClass);

std::string as_table(const Report &r);
std::string as_csv(const Report &r);
std::string as_json(const Report &r);
std::string as_html(const Report &r);

}  // namespace report
