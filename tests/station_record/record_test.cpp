// The production record: what lands in the file (read back with plain SQL),
// the files it refuses, stations sharing one file, and rows of a station that
// never ended them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "record.h"
#include "test_support.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using station::DeviceResult;
using station::DeviceRunRow;
using station::Record;
using station::StationRunRow;

using Value = std::optional<std::string>;  // nullopt: NULL
using Rows = std::vector<std::vector<Value>>;

// A connection of its own, as a report tool reading the file would have.
class Plain {
public:
    explicit Plain(const std::string &path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    }
    ~Plain() { sqlite3_close_v2(db_); }
    Plain(const Plain &) = delete;
    Plain &operator=(const Plain &) = delete;

    Rows query(const std::string &sql) {
        Rows rows;
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return rows;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<Value> row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const unsigned char *text = sqlite3_column_text(stmt, c);
                row.push_back(text ? Value(reinterpret_cast<const char *>(text)) : std::nullopt);
            }
            rows.push_back(row);
        }
        sqlite3_finalize(stmt);
        return rows;
    }
    std::string scalar(const std::string &sql) {
        const Rows rows = query(sql);
        return rows.empty() || rows[0].empty() || !rows[0][0] ? "<null>" : *rows[0][0];
    }
    void exec(const std::string &sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    }

private:
    sqlite3 *db_ = nullptr;
};

StationRunRow station_row() {
    return {"2026-12-30T15:04:05.123Z", "bench-3", "1.0.0", "/etc/station.ini", "ab12", "burn"};
}

DeviceRunRow device_row(const std::string &port, const std::string &name = "", const std::string &serial = "") {
    return {port, name, serial, "AP", R"([{"type":"AP","path":"ap.bin","size":4,"sha256":"00"}])",
            "2026-12-30T15:04:06.000Z", "/var/log/station/" + port + ".log"};
}

TEST(StationRecord, RowsLandAsWrittenWithNullsForEmptyFields) {
    qt::TempDir dir;
    const std::string path = dir.file("record.db");
    std::string error;
    auto record = Record::open(path, error);
    ASSERT_TRUE(record) << error;

    const auto run = record->begin_station_run(station_row(), error);
    ASSERT_TRUE(run) << error;
    struct Case {
        DeviceRunRow row;
        DeviceResult result;
        std::string firstError;
    };
    const std::vector<Case> cases = {
        {device_row("/dev/ttyUSB0"), DeviceResult::Ok, ""},
        {device_row("/dev/ttyUSB1", "usb-FTDI_A1-if00-port0", "A1"), DeviceResult::Failed, "Handshake timed out"},
        {device_row("COM7"), DeviceResult::Interrupted, ""},
    };
    std::vector<int64_t> ids;
    for (const Case &c : cases) {
        const auto id = record->begin_device_run(*run, c.row, error);
        ASSERT_TRUE(id) << error;
        ids.push_back(*id);
    }
    for (std::size_t i = 0; i < cases.size(); ++i)
        ASSERT_TRUE(record->end_device_run(ids[i], "2026-12-30T15:05:00.000Z", cases[i].result, cases[i].firstError, error))
            << error;
    ASSERT_TRUE(record->end_station_run(*run, "2026-12-30T15:06:00.000Z", error)) << error;

    Plain plain(path);
    EXPECT_EQ(plain.scalar("PRAGMA journal_mode"), "wal");
    const Rows stations = plain.query(
        "SELECT id, started, ended, host, tool_version, config_path, config_sha256, action FROM station_runs");
    ASSERT_EQ(stations.size(), 1u);
    EXPECT_EQ(stations[0], (std::vector<Value>{std::to_string(*run), "2026-12-30T15:04:05.123Z",
                                               "2026-12-30T15:06:00.000Z", "bench-3", "1.0.0", "/etc/station.ini",
                                               "ab12", "burn"}));
    const Rows devices = plain.query(
        "SELECT run_id, port, device_name, adapter_serial, action, images, started, ended, result, error, log_path "
        "FROM device_runs ORDER BY id");
    ASSERT_EQ(devices.size(), cases.size());
    const std::vector<std::vector<Value>> expected = {
        {"/dev/ttyUSB0", std::nullopt, std::nullopt, "ok", std::nullopt},
        {"/dev/ttyUSB1", "usb-FTDI_A1-if00-port0", "A1", "failed", "Handshake timed out"},
        {"COM7", std::nullopt, std::nullopt, "interrupted", std::nullopt},
    };
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto &d = devices[i];
        EXPECT_EQ(d[0], std::to_string(*run));
        EXPECT_EQ((std::vector<Value>{d[1], d[2], d[3], d[8], d[9]}), expected[i]) << "row " << i;
        EXPECT_EQ(d[4], "AP");
        EXPECT_EQ(d[5], cases[i].row.imagesJson);
        EXPECT_EQ(d[6], "2026-12-30T15:04:06.000Z");
        EXPECT_EQ(d[7], "2026-12-30T15:05:00.000Z");
        EXPECT_EQ(d[10], cases[i].row.logPath);
    }

    // Opened again, the file is taken as ours and its ids go on.
    record.reset();
    record = Record::open(path, error);
    ASSERT_TRUE(record) << error;
    const auto next = record->begin_station_run(station_row(), error);
    ASSERT_TRUE(next) << error;
    EXPECT_GT(*next, *run);
}

