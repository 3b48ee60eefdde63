// The production record on a PostgreSQL server behind a local spool (see
// server_record.h).
#include "server_record.h"

#include <cJSON.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "record.h"
#include "record_sql.h"
#include "record_time.h"

namespace station {
namespace {

// Writes each row of a run to the local spool under a random UUID and wakes the uploader, which
// lands it on the server with the upserts built here. Callers wait for the spool's disk write, not
// for the network, and the ids they get are spool sequence numbers, not server ids. One table
// description yields both the upserts and the layout check, so the two cannot drift apart. Opening
// settles whose rows the spool holds, then tries the server once: a wrong layout is refused, a
// lost connection only leaves the rows waiting.
constexpr std::chrono::milliseconds FIRST_CONNECT_WITHIN{10000};
// Two stations making the tables at once take turns (any fixed key of ours).
constexpr const char *MAKE_LOCK_KEY = "7317220026";

// The names here must match three things: the columns in record.sql, the keys of the JSON that the
// begin and end methods spool, and the parameters of the upsert.
struct ServerTable {
    const char *name;
    bool belongsToRun;                 // device rows: run_id is the id of their station run
    std::vector<const char *> columns;  // text columns, as the spool's data names them
    std::vector<const char *> integers = {};  // integer columns, given as their decimal text
};

// Station runs stand first because device rows refer to them. The list is built once, on first
// use, and is not changed afterwards.
const std::vector<ServerTable> &server_tables() {
    static const std::vector<ServerTable> all = {
        {"station_runs", false,
         {"station", "started", "ended", "host", "tool_version", "config_path", "config_sha256", "action"}},
        {"device_runs", true,
         {"port", "device_name", "adapter_serial", "action", "images", "started", "ended", "result", "error", "log_path",
          "config_sha256"},
         {"agent_baud"}},
    };
    return all;
}

// The upsert by run_uuid that lands one spooled row; a device row takes its
// run_id from its station run, which an earlier statement (or upload) brought.
UploadStatement upsert_of(const ServerTable &t) {
    // The order of `params` is the numbering of the SQL. For station_runs $1 is the uuid and $2 to
    // $9 are the columns; for device_runs $2 is the parent's uuid, $3 to $13 the text columns and
    // $14 agent_baud.
    UploadStatement st{t.name, "", {"uuid"}};
    std::string names = "run_uuid", values = "$1::uuid", updates;
    if (t.belongsToRun) {
        st.params.push_back("parent_uuid");
        names += ", run_id";
        values += ", station_runs.id";
    }
    for (const char *c : t.columns) {
        // Pushed before the number is taken, as SQL parameters count from 1: the size after the
        // push is this column's number.
        st.params.push_back(c);
        names += std::string(", ") + c;
        values += ", $" + std::to_string(st.params.size());
        updates += std::string(updates.empty() ? "" : ", ") + c + " = EXCLUDED." + c;
    }
    for (const char *c : t.integers) {
        st.params.push_back(c);
        names += std::string(", ") + c;
        values += ", $" + std::to_string(st.params.size()) + "::integer";
        // The comma needs no test here because both tables have text columns, which have already
        // filled `updates`.
        updates += std::string(", ") + c + " = EXCLUDED." + c;
    }
    st.sql = "INSERT INTO " + std::string(t.name) + "(" + names + ") ";
    // When the station run is not on the server, the SELECT finds no row, so nothing is inserted
    // and no error is raised. The parent must therefore land first; the spool hands out rows by
    // sequence number, and a station run has a lower one than its device runs.
    st.sql += t.belongsToRun ? "SELECT " + values + " FROM station_runs WHERE station_runs.run_uuid = $2::uuid"
                             : "VALUES(" + values + ")";
    // Sending a row a second time overwrites its columns instead of adding a row, so repeats after
    // a lost connection or a lost sent mark do no harm. run_uuid and run_id are not among the
    // updates and stay as first inserted.
    st.sql += " ON CONFLICT (run_uuid) DO UPDATE SET " + updates;
    return st;
}

using Columns = std::set<std::pair<std::string, std::string>>;  // name, data type

// Compared as a whole set: an extra column on the server is refused just like a missing one or one
// of another type, while the order of columns does not matter. The type names are spelled as
// information_schema gives them.
Columns expected_columns(const ServerTable &t) {
    Columns out = {{"id", "bigint"}, {"run_uuid", "uuid"}};
    if (t.belongsToRun) out.insert({"run_id", "bigint"});
    for (const char *c : t.columns) out.insert({c, "text"});
    for (const char *c : t.integers) out.insert({c, "integer"});
    return out;
}

// The columns of our tables as the server has them; a table not there has none.
std::optional<std::map<std::string, Columns>> server_columns(pg::Connection &conn, pg::Result &r) {
    // current_schema() keeps tables of the same name in other schemas out of the comparison. The
    // result goes to the caller's `r`, which needs it to tell a lost connection from a refused
    // query.
    r = conn.run(
        "SELECT table_name::text, column_name::text, data_type::text FROM information_schema.columns "
        "WHERE table_schema = current_schema() AND table_name IN ($1, $2)",
        {std::string("station_runs"), std::string("device_runs")});
    if (!r.ok) return std::nullopt;
    std::map<std::string, Columns> out;
    for (const pg::Row &row : r.rows)
        if (row.size() == 3 && row[0] && row[1] && row[2]) out[*row[0]].insert({*row[1], *row[2]});
    return out;
}

// The statements of record.sql: its comment lines dropped, split on semicolons.
std::vector<std::string> record_sql_statements() {
    std::string text;
    const std::string all = RECORD_SQL;
    for (std::size_t at = 0; at < all.size();) {
        // Without a further newline, find gives npos and min turns it into the end of the text, so
        // a last line with no newline is still read.
        const std::size_t end = std::min(all.find('\n', at), all.size());
        const std::string line = all.substr(at, end - at);
        // The test for a blank line must come first: compare with a start of npos would throw.
        // Only lines that begin with -- are dropped.
        if (line.find_first_not_of(' ') == std::string::npos || line.compare(line.find_first_not_of(' '), 2, "--") != 0)
            text += line + "\n";
        at = end + 1;
    }
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        // The split knows nothing of quoting, so record.sql must not have a semicolon inside a
        // string, a function body or a comment after code.
        const std::size_t end = std::min(text.find(';', at), text.size());
        const std::string st = text.substr(at, end - at);
        // Drops the newlines that remain after the last semicolon, which would otherwise count as
        // a statement.
        if (st.find_first_not_of(" \n") != std::string::npos) out.push_back(st);
        at = end + 1;
    }
    return out;
}

// The distinction decides what happens next: after Lost the station goes on and its rows wait,
// after Refused the record is not opened.
SetUp lost_or_refused(const pg::Result &r, const std::string &what, std::string &error) {
    error = what + ": " + r.error;
    return r.connectionLost ? SetUp::Lost : SetUp::Refused;
}

// Makes the missing tables in one transaction, holding off another station.
SetUp make_tables(pg::Connection &conn, std::string &error) {
    const std::string what = "cannot make the record's tables on the server";
    pg::Result r = conn.run("BEGIN");
    // The lock belongs to the transaction, so COMMIT or ROLLBACK frees it and no path has to
    // unlock. From here on each step runs only if the one before succeeded, and `r` keeps the
    // first failure.
    if (r.ok) r = conn.run("SELECT pg_advisory_xact_lock($1::bigint)", {std::string(MAKE_LOCK_KEY)});
    for (const std::string &st : record_sql_statements())
        if (r.ok) r = conn.run(st);
    if (r.ok) r = conn.run("COMMIT");
    if (r.ok) return SetUp::Ok;
    // The result of the ROLLBACK is dropped on purpose, so that the message below gives the cause.
    // On a lost connection there is nothing to send it over.
    if (!r.connectionLost) conn.run("ROLLBACK");
    return lost_or_refused(r, what, error);
}

// The tables are ours, or are made; Refused when one has another layout.
SetUp check_layout(pg::Connection &conn, std::string &error) {
    // The first pass may find tables missing and make them; the second reads the server again, so
    // the new tables go through the same comparison as old ones.
    for (int pass = 0; pass < 2; ++pass) {
        pg::Result r;
        const auto found = server_columns(conn, r);
        if (!found) return lost_or_refused(r, "cannot read the server's tables", error);
        bool missing = false;
        for (const ServerTable &t : server_tables()) {
            const auto it = found->find(t.name);
            if (it == found->end()) {
                // The loop goes on to the other table, so one with a foreign layout is refused
                // before anything is created beside it.
                missing = true;
                continue;
            }
            if (it->second != expected_columns(t)) {
                error = std::string("the server's table ") + t.name +
                        " has another layout than this station writes (see record.sql)";
                return SetUp::Refused;
            }
        }
        if (!missing) return SetUp::Ok;
        if (pass == 0) {
            const SetUp made = make_tables(conn, error);
            if (made != SetUp::Ok) return made;
        }
    }
    error = "the record's tables are still missing on the server after making them";
    return SetUp::Refused;
}

struct DeleteJson {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};

// A JSON object of text columns; an empty value where `nullWhenEmpty` is null.
class RowJson {
public:
    RowJson() : json_(cJSON_CreateObject()) {}
    RowJson &text(const char *name, const std::string &value) {
        // The object takes ownership of the new item, and json_ frees the whole tree at the end.
        cJSON_AddItemToObject(json_.get(), name, cJSON_CreateString(value.c_str()));
        return *this;
    }
    RowJson &text_or_null(const char *name, const std::string &value) {
        if (value.empty()) return null(name);
        return text(name, value);
    }
    RowJson &null(const char *name) {
        cJSON_AddItemToObject(json_.get(), name, cJSON_CreateNull());
        return *this;
    }
    std::string str() const {
        // cJSON allocates this text separately from the tree, so it is copied and then released
        // with cJSON_free.
        char *text = cJSON_PrintUnformatted(json_.get());
        std::string out = text ? text : "{}";
        cJSON_free(text);
        return out;
    }

private:
    std::unique_ptr<cJSON, DeleteJson> json_;
};

}  // namespace

