// quillo-station's record on a PostgreSQL server: the real program against
// simulated devices and a cluster of the test's own, through the faults a
// factory sees (the server away, stopped mid-run, a connection killed during
// an upload, the station killed, a wrong password). After each, every row of
// the station's spool is on the server once and equal to its spooled copy.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "pg_client.h"
#include "pg_cluster.h"
#include "record_rows.h"
#include "robustness_support.h"

namespace {

using Strings = std::vector<std::string>;
using Rows = std::vector<Strings>;
using rb::Clock;

constexpr const char *DB = "factory";
constexpr const char *ROLE = "quillo_station";
constexpr const char *PASSWORD = "Pw-of-the-line-7";

// The DBA's part: the tables from the shipped SQL file and a role that may
// only INSERT, UPDATE and SELECT on them.
std::string dba_sql() {
    return qt::read_text(QUILLO_SOURCE_DIR "/packaging/sql/record.sql") + "; CREATE ROLE " + ROLE +
           " LOGIN PASSWORD '" + PASSWORD + "'; GRANT USAGE ON SCHEMA public TO " + ROLE +
           "; GRANT SELECT, INSERT, UPDATE ON station_runs, device_runs TO " + ROLE + ";";
}

// Each spooled row as (uuid, column, value) triples, with its parent's uuid.
constexpr const char *SPOOL_CELLS =
    "SELECT uuid, key, ifnull(value, 'NULL') FROM spool_rows, json_each(spool_rows.data) "
    "UNION ALL SELECT uuid, 'parent', ifnull(parent_uuid, 'NULL') FROM spool_rows";
// The same of the server's rows.
constexpr const char *SERVER_CELLS =
    "SELECT t.run_uuid::text, e.key, coalesce(e.value, 'NULL') FROM station_runs t, "
    "  jsonb_each_text(to_jsonb(t) - 'id' - 'run_uuid') e "
    "UNION ALL SELECT t.run_uuid::text, e.key, coalesce(e.value, 'NULL') FROM device_runs t, "
    "  jsonb_each_text(to_jsonb(t) - 'id' - 'run_uuid' - 'run_id') e "
    "UNION ALL SELECT d.run_uuid::text, 'parent', s.run_uuid::text FROM device_runs d JOIN station_runs s ON s.id = d.run_id "
    "UNION ALL SELECT run_uuid::text, 'parent', 'NULL' FROM station_runs";

Rows sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class ServerRecord : public e2e::DeviceTest {
protected:
    void SetUp() override {
        e2e::DeviceTest::SetUp();
        ini_.set("control", "uart_timeout", "10");  // a silent device gives up within seconds
        ASSERT_TRUE(pg_.ready()) << pg_.server_log();
        ASSERT_TRUE(pg_.exec("postgres", std::string("CREATE DATABASE ") + DB));
        setenv("PGPASSWORD", PASSWORD, 1);  // as a factory's service would: never in the URI
        add_image(e2e::KIND_AP, 0x0, 0x4000);
    }

    void make_tables_as_dba() {
        std::string error;
        ASSERT_TRUE(pg_.exec(DB, dba_sql(), &error)) << error;
    }
    std::string role_uri() const { return pg_.tcp_uri(ROLE, DB); }

    qt::SimDevice &device(const Strings &args = {}) {
        const std::string folder = dir_.file("dev" + std::to_string(devices_.size()));
        qt::fs::create_directories(folder);
        devices_.push_back(std::make_unique<qt::SimDevice>(folder, args));
        return *devices_.back();
    }

    // A station run on `ports` with the server record; --upload-wait long
    // enough that a slow machine does not decide a test.
    Strings station_args(const std::string &uri, const std::string &spool, const Strings &ports,
                         const Strings &more = {}) {
        Strings args = {"-c", cfg(), "-b", "AP", "--record", uri, "--spool", spool, "--log-dir", dir_.file("logs"),
                        "--upload-wait", "120"};
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.end(), ports.begin(), ports.end());
        return args;
    }
    qt::RunResult station(const Strings &args) { return qt::run_program(QUILLO_STATION_BIN, args); }

    Rows server(const std::string &sql) {
        std::string error;
        const auto rows = pg_.query(DB, sql, &error);
        EXPECT_TRUE(rows.has_value()) << error;
        return rows.value_or(Rows{});
    }