TEST(StationRecord, WritesThatCannotLandSayWhy) {
    qt::TempDir dir;
    const std::string path = dir.file("record.db");
    std::string error;
    auto record = Record::open(path, error);
    ASSERT_TRUE(record) << error;

    // The foreign key holds: a device row needs its station run.
    EXPECT_FALSE(record->begin_device_run(999, device_row("COM1"), error));
    EXPECT_NE(error.find("Could not write the device run of COM1 in the record file " + path), std::string::npos) << error;
    EXPECT_NE(error.find("FOREIGN KEY constraint failed"), std::string::npos) << error;

    error.clear();
    EXPECT_FALSE(record->end_device_run(42, "t", DeviceResult::Ok, "", error));
    EXPECT_EQ(error, "Could not end the device run 42 in the record file " + path + ": there is no such row");
    error.clear();
    EXPECT_FALSE(record->end_station_run(42, "t", error));
    EXPECT_EQ(error, "Could not end the station run 42 in the record file " + path + ": there is no such run");

    // A value outside the enum is refused by the column, not stored.
    const auto run = record->begin_station_run(station_row(), error);
    ASSERT_TRUE(run) << error;
    const auto id = record->begin_device_run(*run, device_row("COM1"), error);
    ASSERT_TRUE(id) << error;
    EXPECT_FALSE(record->end_device_run(*id, "t", static_cast<DeviceResult>(7), "", error));
    EXPECT_NE(error.find("CHECK constraint failed"), std::string::npos) << error;
    EXPECT_EQ(Plain(path).scalar("SELECT result FROM device_runs"), "<null>");
}