ServerLayout server_layout() {
    ServerLayout layout;
    layout.check = check_layout;
    // The statements keep the order of server_tables.
    for (const ServerTable &t : server_tables()) layout.statements.push_back(upsert_of(t));
    return layout;
}

std::string random_uuid() {
    static std::mutex mutex;
    static std::random_device device;
    std::array<uint8_t, 16> b{};
    {
        // The random device is shared by all threads that begin runs, so it is read under the
        // lock. Four 32-bit words fill the 16 bytes, lowest byte first.
        const std::lock_guard<std::mutex> lock(mutex);
        for (std::size_t i = 0; i < b.size(); i += 4) {
            const uint32_t word = device();
            for (std::size_t k = 0; k < 4; ++k) b[i + k] = static_cast<uint8_t>(word >> (8 * k));
        }
    }
    // Only the upper bits are replaced: 0xab becomes 0x4b here, and 0xff becomes 0xbf in the next
    // line. The other 122 bits stay random.
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += HEX[b[i] >> 4];
        out += HEX[b[i] & 15];
    }
    return out;
}

ServerRecord::ServerRecord(std::shared_ptr<Spool> spool, std::unique_ptr<Uploader> uploader, std::string station,
                           std::string shown)
    : spool_(std::move(spool)), uploader_(std::move(uploader)), station_(std::move(station)), shown_(std::move(shown)) {}

