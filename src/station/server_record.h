// The production record on a PostgreSQL server, behind a local spool: every
// row is written to the spool first (as the SQLite record writes its file)
// and the uploader takes it to the server when it can. The server's tables
// are packaging/sql/record.sql: the SQLite record's, with `station` and a
// `run_uuid` on every row.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "record_writer.h"
#include "uploader.h"

namespace station {

struct ServerRecordSetup {
    std::string uri;        // postgresql://... as given: handed to libpq as it is
    std::string spoolPath;  // empty: default_spool_path()
    std::string station;    // the station's name in station_runs
    std::function<void(const UploadStatus &)> onChange;
};

class ServerRecord final : public RecordWriter {
public:
    // Opens the spool and tries the server once: tables of another layout
    // (or that cannot be made) are refused here, before any device work; a
    // server that cannot be reached is not (the rows wait). Rows left in the
    // spool by an earlier run go first.
    static std::unique_ptr<ServerRecord> open(const ServerRecordSetup &setup, std::string &error);
    ~ServerRecord() override;

    std::optional<int64_t> begin_station_run(const StationRunRow &row, std::string &error) override;
    bool end_station_run(int64_t runId, const std::string &ended, std::string &error) override;
    std::optional<int64_t> begin_device_run(int64_t runId, const DeviceRunRow &row, std::string &error) override;
    bool end_device_run(int64_t deviceRunId, const DeviceRunEnd &end, std::string &error) override;
    using RecordWriter::end_device_run;

    // Waits at most `within` for the server to have every row; true when it has.
    bool drain(std::chrono::milliseconds within);
    UploadStatus status() const;
    const std::string &spool_path() const;
    // The server as it may be shown (password masked).
    const std::string &shown_uri() const { return shown_; }

private:
    ServerRecord(std::shared_ptr<Spool> spool, std::unique_ptr<Uploader> uploader, std::string station,
                 std::string shown);
    bool spooled(bool ok);

    std::shared_ptr<Spool> spool_;
    std::unique_ptr<Uploader> uploader_;
    std::string station_;
    std::string shown_;
    std::mutex mutex_;
    std::map<int64_t, std::string> uuidOf_;  // spool seq -> run_uuid of station runs
};

// The server's layout: the check made on every new connection and the
// statements that land the spool's rows.
ServerLayout server_layout();

// A random (version 4) UUID in its text form.
std::string random_uuid();

}  // namespace station
