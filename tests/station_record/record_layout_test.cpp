// The record's layout over time: a record of the first layout gains the
// columns added since and keeps its rows; a device row's end carries what the
// action used; a file that holds another program's tables is left alone.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "record.h"
#include "record_rows.h"
#include "test_support.h"

namespace {

using station::DeviceResult;
using station::Record;
using Strings = std::vector<std::string>;

void exec_all(const std::string &path, const char *sql) {
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    sqlite3_close(h);
}

// The tables as the first station wrote them, with one ended row.
constexpr const char *FIRST_LAYOUT =
    "CREATE TABLE station_runs(id INTEGER PRIMARY KEY, started TEXT NOT NULL, ended TEXT, host TEXT, "
    "tool_version TEXT, config_path TEXT, config_sha256 TEXT, action TEXT);"
    "CREATE TABLE device_runs(id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL REFERENCES station_runs(id), "
    "port TEXT NOT NULL, device_name TEXT, adapter_serial TEXT, action TEXT, images TEXT, started TEXT NOT NULL, "
    "ended TEXT, result TEXT CHECK(result IN ('ok','failed','interrupted')), error TEXT, log_path TEXT);"
    "INSERT INTO station_runs(started, action) VALUES('2026-12-01T08:00:00.000Z', 'burn');"
    "INSERT INTO device_runs(run_id, port, images, started, ended, result) "
    "VALUES(1, 'COM3', '[]', '2026-12-01T08:00:01.000Z', '2026-12-01T08:00:09.000Z', 'ok');";

TEST(RecordLayout, AFirstLayoutRecordGainsTheConfigurationColumnAndKeepsItsRows) {
    qt::TempDir dir;
    const std::string path = dir.file("old.db");
    exec_all(path, FIRST_LAYOUT);
    std::string error;
    auto record = Record::open(path, error);
    ASSERT_TRUE(record) << error;
    const auto run = record->begin_station_run({"2026-12-30T15:04:05.123Z", "h", "v", "c.ini", "aa", "burn"}, error);
    ASSERT_TRUE(run) << error;
    const auto row = record->begin_device_run(*run, {"COM4", "", "", "AP", R"([{"type":"AP"}])", "t0", "l"}, error);
    ASSERT_TRUE(row) << error;
    ASSERT_TRUE(record->end_device_run(*row, {"t1", DeviceResult::Ok, "", R"([{"type":"AP","burnt":true}])", "cfg1"}, error))
        << error;
    record.reset();

    EXPECT_EQ(qt::query_rows(path, "SELECT port, images, result, config_sha256 FROM device_runs ORDER BY id"),
              (std::vector<Strings>{{"COM3", "[]", "ok", "NULL"}, {"COM4", R"([{"type":"AP","burnt":true}])", "ok", "cfg1"}}));
    // A second opening finds its own layout.
    ASSERT_TRUE(Record::open(path, error)) << error;
}

// An end without images leaves the row's planned list as it began.
TEST(RecordLayout, AnEndWithoutImagesKeepsThePlannedList) {
    qt::TempDir dir;
    const std::string path = dir.file("record.db");
    std::string error;
    auto record = Record::open(path, error);
    ASSERT_TRUE(record) << error;
    const auto run = record->begin_station_run({"t", "h", "v", "c.ini", "aa", "burn"}, error);
    const auto row = run ? record->begin_device_run(*run, {"COM4", "", "", "AP", "[planned]", "t0", "l"}, error) : std::nullopt;
    ASSERT_TRUE(row) << error;
    ASSERT_TRUE(record->end_device_run(*row, "t1", DeviceResult::Failed, "Open com port fail", error)) << error;
    record.reset();
    EXPECT_EQ(qt::query_rows(path, "SELECT images, error, config_sha256 FROM device_runs"),
              (std::vector<Strings>{{"[planned]", "Open com port fail", "NULL"}}));
}

TEST(RecordLayout, FilesOfOtherContentAreLeftAlone) {
    qt::TempDir dir;
    const struct {
        const char *name;
        const char *sql;
        const char *error;
    } cases[] = {
        {"another program's table", "CREATE TABLE foo(x)", "holds the tables foo"},
        {"ours beside another", "CREATE TABLE device_runs(id INTEGER); CREATE TABLE bar(y)", "holds the tables bar"},
        {"a column missing that was never added", "CREATE TABLE station_runs(id INTEGER, started TEXT)",
         "holds a table station_runs of another layout"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".db");
        exec_all(path, c.sql);
        const auto before = qt::query_rows(path, "SELECT name, sql FROM sqlite_schema ORDER BY name");
        std::string error;
        EXPECT_FALSE(Record::open(path, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(qt::query_rows(path, "SELECT name, sql FROM sqlite_schema ORDER BY name"), before);
    }
}

}  // namespace