// The uploader is stopped while the spool and the other members still exist. Rows not sent by then
// stay in the spool file for a later run.
ServerRecord::~ServerRecord() { uploader_->stop(); }

// The spool must be for this server: rows meant for another stay where they are.
static bool spool_is_for(Spool &spool, const std::string &uri, std::string &error) {
    // Compared and stored without the password, so a changed password does not make it another
    // server.
    const std::string server = pg::uri_without_password(uri);
    const auto held = spool.server(error);
    if (!held) return false;
    if (*held == server) return true;
    // A spool for another server is taken over only when nothing waits in it. With 3 rows waiting
    // it is refused, because they would otherwise land on the wrong server; with 0 the new server
    // is noted below.
    if (!held->empty()) {
        const auto waiting = spool.waiting_count(error);
        if (!waiting) return false;
        if (*waiting > 0) {
            error = "the spool " + spool.path() + " holds " + std::to_string(*waiting) + " rows for another server (" +
                    pg::masked_uri(*held) + "): upload them first (quillo-station --upload --record URI --spool " +
                    spool.path() + "), or give another --spool";
            return false;
        }
    }
    return spool.set_server(server, error);
}

std::unique_ptr<ServerRecord> ServerRecord::open(const ServerRecordSetup &setup, std::string &error) {
    // Made first, so that the messages below can name the server with its password masked.
    const std::string shown = pg::masked_uri(setup.uri);
    if (!pg::available()) {
        error = "--record " + shown + ": the PostgreSQL record is available on Linux";
        return nullptr;
    }
    if (!pg::parses(setup.uri, error)) {
        error = "--record " + shown + " is not a connection URI libpq reads: " + error;
        return nullptr;
    }
    const std::string path = setup.spoolPath.empty() ? default_spool_path() : setup.spoolPath;
    if (path.empty()) {
        error = "no folder for the record's spool (set XDG_STATE_HOME or HOME, or give --spool FILE)";
        return nullptr;
    }
    std::shared_ptr<Spool> spool = Spool::open(path, error);
    if (!spool || !spool_is_for(*spool, setup.uri, error)) return nullptr;

    ServerLayout layout = server_layout();
    static const pg::Waker never;  // nothing cuts the first attempt short but its own bound
    UploadStatus initial;
    auto conn = pg::Connection::open(setup.uri, never, FIRST_CONNECT_WITHIN, error);
    if (conn) {
        const SetUp checked = layout.check(*conn, error);
        // Refused ends the opening, as waiting would not mend a wrong layout.
        if (checked == SetUp::Refused) {
            error = "record " + shown + ": " + error;
            return nullptr;
        }
        // A connection lost during the check is handled as one never made: the block below takes
        // `error` as its reason.
        if (checked == SetUp::Lost) conn.reset();
    }
    if (!conn) {
        initial.unreachable = true;
        // Characters 11 to 18 of the UTC text are the time of day: 2026-12-30T15:04:05.123Z gives
        // 15:04:05.
        initial.since = utc_now_text().substr(11, 8);
        initial.error = error;
        // Opening succeeds all the same, so the reason moves into the status and the caller's
        // `error` is left empty.
        error.clear();
    }
    auto uploader = std::make_unique<Uploader>(spool, setup.uri, std::move(layout), setup.onChange);
    uploader->start(std::move(conn), initial);
    // Runs on the caller's thread before open returns, so the callback must not count on having
    // the ServerRecord yet.
    if (initial.unreachable && setup.onChange) setup.onChange(uploader->status());
    return std::unique_ptr<ServerRecord>(new ServerRecord(std::move(spool), std::move(uploader), setup.station, shown));
}