TEST(StationRecord, OpenRefusesFilesThatAreNotOurs) {
    qt::TempDir dir;
    struct Case {
        const char *name;
        std::function<void(const std::string &)> make;
        std::string expected;  // %s: the path
        std::vector<std::string> tablesAfter;  // empty: the file is not a database
    };
    const std::string config = "[station]\nport = /dev/ttyUSB0\naction = burn\n";
    const std::vector<Case> cases = {
        {"text file", [&](const std::string &p) { qt::write_file(p, config); },
         "Record file is not a database: %s (file is not a database)", {}},
        {"foreign station_runs",
         [](const std::string &p) { Plain(p).exec("CREATE TABLE station_runs(id INTEGER PRIMARY KEY, name TEXT)"); },
         "Record file %s holds a table station_runs of another layout", {"station_runs"}},
        // One column short of ours: a same-named table of an older layout.
        {"foreign device_runs",
         [](const std::string &p) {
             Plain(p).exec(
                 "CREATE TABLE device_runs(id INTEGER PRIMARY KEY, run_id INTEGER, port TEXT, device_name TEXT, "
                 "adapter_serial TEXT, action TEXT, images TEXT, started TEXT, ended TEXT, result TEXT, error TEXT)");
         },
         "Record file %s holds a table device_runs of another layout", {"device_runs"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".db");
        c.make(path);
        std::string error;
        EXPECT_FALSE(Record::open(path, error));
        std::string expected = c.expected;
        expected.replace(expected.find("%s"), 2, path);
        EXPECT_EQ(error, expected);
        if (c.tablesAfter.empty()) {
            EXPECT_EQ(qt::read_text(path), config);  // left as it was
        } else {
            // Nothing of ours was made beside the foreign table.
            Rows tables = Plain(path).query("SELECT name FROM sqlite_master ORDER BY name");
            ASSERT_EQ(tables.size(), c.tablesAfter.size());
            for (std::size_t i = 0; i < tables.size(); ++i) EXPECT_EQ(tables[i][0], c.tablesAfter[i]);
        }
    }

    std::string error;
    const std::string missing = (dir.path() / "no-such-folder" / "record.db").string();
    EXPECT_FALSE(Record::open(missing, error));
    EXPECT_EQ(error, "Cannot open the record file " + missing + ": unable to open database file");
}

TEST(StationRecord, StationsSharingOneFileWriteAtOnce) {
    qt::TempDir dir;
    const std::string path = dir.file("shared.db");
    constexpr int STATIONS = 2;
    constexpr int THREADS_PER_STATION = 4;  // device threads on one Record
    constexpr int ROWS = 40;
    std::vector<std::string> errors(STATIONS * THREADS_PER_STATION);

    // Each station opens the fresh file at the same moment, then its device threads write.
    std::vector<std::thread> stations;
    for (int s = 0; s < STATIONS; ++s) {
        stations.emplace_back([&, s] {
            std::string error;
            auto record = Record::open(path, error);
            if (!record) {
                errors[static_cast<std::size_t>(s * THREADS_PER_STATION)] = error;
                return;
            }
            const auto run = record->begin_station_run(station_row(), error);
            if (!run) {
                errors[static_cast<std::size_t>(s * THREADS_PER_STATION)] = error;
                return;
            }
            std::vector<std::thread> devices;
            for (int t = 0; t < THREADS_PER_STATION; ++t) {
                devices.emplace_back([&, t] {
                    std::string &err = errors[static_cast<std::size_t>(s * THREADS_PER_STATION + t)];
                    const std::string port = "COM" + std::to_string(s * 10 + t);
                    for (int i = 0; i < ROWS && err.empty(); ++i) {
                        const auto id = record->begin_device_run(*run, device_row(port), err);
                        if (id) record->end_device_run(*id, "2026-12-30T15:05:00.000Z", DeviceResult::Ok, "", err);
                    }
                });
            }
            for (auto &d : devices) d.join();
            record->end_station_run(*run, "2026-12-30T15:06:00.000Z", error);
        });
    }
    for (auto &s : stations) s.join();
    for (const auto &e : errors) EXPECT_EQ(e, "");

    Plain plain(path);
    EXPECT_EQ(plain.scalar("SELECT count(*) FROM station_runs WHERE ended IS NOT NULL"), std::to_string(STATIONS));
    EXPECT_EQ(plain.scalar("SELECT count(*) FROM device_runs WHERE result = 'ok' AND ended IS NOT NULL"),
              std::to_string(STATIONS * THREADS_PER_STATION * ROWS));
    // Each port's rows under its own station's run.
    EXPECT_EQ(plain.scalar("SELECT count(DISTINCT run_id || port) FROM device_runs"),
              std::to_string(STATIONS * THREADS_PER_STATION));
    EXPECT_EQ(plain.scalar("SELECT count(*) FROM (SELECT port FROM device_runs GROUP BY port HAVING count(DISTINCT run_id) > 1)"),
              "0");
}

// The rows a station leaves: the ended ones whole, the running one without
// end or result, and the file still opens.
void expect_left_rows(const std::string &path) {
    Plain plain(path);
    const Rows rows = plain.query("SELECT port, ended, result FROM device_runs ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<Value>{"COM1", "2026-12-30T15:05:00.000Z", "ok"}));
    EXPECT_EQ(rows[1], (std::vector<Value>{"COM2", std::nullopt, std::nullopt}));
    EXPECT_EQ(plain.scalar("SELECT ended FROM station_runs"), "<null>");
    std::string error;
    EXPECT_TRUE(Record::open(path, error)) << error;
}

// A station run with one ended device row and one still running; false on any failure.
bool leave_rows(Record &record) {
    std::string error;
    const auto run = record.begin_station_run(station_row(), error);
    const auto done = run ? record.begin_device_run(*run, device_row("COM1"), error) : std::nullopt;
    if (!done || !record.end_device_run(*done, "2026-12-30T15:05:00.000Z", DeviceResult::Ok, "", error)) return false;
    return record.begin_device_run(*run, device_row("COM2"), error).has_value();
}

TEST(StationRecord, RowNeverEndedStaysOpen) {
    qt::TempDir dir;
    const std::string path = dir.file("record.db");
    {
        std::string error;
        auto record = Record::open(path, error);
        ASSERT_TRUE(record) << error;
        ASSERT_TRUE(leave_rows(*record));
    }
    expect_left_rows(path);
}

#ifndef _WIN32
TEST(StationRecord, KilledStationLosesNothingThatEnded) {
    qt::TempDir dir;
    const std::string path = dir.file("record.db");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string error;
        auto record = Record::open(path, error);
        if (!record || !leave_rows(*record)) _exit(1);
        kill(getpid(), SIGKILL);  // no close, no checkpoint: the rows are in the WAL only
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    EXPECT_TRUE(qt::fs::exists(path + "-wal"));
    expect_left_rows(path);
}
#endif

}  // namespace
