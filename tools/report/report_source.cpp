// quillo-report's reading of a record (see report.h): an SQLite file through
// SQLite, a server URI through the station's PostgreSQL client. Both run the
// same query; the SQLite record names its station by its host.
#include <cJSON.h>
#include <sqlite3.h>

#include <memory>

#include "pg_client.h"
#include "report.h"

namespace report {
namespace {

// Loads the device runs of a time range from a record into the caller's vector. load_runs picks
// the backend by the form of the record string. Each backend first probes for the error_class
// column, then builds its SELECT with query_text and hands the rows, as seven strings each, to
// facts_of. The column order of that SELECT is therefore shared by query_text and facts_of and has
// to change in both together. Runs are appended without clearing the vector, and a false return
// comes with a message in error.
constexpr std::chrono::milliseconds CONNECT_WITHIN{15000};

// p1 and p2 are the placeholders as the backend spells them, "?1" or "$1". Each stands in the text
// twice, so they must be numbered ones. An empty bound value leaves that end of the range open;
// since is inclusive and until exclusive, so two adjoining ranges do not both count a run. station
// is spliced in as SQL and has to be a fixed expression.
std::string query_text(const std::string &station, bool hasErrorClass, const char *p1, const char *p2) {
    return "SELECT " + station + ", d.started, coalesce(d.result, ''), coalesce(d.error, ''), " +
           (hasErrorClass ? "coalesce(d.error_class, '')" : "''") +
           ", coalesce(d.adapter_serial, ''), coalesce(d.images, '[]') "
           "FROM device_runs d JOIN station_runs s ON s.id = d.run_id WHERE (" +
           p1 + " = '' OR d.started >= " + p1 + ") AND (" + p2 + " = '' OR d.started < " + p2 + ") ORDER BY d.started";
}

struct DeleteJson {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};

// "TYPE sha256" of every image the run burnt ("burnt": false ones left out).
std::vector<std::string> images_of(const std::string &json) {
    std::vector<std::string> out;
    // Malformed JSON parses to null, over which the loop runs zero times, so such a row keeps its
    // run and gets an empty image list.
    const std::unique_ptr<cJSON, DeleteJson> all(cJSON_Parse(json.c_str()));
    const cJSON *image = nullptr;
    cJSON_ArrayForEach(image, all.get()) {
        const cJSON *type = cJSON_GetObjectItemCaseSensitive(image, "type");
        const cJSON *sha = cJSON_GetObjectItemCaseSensitive(image, "sha256");
        // A missing "burnt" is not false to cJSON, so an image without that field counts as burnt.
        if (cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(image, "burnt"))) continue;
        if (cJSON_IsString(type) && cJSON_IsString(sha)) out.push_back(std::string(type->valuestring) + " " + sha->valuestring);
    }
    return out;
}

// Needs seven strings in the SELECT's order; the braces fill the members of DeviceRunFacts in
// their declared order.
DeviceRunFacts facts_of(const std::vector<std::string> &c) {
    return {c[0], c[1], c[2], c[3], c[4], c[5], images_of(c[6])};
}

struct CloseDb {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};

bool sqlite_has_column(sqlite3 *db, const char *table, const char *column) {
    sqlite3_stmt *raw = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2", -1, &raw, nullptr);
    const std::unique_ptr<sqlite3_stmt, FinalizeStmt> st(raw);
    if (!st) return false;
    sqlite3_bind_text(raw, 1, table, -1, SQLITE_STATIC);
    sqlite3_bind_text(raw, 2, column, -1, SQLITE_STATIC);
    return sqlite3_step(raw) == SQLITE_ROW && sqlite3_column_int(raw, 0) > 0;
}

bool load_sqlite(const std::string &path, const Range &range, std::vector<DeviceRunFacts> &runs, bool &hasErrorClass,
                 std::string &error) {
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // SQLite usually gives out a handle even when opening fails, so it is owned before rc is
    // looked at. It is null when no memory could be had, the case for which fail falls back to
    // sqlite3_errstr.
    const std::unique_ptr<sqlite3, CloseDb> db(raw);
    // The message is fetched when the lambda runs, so call it straight after the failing step,
    // before another call on the connection replaces the error.
    const auto fail = [&] {
        error = "cannot read the record file " + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return false;
    };
    if (rc != SQLITE_OK) return fail();
    sqlite3_busy_timeout(raw, 5000);
    hasErrorClass = sqlite_has_column(raw, "device_runs", "error_class");
    const std::string station = sqlite_has_column(raw, "station_runs", "station") ? "s.station" : "coalesce(s.host, '')";
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(raw, query_text(station, hasErrorClass, "?1", "?2").c_str(), -1, &st, nullptr) != SQLITE_OK)
        return fail();
    // Declared after db and so destroyed before it: the statement is finalized while its
    // connection is still open.
    const std::unique_ptr<sqlite3_stmt, FinalizeStmt> stmt(st);
    sqlite3_bind_text(st, 1, range.since.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, range.until.c_str(), -1, SQLITE_TRANSIENT);
    int step;
    while ((step = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<std::string> cols;
        for (int i = 0; i < 7; ++i) {
            const unsigned char *t = sqlite3_column_text(st, i);
            cols.emplace_back(t ? reinterpret_cast<const char *>(t) : "");
        }
        runs.push_back(facts_of(cols));
    }
    // The loop ends on SQLITE_DONE or on an error. Runs appended before an error stay in the
    // vector, so a caller should not use it after false.
    return step == SQLITE_DONE || fail();
}

bool load_server(const std::string &uri, const Range &range, std::vector<DeviceRunFacts> &runs, bool &hasErrorClass,
                 std::string &error) {
    const std::string shown = station::pg::masked_uri(uri);
    const station::pg::Waker never;
    const auto conn = station::pg::Connection::open(uri, never, CONNECT_WITHIN, error);
    if (!conn) {
        // The right side is built from the old error before the assignment, which keeps the reason
        // given by open at the end of the message.
        error = "cannot read the record on " + shown + ": " + error;
        return false;
    }
    const auto column = conn->run(
        "SELECT count(*) FROM information_schema.columns WHERE table_schema = current_schema() "
        "AND table_name = 'device_runs' AND column_name = 'error_class'");
    // The count arrives as text. A failed probe also gives false, and the query then selects an
    // empty string in the class's place.
    hasErrorClass = column.ok && !column.rows.empty() && column.rows[0][0] && *column.rows[0][0] != "0";
    const auto r = conn->run(query_text("s.station", hasErrorClass, "$1", "$2"), {range.since, range.until});
    if (!r.ok) {
        error = "cannot read the record on " + shown + ": " + r.error;
        return false;
    }
    for (const auto &row : r.rows) {
        std::vector<std::string> cols;
        for (const auto &v : row) cols.push_back(v.value_or(""));
        // facts_of indexes up to c[6], so a row of another width is passed over.
        if (cols.size() == 7) runs.push_back(facts_of(cols));
    }
    return true;
}

}  // namespace

bool load_runs(const std::string &record, const Range &range, std::vector<DeviceRunFacts> &runs, bool &hasErrorClass,
               std::string &error) {
    if (station::pg::is_server_uri(record)) {
        if (!station::pg::available()) {
            error = "the PostgreSQL record is available on Linux";
            return false;
        }
        return load_server(record, range, runs, hasErrorClass, error);
    }
    return load_sqlite(record, range, runs, hasErrorClass, error);
}

}  // namespace report