// Hands the result through and wakes the uploader only when the spool really changed.
bool ServerRecord::spooled(bool ok) {
    if (ok) uploader_->notify();
    return ok;
}

std::optional<int64_t> ServerRecord::begin_station_run(const StationRunRow &row, std::string &error) {
    // This uuid is the row's identity on the server, where the id is not known here; the same one
    // is used however often the row is sent.
    const std::string uuid = random_uuid();
    RowJson c;
    // Columns without a value yet are spooled as null, so the row has a key for every column of
    // its table from the start.
    c.text("station", station_).text("started", row.started).null("ended").text("host", row.host);
    c.text("tool_version", row.toolVersion).text("config_path", row.configPath).text("config_sha256", row.configSha256);
    c.text("action", row.action);
    const auto seq = spool_->add("station_runs", uuid, "", c.str(), error);
    if (!spooled(seq.has_value())) return std::nullopt;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Kept in memory only: begin_device_run accepts the station runs begun by this object and no
    // others. Device threads read the map, hence the lock.
    uuidOf_[*seq] = uuid;
    return seq;
}

bool ServerRecord::end_station_run(int64_t runId, const std::string &ended, std::string &error) {
    RowJson c;
    // Only the changed column is given; Spool::change keeps the rest and makes the row wait again.
    c.text("ended", ended);
    return spooled(spool_->change(runId, c.str(), error));
}

std::optional<int64_t> ServerRecord::begin_device_run(int64_t runId, const DeviceRunRow &row, std::string &error) {
    std::string parent;
    {
        // The lock covers just the lookup, so threads do not queue on it during the disk write of
        // the spool.
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = uuidOf_.find(runId);
        if (it == uuidOf_.end()) {
            error = "Could not write the device run of " + row.port + ": there is no station run " + std::to_string(runId);
            return std::nullopt;
        }
        parent = it->second;
    }
    RowJson c;
    c.text("port", row.port).text_or_null("device_name", row.deviceName).text_or_null("adapter_serial", row.adapterSerial);
    c.text("action", row.action).text("images", row.imagesJson).text("started", row.started);
    c.null("ended").null("result").null("error").text("log_path", row.logPath).null("config_sha256").null("agent_baud");
    // The uuid of a device row is not remembered, as nothing refers to it later: the end of the
    // run finds the row by its sequence number.
    const auto seq = spool_->add("device_runs", random_uuid(), parent, c.str(), error);
    spooled(seq.has_value());
    return seq;
}

bool ServerRecord::end_device_run(int64_t deviceRunId, const DeviceRunEnd &end, std::string &error) {
    RowJson c;
    c.text("ended", end.ended).text("result", result_text(end.result)).text_or_null("error", end.error);
    // Left out when empty, since a key in the change replaces the spooled value: the images
    // planned at the start then stay.
    if (!end.imagesJson.empty()) c.text("images", end.imagesJson);  // what was burnt, as the SQLite record has it
    c.text_or_null("config_sha256", end.configSha256);
    // Spooled as decimal text, which the upsert casts to integer: 115200 becomes "115200", and 0
    // becomes null.
    c.text_or_null("agent_baud", end.agentBaud ? std::to_string(end.agentBaud) : "");
    return spooled(spool_->change(deviceRunId, c.str(), error));
}

bool ServerRecord::drain(std::chrono::milliseconds within) { return uploader_->drain(within); }

UploadStatus ServerRecord::status() const { return uploader_->status(); }

const std::string &ServerRecord::spool_path() const { return spool_->path(); }

}  // namespace station
