// What the station writes into its production record: begin a run, begin a
// device, end a device, end a run. Implemented by the SQLite record
// (record.h) and by the PostgreSQL record behind its local spool
// (server_record.h). The methods may be called from the device threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace station {

struct StationRunRow;
struct DeviceRunRow;
enum class DeviceResult;

// How a device's action ended, for its row.
struct DeviceRunEnd {
    std::string ended;          // as StationRunRow::started
    DeviceResult result;
    std::string error;          // empty: null
    std::string imagesJson;     // what was burnt (see images.h); empty: left as begun
    std::string configSha256;   // of the configuration the action parsed; empty: null
    uint32_t agentBaud = 0;     // the agent's rate the work ended at; 0: null (no device work)
};

class RecordWriter {
public:
    virtual ~RecordWriter() = default;
    // The station run's row; its id, or nothing (with `error`) when it could not be written.
    virtual std::optional<int64_t> begin_station_run(const StationRunRow &row, std::string &error) = 0;
    virtual bool end_station_run(int64_t runId, const std::string &ended, std::string &error) = 0;
    // A device's row as its action starts (ended, result and error null); its id.
    virtual std::optional<int64_t> begin_device_run(int64_t runId, const DeviceRunRow &row, std::string &error) = 0;
    // The same row as its action ends.
    virtual bool end_device_run(int64_t deviceRunId, const DeviceRunEnd &end, std::string &error) = 0;
    // The same with its end, result and error only (`firstError` empty: null).
    bool end_device_run(int64_t deviceRunId, const std::string &ended, DeviceResult result,
                        const std::string &firstError, std::string &error) {
        return end_device_run(deviceRunId, DeviceRunEnd{ended, result, firstError, "", ""}, error);
    }
};

}  // namespace station
