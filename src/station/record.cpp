// The production record in SQLite. The schema:
//
//   station_runs   one row per start of quillo-station
//     id             INTEGER PRIMARY KEY
//     started        TEXT NOT NULL   UTC, 2026-12-30T15:04:05.123Z
//     ended          TEXT            null while running, or when the station was killed
//     host           TEXT
//     tool_version   TEXT
//     config_path    TEXT
//     config_sha256  TEXT            lower-case hex; empty when the file could not be read
//     action         TEXT            burn, burnlist, erase, eraselist
//
//   device_runs    one row per action on one device
//     id             INTEGER PRIMARY KEY
//     run_id         INTEGER NOT NULL REFERENCES station_runs(id)
//     port           TEXT NOT NULL
//     device_name    TEXT            the by-id name, or null
//     adapter_serial TEXT            null where unknown
//     action         TEXT            "AP", "BL AP", "0 1000", ...
//     images         TEXT            JSON: [{"type","path","size","sha256","burnt"}], [] for erases
//     started        TEXT NOT NULL
//     ended          TEXT            null while running, or when the station was killed
//     result         TEXT            'ok', 'failed', 'interrupted'; null while running
//     error          TEXT            the first error of a failed action, the interruption of an
//                                    interrupted one, or null
//     log_path       TEXT
//     config_sha256  TEXT            of the configuration the action parsed, or null
//                                    (added to a record of the old layout on opening)
//     agent_baud     INTEGER         the agent's rate the work ended at (lower than the
//                                    configured one after a step-down), or null (added as well)
//
//   index device_runs_run_id on device_runs(run_id)
//
// The file is in WAL mode with synchronous=FULL: each write is one committed
// transaction, on disk when its call returns, and readers never block the
// writer. Stations that share the file wait for each other's writes (busy
// timeout) rather than fail.
#include "record.h"

#include <sqlite3.h>

#include "file_facts.h"

#include <mutex>
#include <utility>
#include <vector>

namespace station {

namespace {

// Two stations' writes take milliseconds each; a write that waits this long
// means the file is held by something else.
constexpr int BUSY_TIMEOUT_MS = 5000;
constexpr int WAL_RETRY_MS = 10;

struct CloseDb {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, CloseDb>;

struct FinalizeStmt {
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

struct Column {
    const char *name;
    const char *type;
    const char *added = nullptr;  // a column added since the first layout: the ALTER TABLE that adds it
};

struct Table {
    const char *name;
    std::vector<Column> columns;  // in order, as PRAGMA table_info lists them
    const char *create;
};

const std::vector<Table> &tables() {
    static const std::vector<Table> all = {
        {"station_runs",
         {{"id", "INTEGER"},
          {"started", "TEXT"},
          {"ended", "TEXT"},
          {"host", "TEXT"},
          {"tool_version", "TEXT"},
          {"config_path", "TEXT"},
          {"config_sha256", "TEXT"},
          {"action", "TEXT"}},
         "CREATE TABLE IF NOT EXISTS station_runs("
         "id INTEGER PRIMARY KEY, started TEXT NOT NULL, ended TEXT, host TEXT, tool_version TEXT, "
         "config_path TEXT, config_sha256 TEXT, action TEXT)"},
        {"device_runs",
         {{"id", "INTEGER"},
          {"run_id", "INTEGER"},
          {"port", "TEXT"},
          {"device_name", "TEXT"},
          {"adapter_serial", "TEXT"},
          {"action", "TEXT"},
          {"images", "TEXT"},
          {"started", "TEXT"},
          {"ended", "TEXT"},
          {"result", "TEXT"},
          {"error", "TEXT"},
          {"log_path", "TEXT"},
          {"config_sha256", "TEXT", "ALTER TABLE device_runs ADD COLUMN config_sha256 TEXT"},
          {"agent_baud", "INTEGER", "ALTER TABLE device_runs ADD COLUMN agent_baud INTEGER"}},
         "CREATE TABLE IF NOT EXISTS device_runs("
         "id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL REFERENCES station_runs(id), port TEXT NOT NULL, "
         "device_name TEXT, adapter_serial TEXT, action TEXT, images TEXT, started TEXT NOT NULL, ended TEXT, "
         "result TEXT CHECK(result IN ('ok','failed','interrupted')), error TEXT, log_path TEXT, config_sha256 TEXT, "
         "agent_baud INTEGER)"},
    };
    return all;
}

constexpr const char *CREATE_INDEX = "CREATE INDEX IF NOT EXISTS device_runs_run_id ON device_runs(run_id)";

std::string text_column(sqlite3_stmt *stmt, int col) {
    const unsigned char *text = sqlite3_column_text(stmt, col);
    return text ? reinterpret_cast<const char *>(text) : "";
}

// Binds parameters in order; the first failure is kept for the caller.
class Binder {
public:
    explicit Binder(sqlite3_stmt *stmt) : stmt_(stmt) {}
    Binder &text(const std::string &value) {
        // Copied: some values are temporaries that end before the statement runs.
        return check(sqlite3_bind_text64(stmt_, next_++, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    }
    Binder &text_or_null(const std::string &value) {
        return value.empty() ? check(sqlite3_bind_null(stmt_, next_++)) : text(value);
    }
    Binder &int64(int64_t value) { return check(sqlite3_bind_int64(stmt_, next_++, value)); }
    Binder &int64_or_null(int64_t value) { return value == 0 ? check(sqlite3_bind_null(stmt_, next_++)) : int64(value); }
    bool ok() const { return rc_ == SQLITE_OK; }

private:
    Binder &check(int rc) {
        if (rc_ == SQLITE_OK) rc_ = rc;
        return *this;
    }
    sqlite3_stmt *stmt_;
    int next_ = 1;
    int rc_ = SQLITE_OK;
};

}  // namespace

struct Record::Db {
    DbHandle handle;
    std::string path;
    // One connection for all device threads: its statements, changes() and
    // last_insert_rowid() must not interleave.
    std::mutex mutex;

