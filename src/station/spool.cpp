// The spool of a server record (see spool.h), in SQLite: WAL mode and
// synchronous=FULL as the SQLite record, so a row that was written is on disk
// when its call returns, whatever happens to the station after.
#include "spool.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace station {
namespace {

// Keeps rows in an SQLite file until the server has them, and afterwards too. Each row has a
// version, raised by every change, and a sent_version; it waits as long as the first is greater. A
// sender reads waiting rows, sends them and hands the same rows back to mark_sent, so a change
// made in between is not lost. Every call that runs statements after opening holds one mutex, as
// the threads share a single connection.
constexpr int BUSY_TIMEOUT_MS = 5000;

struct CloseDb {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// Run at every open, so each statement must tolerate what is already there. AUTOINCREMENT keeps a
// sequence number from being used twice, and the partial index holds waiting rows only, so finding
// them stays quick as sent ones pile up.
constexpr const char *SCHEMA =
    "CREATE TABLE IF NOT EXISTS spool_rows(seq INTEGER PRIMARY KEY AUTOINCREMENT, tbl TEXT NOT NULL, "
    "uuid TEXT NOT NULL UNIQUE, parent_uuid TEXT, data TEXT NOT NULL, version INTEGER NOT NULL DEFAULT 1, "
    "sent_version INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS spool_rows_waiting ON spool_rows(seq) WHERE version > sent_version;"
    "CREATE TABLE IF NOT EXISTS spool_meta(key TEXT PRIMARY KEY, value TEXT)";

std::string text_column(sqlite3_stmt *stmt, int col) {
    const unsigned char *text = sqlite3_column_text(stmt, col);
    // SQL null reads as an empty string, which turns a station run's missing parent back into the
    // "" that add was given.
    return text ? reinterpret_cast<const char *>(text) : "";
}

void bind_text(sqlite3_stmt *stmt, int at, const std::string &value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string need not outlive the
    // statement.
    sqlite3_bind_text64(stmt, at, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

struct Spool::Db {
    std::unique_ptr<sqlite3, CloseDb> handle;
    std::string path;
    std::mutex mutex;  // one connection's statements do not interleave

    sqlite3 *db() const { return handle.get(); }

    // Must follow the failed call directly, under the same lock, because the next call on the
    // connection replaces SQLite's message. It returns false so that callers can chain it with ||.
    bool fail(const std::string &what, std::string &error) const {
        error = what + " in the spool " + path + ": " + sqlite3_errmsg(db());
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
    bool exec(const char *sql, const std::string &what, std::string &error) const {
        return sqlite3_exec(db(), sql, nullptr, nullptr, nullptr) == SQLITE_OK || fail(what, error);
    }
    bool step_done(sqlite3_stmt *stmt, const std::string &what, std::string &error) const {
        // A statement that yields a row counts as failed here, so this is for writes only.
        return sqlite3_step(stmt) == SQLITE_DONE || fail(what, error);
    }
};

Spool::Spool(std::unique_ptr<Db> db) : db_(std::move(db)) {}
// Defined here because the type Db is complete only in this file, and unique_ptr needs that to
// delete it.
Spool::~Spool() = default;

const std::string &Spool::path() const { return db_->path; }

std::unique_ptr<Spool> Spool::open(const std::string &path, std::string &error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path parent = fs::path(path).parent_path();
    // Only a folder made here is restricted to its owner; one that exists keeps its permissions.
    if (!parent.empty() && !fs::is_directory(parent, ec)) {
        fs::create_directories(parent, ec);
        if (!ec) fs::permissions(parent, fs::perms::owner_all, ec);
        if (ec) {
            error = "cannot make the spool folder " + parent.string() + " (" + ec.message() + ")";
            return nullptr;
        }
    }
    auto db = std::make_unique<Db>();
    db->path = path;
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
    // SQLite can return a handle even when opening fails, and it must be closed too, so it is
    // owned before `rc` is looked at. It is null when there was no memory for it, hence the two
    // sources of the message below.
    db->handle.reset(raw);
    if (rc != SQLITE_OK) {
        error = "cannot open the spool " + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return nullptr;
    }
    // Set before the first statement, so that this one too waits up to 5 seconds for another
    // process's lock instead of failing at once.
    sqlite3_busy_timeout(raw, BUSY_TIMEOUT_MS);
    // The spool names this host's log files and the server: for its user only.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
    // The chain stops at the first failure and leaves its reason in `error`; the handle then
    // closes with `db`.
    if (!db->exec("PRAGMA journal_mode=WAL", "Could not set the journal mode", error) ||
        !db->exec("PRAGMA synchronous=FULL", "Could not set synchronous=FULL", error) ||
        !db->exec(SCHEMA, "Could not make the spool's tables", error))
        return nullptr;
    return std::unique_ptr<Spool>(new Spool(std::move(db)));
}

std::optional<std::string> Spool::server(std::string &error) {
    const std::lock_guard<std::mutex> lock(db_->mutex);
    const Stmt stmt = db_->prepare("SELECT value FROM spool_meta WHERE key = 'server'", "Could not read the server", error);
    if (!stmt) return std::nullopt;
    // Three outcomes: a row gives the server, no row gives an empty string for a spool not yet
    // tied to one, and anything else is a failure with `error` set.
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) return text_column(stmt.get(), 0);
    if (rc == SQLITE_DONE) return std::string();
    db_->fail("Could not read the server", error);
    return std::nullopt;
}

bool Spool::set_server(const std::string &server, std::string &error) {
    const std::lock_guard<std::mutex> lock(db_->mutex);
    const std::string what = "Could not note the server";
    // The key is the primary key, so the new server replaces the old one and there is never more
    // than one.
    const Stmt stmt = db_->prepare("INSERT OR REPLACE INTO spool_meta(key, value) VALUES('server', ?1)", what, error);
    if (!stmt) return false;
    bind_text(stmt.get(), 1, server);
    return db_->step_done(stmt.get(), what, error);
}

std::optional<int64_t> Spool::add(const std::string &table, const std::string &uuid, const std::string &parentUuid,
                                  const std::string &dataJson, std::string &error) {
    const std::lock_guard<std::mutex> lock(db_->mutex);
    const std::string what = "Could not spool a row of " + table;
    // json() refuses malformed text, so the insert fails rather than storing data that change
    // could not read. Version and sent_version take their defaults 1 and 0, which makes the row
    // wait at once.
    const Stmt stmt =
        db_->prepare("INSERT INTO spool_rows(tbl, uuid, parent_uuid, data) VALUES(?1, ?2, ?3, json(?4))", what, error);
    if (!stmt) return std::nullopt;
    bind_text(stmt.get(), 1, table);
    bind_text(stmt.get(), 2, uuid);
    if (parentUuid.empty()) sqlite3_bind_null(stmt.get(), 3);
    else bind_text(stmt.get(), 3, parentUuid);
    bind_text(stmt.get(), 4, dataJson);
    if (!db_->step_done(stmt.get(), what, error)) return std::nullopt;
    // Read under the same lock as the insert, as another thread's insert on this connection would
    // change it.
    return sqlite3_last_insert_rowid(db_->db());
}

bool Spool::change(int64_t seq, const std::string &patchJson, std::string &error) {
    const std::lock_guard<std::mutex> lock(db_->mutex);
    const std::string what = "Could not change the spooled row " + std::to_string(seq);
    // json_set, not json_patch: a null value is kept as null, not dropped.
    const Stmt stmt = db_->prepare(
        "UPDATE spool_rows SET data = (SELECT json_group_object(key, value) FROM ("
        " SELECT key, value FROM json_each(spool_rows.data) WHERE key NOT IN (SELECT key FROM json_each(?1))"
        " UNION ALL SELECT key, value FROM json_each(?1))), version = version + 1 WHERE seq = ?2",
        what, error);
    if (!stmt) return false;
    bind_text(stmt.get(), 1, patchJson);
    sqlite3_bind_int64(stmt.get(), 2, seq);
    if (!db_->step_done(stmt.get(), what, error)) return false;
    // An UPDATE that matches nothing also ends without an error, so only the count reveals an
    // unknown number.
    if (sqlite3_changes(db_->db()) == 0) {
        error = what + " in the spool " + db_->path + ": there is no such row";
        return false;
    }
    return true;
}

std::optional<std::vector<SpoolRow>> Spool::waiting(std::size_t limit, std::string &error) {
    const std::lock_guard<std::mutex> lock(db_->mutex);
    const std::string what = "Could not read the waiting rows";
    // Ordered by sequence number so that a station run comes before its device runs. The version
    // read here must travel with the row to mark_sent.
    const Stmt stmt = db_->prepare(
        "SELECT seq, tbl, uuid, parent_uuid, data, version FROM spool_rows WHERE version > sent_version ORDER BY seq LIMIT ?1",
        what, error);
    if (!stmt) return std::nullopt;
    sqlite3_bind_int64(stmt.get(), 1, static_cast<int64_t>(limit));
    std::vector<SpoolRow> rows;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
        rows.push_back({sqlite3_column_int64(stmt.get(), 0), text_column(stmt.get(), 1), text_column(stmt.get(), 2),
                        text_column(stmt.get(), 3), text_column(stmt.get(), 4), sqlite3_column_int64(stmt.get(), 5)});
    // A read that breaks off gives nothing at all rather than the rows read so far.
    if (rc != SQLITE_DONE) {
        db_->fail(what, error);
        return std::nullopt;
    }
    return rows;
}

std::optional<uint64_t> Spool::waiting_count(std::string &error) {
    const std::lock_guard<std::mutex> lock(db_->mutex);
    const std::string what = "Could not count the waiting rows";
    const Stmt stmt = db_->prepare("SELECT count(*) FROM spool_rows WHERE version > sent_version", what, error);
    if (!stmt) return std::nullopt;
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) {
        db_->fail(what, error);
        return std::nullopt;
    }
    return static_cast<uint64_t>(sqlite3_column_int64(stmt.get(), 0));
}

bool Spool::mark_sent(const std::vector<SpoolRow> &rows, std::string &error) {
    const std::lock_guard<std::mutex> lock(db_->mutex);
    const std::string what = "Could not mark rows sent";
    // A mark lost to a power cut only sends its rows again, which lands
    // nothing twice: it need not wait for the disk, and the device threads
    // need not wait behind it. The next row written is durable again, and
    // makes the marks before it durable with it.
    if (!db_->exec("PRAGMA synchronous=NORMAL", what, error)) return false;
    // Restores full durability on every way out, failures included. Declared before the statement
    // and after the lock, it runs once the transaction is over and while the mutex is still held,
    // so no other thread writes a row in the weaker mode.
    struct Durable {
        sqlite3 *db;
        ~Durable() { sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr); }
    } durable{db_->db()};
    // Takes the write lock at the start, so any wait for another process happens here and not
    // halfway through the rows.
    if (!db_->exec("BEGIN IMMEDIATE", what, error)) return false;
    // Marks the version that was sent, not the current one: a row sent at 1 and meanwhile changed
    // to 2 gets sent_version 1 and still waits. max() keeps a late mark for an older version from
    // lowering a newer one.
    const Stmt stmt = db_->prepare("UPDATE spool_rows SET sent_version = max(sent_version, ?1) WHERE seq = ?2", what, error);
    bool ok = stmt != nullptr;
    for (const SpoolRow &row : rows) {
        if (!ok) break;
        // A statement that has run must be reset before it takes new values.
        sqlite3_reset(stmt.get());
        sqlite3_bind_int64(stmt.get(), 1, row.version);
        sqlite3_bind_int64(stmt.get(), 2, row.seq);
        ok = db_->step_done(stmt.get(), what, error);
    }
    ok = ok && db_->exec("COMMIT", what, error);
    // Run without the helper, so that `error` keeps the reason of the first failure. All marks of
    // the call are dropped together, and their rows are sent again.
    if (!ok) sqlite3_exec(db_->db(), "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
}

std::string default_spool_path() {
    const char *state = std::getenv("XDG_STATE_HOME");
    // A variable that is set but empty counts as not set. When neither helps, the result is empty
    // and the caller has to report it.
    if (state && *state) return std::string(state) + "/quillo-station/spool.db";
    const char *home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.local/state/quillo-station/spool.db";
    return "";
}

}  // namespace station