    // Every spooled row is on the server once, equal to its spooled copy, and
    // none waits; the server holds nothing else.
    void expect_server_holds_spools(const Strings &spools) {
        Rows spooled;
        for (const std::string &s : spools) {
            const Rows cells = qt::query_rows(s, SPOOL_CELLS);
            spooled.insert(spooled.end(), cells.begin(), cells.end());
            EXPECT_EQ(qt::query_rows(s, "SELECT count(*) FROM spool_rows WHERE version > sent_version"), Rows{{"0"}}) << s;
        }
        ASSERT_FALSE(spooled.empty());
        EXPECT_EQ(sorted(server(SERVER_CELLS)), sorted(spooled));
    }

    // The test's own bounded wait for something only the server can show.
    bool eventually(const std::function<bool()> &done, std::chrono::seconds within = std::chrono::seconds(60)) {
        const auto until = Clock::now() + within;
        while (!done()) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    static bool wait_for_text(const rb::FolderWatch &watch, const std::string &file, const std::string &text,
                              std::size_t count = 1) {
        return watch.wait_until(
            [&] {
                const std::string all = qt::read_text(file);
                std::size_t n = 0;
                for (std::size_t at = 0; (at = all.find(text, at)) != std::string::npos; at += text.size()) ++n;
                return n >= count;
            },
            Clock::now() + std::chrono::seconds(120));
    }

    qt::PgCluster pg_;
    std::vector<std::unique_ptr<qt::SimDevice>> devices_;
};

// Eight devices, one silent and one refusing its burn: the server holds the
// rows the SQLite record holds for the same devices, with the station's name;
// the station made the tables itself.
TEST_F(ServerRecord, EightDevicesLandAsTheSqliteRecordHasThem) {
    const std::map<int, Strings> faults = {{2, {"--silent"}}, {5, {"--refuse", "burn-one:1:20"}}};
    const auto ports_of_eight = [&] {
        Strings ports;
        for (int i = 0; i < 8; ++i) ports.push_back(device(faults.count(i) ? faults.at(i) : Strings{}).port());
        return ports;
    };
    const Strings local = ports_of_eight(), remote = ports_of_eight();
    const std::string db = dir_.file("record.db"), spool = dir_.file("spool.db");
    Strings args = {"-c", cfg(), "-b", "AP", "--record", db, "--log-dir", dir_.file("logs")};
    args.insert(args.end(), local.begin(), local.end());
    EXPECT_EQ(station(args).status, 1);
    const auto r = station(station_args(pg_.admin_uri(DB), spool, remote, {"--station", "line-7"}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(qt::lines_of(r.out).back(), "8 devices: 6 ok, 2 failed");

    // Port names differ between the two sets: each row is compared with its twin's.
    const std::string cols = "action, images, result, error, ended IS NOT NULL";
    Rows fromFile = qt::query_rows(db, "SELECT port, " + cols + " FROM device_runs");
    Rows fromServer = server("SELECT port, " + cols + " FROM device_runs");
    ASSERT_EQ(fromServer.size(), 8u);
    for (Strings &row : fromServer) row[5] = row[5] == "t" ? "1" : "0";
    for (Rows *rows : {&fromFile, &fromServer})
        for (Strings &row : *rows) {
            const Strings &ports = rows == &fromFile ? local : remote;
            row[0] = std::to_string(std::find(ports.begin(), ports.end(), row[0]) - ports.begin());
        }
    EXPECT_EQ(sorted(fromServer), sorted(fromFile));
    const std::string runCols = "host, tool_version, config_path, config_sha256, action";
    EXPECT_EQ(server("SELECT " + runCols + " FROM station_runs"), qt::query_rows(db, "SELECT " + runCols + " FROM station_runs"));
    EXPECT_EQ(server("SELECT station, ended IS NOT NULL FROM station_runs"), (Rows{{"line-7", "t"}}));
    EXPECT_EQ(server("SELECT count(*) FROM device_runs WHERE log_path LIKE '" + dir_.file("logs") + "/%.log'"),
              Rows{{"8"}});
    expect_server_holds_spools({spool});
}

// The server down for the whole run: the rows wait, the station says how
// many; --upload sends them once it is back (and says so when it is not).
TEST_F(ServerRecord, ServerDownBeforeTheRunThenUpload) {
    make_tables_as_dba();
    ASSERT_TRUE(pg_.stop());
    const std::string spool = dir_.file("spool.db");
    const auto r = station(station_args(role_uri(), spool, {device().port(), device().port()}, {"--upload-wait", "0"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "record: server unreachable since ")) << r.err;
    EXPECT_TRUE(contains(r.err, "3 rows wait in the spool " + spool)) << r.err;

    // The spool's rows are for that server: a run for another leaves them be.
    const auto other = station(station_args(pg_.tcp_uri(ROLE, "elsewhere"), spool, {device().port()}));
    EXPECT_EQ(other.status, 2) << other.err;
    EXPECT_TRUE(contains(other.err, "holds 3 rows for another server")) << other.err;

    const Strings upload = {"--upload", "--spool", spool, "--upload-wait", "0"};
    EXPECT_EQ(station(upload).status, 1);  // still away: the rows still wait
    ASSERT_TRUE(pg_.start());
    Strings again = upload;
    again.back() = "120";
    // The server from the spool, the password from a pgpass file, as libpq documents it.
    const std::string pgpass = dir_.file("pgpass");
    qt::write_file(pgpass, "127.0.0.1:" + std::to_string(pg_.port()) + ":" + DB + ":" + ROLE + ":" + PASSWORD + "\n");
    qt::fs::permissions(pgpass, qt::fs::perms::owner_read | qt::fs::perms::owner_write);
    unsetenv("PGPASSWORD");
    setenv("PGPASSFILE", pgpass.c_str(), 1);
    const auto u = station(again);
    EXPECT_EQ(u.status, 0) << u.err;
    EXPECT_TRUE(contains(u.err, "every row of the spool")) << u.err;
    EXPECT_EQ(server("SELECT count(*) FROM device_runs WHERE result = 'ok'"), Rows{{"2"}});
    expect_server_holds_spools({spool});
    const auto none = station(upload);
    EXPECT_EQ(none.status, 0) << none.err;  // nothing waits
}

// Stopped and started again while the station watches: the device that ends
// meanwhile waits in the spool and lands once the server is back.
TEST_F(ServerRecord, ServerStoppedAndStartedMidRun) {
    make_tables_as_dba();
    const std::string scan = dir_.file("by-id"), err = dir_.file("station.err"), spool = dir_.file("spool.db");
    qt::fs::create_directories(scan);
    const rb::FolderWatch watch(dir_.path().string());
    rb::Child st(QUILLO_STATION_BIN, station_args(role_uri(), spool, {}, {"--watch", "--scan", scan}),
                 dir_.file("station.out"), err);
    device({"--link", scan + "/usb-A-port0"});
    ASSERT_TRUE(eventually([&] { return server("SELECT count(*) FROM device_runs WHERE result = 'ok'") == Rows{{"1"}}; }));
    ASSERT_TRUE(pg_.stop());
    device({"--link", scan + "/usb-B-port0"});
    ASSERT_TRUE(wait_for_text(watch, err, "usb-B-port0: done")) << qt::read_text(err);
    ASSERT_TRUE(wait_for_text(watch, err, "record: server unreachable since")) << qt::read_text(err);
    ASSERT_TRUE(pg_.start());
    ASSERT_TRUE(wait_for_text(watch, err, "record: server reachable again")) << qt::read_text(err);
    kill(st.pid(), SIGINT);
    EXPECT_EQ(st.wait(), 0);  // a watch ends on a signal: the shift passed
    EXPECT_EQ(server("SELECT count(*) FROM device_runs WHERE result = 'ok'"), Rows{{"2"}});
    EXPECT_EQ(server("SELECT count(*) FROM station_runs WHERE ended IS NOT NULL"), Rows{{"1"}});
    expect_server_holds_spools({spool});
}

// The station's session killed mid-transaction, while its upload of the run's
// end waits on a row the DBA holds: nothing of it is committed, the row goes
// again on a new connection and lands once.
TEST_F(ServerRecord, ConnectionTerminatedDuringAnUpload) {
    make_tables_as_dba();
    const std::string scan = dir_.file("by-id"), err = dir_.file("station.err"), spool = dir_.file("spool.db");
    qt::fs::create_directories(scan);
    const rb::FolderWatch watch(dir_.path().string());
    rb::Child st(QUILLO_STATION_BIN, station_args(role_uri(), spool, {}, {"--watch", "--scan", scan}),
                 dir_.file("station.out"), err);
    device({"--link", scan + "/usb-A-port0"});
    ASSERT_TRUE(eventually([&] { return server("SELECT count(*) FROM device_runs WHERE result = 'ok'") == Rows{{"1"}}; }));
    qt::PgCluster::Session dba(pg_, DB);
    ASSERT_TRUE(dba.exec("BEGIN; SELECT * FROM station_runs FOR UPDATE"));
    kill(st.pid(), SIGINT);  // the run's end is written, and its upload waits on the row
    ASSERT_TRUE(eventually([&] {
        return server("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'quillo' "
                      "AND wait_event_type = 'Lock'") == Rows{{"t"}};
    }));
    ASSERT_TRUE(dba.exec("COMMIT"));
    EXPECT_EQ(st.wait(), 0) << qt::read_text(err);
    EXPECT_TRUE(contains(qt::read_text(err), "record: server reachable again")) << qt::read_text(err);
    EXPECT_EQ(server("SELECT count(*) FROM station_runs WHERE ended IS NOT NULL"), Rows{{"1"}});
    expect_server_holds_spools({spool});
}

// SIGKILL with rows waiting: the next run, whatever its action, sends them first.
TEST_F(ServerRecord, KilledStationsRowsGoWithTheNextRun) {
    make_tables_as_dba();
    ASSERT_TRUE(pg_.stop());
    const std::string spool = dir_.file("spool.db"), err = dir_.file("station.err");
    const rb::FolderWatch watch(dir_.path().string());
    const std::string first = device().port();
    rb::Child st(QUILLO_STATION_BIN, station_args(role_uri(), spool, {first}), dir_.file("station.out"), err);
    ASSERT_TRUE(wait_for_text(watch, err, first + ": done")) << qt::read_text(err);
    kill(st.pid(), SIGKILL);
    st.wait();
    ASSERT_TRUE(pg_.start());
    const std::string second = device().port();
    Strings args = station_args(role_uri(), spool, {second});
    args[2] = "-e";
    args[3] = "0 1000";
    const auto r = station(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server("SELECT d.port, d.action, s.ended IS NULL FROM device_runs d JOIN station_runs s ON s.id = d.run_id "
                     "ORDER BY d.id"),
              (Rows{{first, "burn AP", "t"}, {second, "erase 0 1000", "f"}}));
    expect_server_holds_spools({spool});
}

// A wrong password: the run goes on, its rows wait, the error is shown with
// the password masked; they land with the right one.
TEST_F(ServerRecord, WrongPasswordIsShownMaskedAndTheRowsWait) {
    make_tables_as_dba();
    const std::string spool = dir_.file("spool.db"), wrong = "Not-The-Pw-42";
    const auto r = station(station_args(pg_.tcp_uri(ROLE, DB, wrong), spool, {device().port()}, {"--upload-wait", "0"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "password authentication failed")) << r.err;
    EXPECT_TRUE(contains(r.err, "quillo_station:***@127.0.0.1")) << r.err;
    EXPECT_FALSE(contains(r.err + r.out, wrong)) << r.err;
    EXPECT_TRUE(contains(r.err, "2 rows wait in the spool")) << r.err;
    EXPECT_EQ(server("SELECT count(*) FROM station_runs"), Rows{{"0"}});
    const auto u = station({"--upload", "--record", role_uri(), "--spool", spool, "--upload-wait", "120"});
    EXPECT_EQ(u.status, 0) << u.err;
    expect_server_holds_spools({spool});
}

// On a terminal the view's first line says what waits for the server.
TEST_F(ServerRecord, TheLiveViewShowsTheRowsWaiting) {
    make_tables_as_dba();
    ASSERT_TRUE(pg_.stop());
    const Strings args = station_args(role_uri(), dir_.file("spool.db"), {device().port()}, {"--upload-wait", "0"});
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<char *> argv = {const_cast<char *>(QUILLO_STATION_BIN)};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(QUILLO_STATION_BIN, argv.data());
        _exit(127);
    }
    std::string shown;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<std::size_t>(n));
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_TRUE(std::regex_search(shown, std::regex(R"(\x1b\[2Krecord: [12] rows? waiting \(server unreachable since \d\d:\d\d:\d\d\)\r?\n)")))
        << shown;
}

// Two stations at once into one server, sixteen devices each.
TEST_F(ServerRecord, TwoStationsSixteenDevicesEach) {
    make_tables_as_dba();
    std::vector<std::unique_ptr<rb::Child>> stations;
    Strings spools;
    for (const char *name : {"line-1", "line-2"}) {
        Strings ports;
        for (int i = 0; i < 16; ++i) ports.push_back(device().port());
        spools.push_back(dir_.file(std::string(name) + ".spool"));
        Strings args = station_args(role_uri(), spools.back(), ports, {"--station", name});
        args[9] = dir_.file(std::string("logs-") + name);
        stations.push_back(std::make_unique<rb::Child>(QUILLO_STATION_BIN, args, dir_.file(std::string(name) + ".out"),
                                                       dir_.file(std::string(name) + ".err")));
    }
    for (auto &s : stations) EXPECT_EQ(s->wait(), 0);
    EXPECT_EQ(server("SELECT s.station, count(*) FROM device_runs d JOIN station_runs s ON s.id = d.run_id "
                     "WHERE d.result = 'ok' GROUP BY s.station ORDER BY s.station"),
              (Rows{{"line-1", "16"}, {"line-2", "16"}}));
    expect_server_holds_spools(spools);
}

// Before any device work: tables of another layout, and a role that may not
// make the missing ones; the password masked in what is said.
TEST_F(ServerRecord, UnfitDatabasesAreRefusedBeforeAnyDeviceWork) {
    auto &sim = device();
    const std::string spool = dir_.file("spool.db");
    const std::string withPassword = pg_.tcp_uri(ROLE, DB, PASSWORD);
    ASSERT_TRUE(pg_.exec(DB, std::string("CREATE ROLE ") + ROLE + " LOGIN PASSWORD '" + PASSWORD + "'"));
    auto r = station(station_args(withPassword, spool, {sim.port()}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "cannot make the record's tables")) << r.err;
    EXPECT_TRUE(contains(r.err, "permission denied")) << r.err;
    ASSERT_TRUE(pg_.exec(DB, "CREATE TABLE device_runs(id BIGINT, port TEXT)"));
    r = station(station_args(pg_.admin_uri(DB), spool, {sim.port()}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "table device_runs has another layout")) << r.err;
    EXPECT_TRUE(sim.events().empty()) << e2e::events_text(sim);
    r = station(station_args(withPassword, spool, {sim.port()}));
    EXPECT_FALSE(contains(r.err + r.out, PASSWORD)) << r.err;
    r = station(station_args("postgresql://a:b@h/f?no_such_parameter=1", spool, {sim.port()}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "is not a connection URI libpq reads")) << r.err;
}

// What is shown of a URI: the password masked wherever it is given; what the
// spool keeps: none.
TEST(ServerUri, PasswordsAreMaskedAndNotKept) {
    const struct {
        const char *uri, *masked, *kept;
    } cases[] = {
        {"postgresql://u:secret@db.example:5433/f?sslmode=verify-full", "postgresql://u:***@db.example:5433/f?sslmode=verify-full",
         "postgresql://u@db.example:5433/f?sslmode=verify-full"},
        {"postgres://u@h/f?password=secret&sslmode=require", "postgres://u@h/f?password=***&sslmode=require",
         "postgres://u@h/f?sslmode=require"},
        {"postgresql://h/f?sslmode=require&password=secret", "postgresql://h/f?sslmode=require&password=***",
         "postgresql://h/f?sslmode=require"},
        {"postgresql://u:p%40ss@h/f", "postgresql://u:***@h/f", "postgresql://u@h/f"},
        {"postgresql:///f?host=/run/pg", "postgresql:///f?host=/run/pg", "postgresql:///f?host=/run/pg"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(station::pg::masked_uri(c.uri), c.masked);
        EXPECT_EQ(station::pg::uri_without_password(c.uri), c.kept);
    }
    EXPECT_TRUE(station::pg::is_server_uri("postgres://h/f"));
    EXPECT_FALSE(station::pg::is_server_uri("record.db"));
}

}  // namespace