    sqlite3 *db() const { return handle.get(); }

    bool fail(const std::string &what, std::string &error) const {
        error = what + " in the record file " + path + ": " + sqlite3_errmsg(db());
        return false;
    }

    Stmt prepare(const char *sql, const std::string &what, std::string &error) const {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
            fail(what, error);
            return nullptr;
        }
        return Stmt(stmt);
    }

    // SQL of our own, no outside text in it.
    bool exec(const char *sql, const std::string &what, std::string &error) const {
        return sqlite3_exec(db(), sql, nullptr, nullptr, nullptr) == SQLITE_OK || fail(what, error);
    }

    // Runs a write statement whose parameters are bound; false (with `error`)
    // when binding or stepping failed.
    bool write(sqlite3_stmt *stmt, const Binder &bound, const std::string &what, std::string &error) const {
        if (!bound.ok()) return fail(what, error);
        return sqlite3_step(stmt) == SQLITE_DONE || fail(what, error);
    }

    // The journal mode after asking for WAL, or nothing (with `error`). Two
    // connections switching a fresh file at once both hold a read lock and
    // want a write lock; SQLite answers one of them "busy" at once, without
    // the busy handler, so the switch is tried again within the same timeout.
    std::optional<std::string> switch_to_wal(std::string &error) const {
        const std::string what = "Could not set the journal mode";
        for (int waited = 0;; waited += WAL_RETRY_MS) {
            const Stmt stmt = prepare("PRAGMA journal_mode=WAL", what, error);
            if (!stmt) return std::nullopt;
            const int rc = sqlite3_step(stmt.get());
            if (rc == SQLITE_ROW) return text_column(stmt.get(), 0);
            if ((rc & 0xff) != SQLITE_BUSY || waited >= BUSY_TIMEOUT_MS) {
                fail(what, error);
                return std::nullopt;
            }
            sqlite3_sleep(WAL_RETRY_MS);
        }
    }

    // The columns of `table` as the file holds them (none: not there yet).
    bool columns_of(const Table &table, std::vector<std::pair<std::string, std::string>> &found,
                    std::string &error) const {
        const Stmt stmt = prepare("SELECT name, type FROM pragma_table_info(?1)", "Could not read the tables", error);
        if (!stmt) return false;
        sqlite3_bind_text(stmt.get(), 1, table.name, -1, SQLITE_STATIC);
        int rc;
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
            found.emplace_back(text_column(stmt.get(), 0), text_column(stmt.get(), 1));
        return rc == SQLITE_DONE || fail(std::string("Could not read the layout of the table ") + table.name, error);
    }

