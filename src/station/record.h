// The production record of quillo-station: one SQLite database file that
// holds a row per station run and a row per device action (the schema is
// documented in the README, "Production record"). Every write is a
// transaction of its own in WAL mode, so a station that is killed loses
// nothing that had ended, and two stations may share one file on a local
// disk. The methods may be called from the device threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "record_writer.h"

namespace station {

struct StationRunRow {
    std::string started;  // UTC, ISO 8601 with milliseconds: 2026-12-30T15:04:05.123Z
    std::string host;
    std::string toolVersion;
    std::string configPath;
    std::string configSha256;  // lower-case hex, or empty when the file could not be read
    std::string action;        // as Quillo names it: burn, burnlist, erase, eraselist
};

struct DeviceRunRow {
    std::string port;           // as given or found
    std::string deviceName;     // the by-id name where there is one, else empty (stored as null)
    std::string adapterSerial;  // empty (null) where unknown
    std::string action;         // burn AP, burnlist "BL AP", erase "0 1000", ...
    std::string imagesJson;     // the planned images (see images.h), [] for erases
    std::string started;        // as StationRunRow::started
    std::string logPath;
};

enum class DeviceResult { Ok, Failed, Interrupted };

class Record final : public RecordWriter {
public:
    // Opens or creates the database at `path`, in WAL mode, with the two
    // tables made when missing (and a record of the old layout given the
    // columns added since). Null, with the reason in `error` (naming the
    // file), when it is not a regular file, cannot be opened, is not a
    // database of this schema or holds tables of something else.
    static std::unique_ptr<Record> open(const std::string &path, std::string &error);
    ~Record();
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;

    // The station run's row; its id, or nothing (with `error`) when it could not be written.
    std::optional<int64_t> begin_station_run(const StationRunRow &row, std::string &error) override;
    bool end_station_run(int64_t runId, const std::string &ended, std::string &error) override;

    // A device's row as its action starts (ended, result and error null); its rowid.
    std::optional<int64_t> begin_device_run(int64_t runId, const DeviceRunRow &row, std::string &error) override;
    // The same row as its action ends.
    bool end_device_run(int64_t deviceRunId, const DeviceRunEnd &end, std::string &error) override;
    using RecordWriter::end_device_run;

private:
    struct Db;
    explicit Record(std::unique_ptr<Db> db);
    std::unique_ptr<Db> db_;
};

// "ok", "failed", "interrupted".
const char *result_text(DeviceResult result);

}  // namespace station