    // Makes `table`, or brings one of an older layout up to date: the columns
    // found must be ours in order, those missing all added since. False when
    // the table is of another layout (said in `error`) or could not be changed.
    bool make_or_update(const Table &table, std::string &error) const {
        std::vector<std::pair<std::string, std::string>> found;
        if (!columns_of(table, found, error)) return false;
        if (found.empty()) return exec(table.create, std::string("Could not make the table ") + table.name, error);
        bool same = found.size() <= table.columns.size();
        for (std::size_t i = 0; same && i < found.size(); ++i)
            same = sqlite3_stricmp(found[i].first.c_str(), table.columns[i].name) == 0 &&
                   sqlite3_stricmp(found[i].second.c_str(), table.columns[i].type) == 0;
        for (std::size_t i = found.size(); same && i < table.columns.size(); ++i) same = table.columns[i].added != nullptr;
        if (!same) {
            error = "Record file " + path + " holds a table " + table.name + " of another layout";
            return false;
        }
        for (std::size_t i = found.size(); i < table.columns.size(); ++i)
            if (!exec(table.columns[i].added, std::string("Could not add the column ") + table.columns[i].name, error))
                return false;
        return true;
    }

    // False when the file holds a table that is not the station's (named in
    // `error`): another program's database is not taken over.
    bool holds_only_ours(std::string &error) const {
        const Stmt stmt = prepare(
            "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
            "AND name NOT IN ('station_runs', 'device_runs') ORDER BY name",
            "Could not read the tables", error);
        if (!stmt) return false;
        std::string others;
        int rc;
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) others += (others.empty() ? "" : ", ") + text_column(stmt.get(), 0);
        if (rc != SQLITE_DONE) return fail("Could not read the tables", error);
        if (others.empty()) return true;
        error = "Record file " + path + " is another database (it holds the tables " + others +
                "); give a new file or a station record";
        return false;
    }

    // The tables and the index, made when missing, in one transaction that
    // also holds off another station making them at the same moment.
    bool make_schema(std::string &error) const {
        if (!exec("BEGIN IMMEDIATE", "Could not start making the tables", error)) return false;
        bool ok = holds_only_ours(error);
        for (const Table &table : tables()) {
            ok = ok && make_or_update(table, error);
            if (!ok) break;
        }
        ok = ok && exec(CREATE_INDEX, "Could not make the index device_runs_run_id", error) &&
             exec("COMMIT", "Could not commit the tables", error);
        if (!ok) sqlite3_exec(db(), "ROLLBACK", nullptr, nullptr, nullptr);
        return ok;
    }

    // WAL, durable commits, foreign keys, waiting on other stations; then the schema.
    bool set_up(std::string &error) const {
        sqlite3_busy_timeout(db(), BUSY_TIMEOUT_MS);
        const auto mode = switch_to_wal(error);
        if (!mode) return false;
        if (sqlite3_stricmp(mode->c_str(), "wal") != 0) {
            error = "Record file " + path + " cannot be put in WAL mode (its journal mode stays " + *mode + ")";
            return false;
        }
        if (sqlite3_db_readonly(db(), "main") == 1) {
            error = "Record file " + path + " cannot be written (opened read-only)";
            return false;
        }
        return exec("PRAGMA synchronous=FULL", "Could not set synchronous=FULL", error) &&
               exec("PRAGMA foreign_keys=ON", "Could not switch foreign keys on", error) && make_schema(error);
    }
};

Record::Record(std::unique_ptr<Db> db) : db_(std::move(db)) {}
Record::~Record() = default;

std::unique_ptr<Record> Record::open(const std::string &path, std::string &error) {
    // A device or a pipe is refused before SQLite opens it, which would leave
    // a journal beside it (/dev/zero-journal).
    if (path_kind(path.c_str()) == enPathKind::OTHER) {
        error = "Record file is not a regular file: " + path;
        return nullptr;
    }
    auto db = std::make_unique<Db>();
    db->path = path;
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
    db->handle.reset(raw);  // closed on every way out, even when the open failed
    if (rc != SQLITE_OK) {
        error = "Cannot open the record file " + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return nullptr;
    }
    // The file's header is first read here; a file of other content fails now.
    if (!db->set_up(error)) {
        if ((sqlite3_extended_errcode(raw) & 0xff) == SQLITE_NOTADB)
            error = "Record file is not a database: " + path + " (" + sqlite3_errmsg(raw) + ")";
        return nullptr;
    }
    return std::unique_ptr<Record>(new Record(std::move(db)));
}

std::optional<int64_t> Record::begin_station_run(const StationRunRow &row, std::string &error) {
    const std::lock_guard<std::mutex> lock(db_->mutex);
    const std::string what = "Could not write the station run";
    const Stmt stmt = db_->prepare(
        "INSERT INTO station_runs(started, host, tool_version, config_path, config_sha256, action) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
        what, error);
    if (!stmt) return std::nullopt;
    Binder bind(stmt.get());
    bind.text(row.started).text(row.host).text(row.toolVersion).text(row.configPath).text(row.configSha256).text(row.action);
    if (!db_->write(stmt.get(), bind, what, error)) return std::nullopt;
    return sqlite3_last_insert_rowid(db_->db());
}

bool Record::end_station_run(int64_t runId, const std::string &ended, std::string &error) {
    const std::lock_guard<std::mutex> lock(db_->mutex);
    const std::string what = "Could not end the station run " + std::to_string(runId);
    const Stmt stmt = db_->prepare("UPDATE station_runs SET ended = ?1 WHERE id = ?2", what, error);
    if (!stmt) return false;
    Binder bind(stmt.get());
    bind.text(ended).int64(runId);
    if (!db_->write(stmt.get(), bind, what, error)) return false;
    if (sqlite3_changes(db_->db()) == 0) {
        error = what + " in the record file " + db_->path + ": there is no such run";
        return false;
    }
    return true;
}

std::optional<int64_t> Record::begin_device_run(int64_t runId, const DeviceRunRow &row, std::string &error) {
    const std::lock_guard<std::mutex> lock(db_->mutex);
    const std::string what = "Could not write the device run of " + row.port;
    const Stmt stmt = db_->prepare(
        "INSERT INTO device_runs(run_id, port, device_name, adapter_serial, action, images, started, log_path) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        what, error);
    if (!stmt) return std::nullopt;
    Binder bind(stmt.get());
    bind.int64(runId).text(row.port).text_or_null(row.deviceName).text_or_null(row.adapterSerial);
    bind.text(row.action).text(row.imagesJson).text(row.started).text(row.logPath);
    if (!db_->write(stmt.get(), bind, what, error)) return std::nullopt;
    return sqlite3_last_insert_rowid(db_->db());
}

bool Record::end_device_run(int64_t deviceRunId, const DeviceRunEnd &end, std::string &error) {
    const std::lock_guard<std::mutex> lock(db_->mutex);
    const std::string what = "Could not end the device run " + std::to_string(deviceRunId);
    const Stmt stmt = db_->prepare(
        "UPDATE device_runs SET ended = ?1, result = ?2, error = ?3, images = coalesce(?4, images), "
        "config_sha256 = ?5, agent_baud = ?6 WHERE id = ?7",
        what, error);
    if (!stmt) return false;
    Binder bind(stmt.get());
    bind.text(end.ended).text(result_text(end.result)).text_or_null(end.error).text_or_null(end.imagesJson);
    bind.text_or_null(end.configSha256).int64_or_null(end.agentBaud).int64(deviceRunId);
    if (!db_->write(stmt.get(), bind, what, error)) return false;
    if (sqlite3_changes(db_->db()) == 0) {
        error = what + " in the record file " + db_->path + ": there is no such row";
        return false;
    }
    return true;
}

const char *result_text(DeviceResult result) {
    switch (result) {
    case DeviceResult::Ok:
        return "ok";
    case DeviceResult::Failed:
        return "failed";
    case DeviceResult::Interrupted:
        return "interrupted";
    }
    return "unknown";  // refused by the column's CHECK
}

}  // namespace station
