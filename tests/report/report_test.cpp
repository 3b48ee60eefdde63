// quillo-report against records written by the test: the counts and yields
// it prints, in each of its forms, are the ones the test works out from the
// runs it wrote; a server record gives the same figures as the file; the
// page renders in headless Chromium.
#include <cJSON.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pg_cluster.h"
#include "record.h"
#include "test_support.h"

namespace {

using Strings = std::vector<std::string>;

struct FixtureRun {
    std::string station, started, adapter, image, result, error;
};

constexpr const char *SHA_X = "1111111111111111111111111111111111111111111111111111111111111111";
constexpr const char *SHA_Y = "2222222222222222222222222222222222222222222222222222222222222222";

// Two lines over three hours: some failures of two kinds, an interruption,
// one run without end, erases without image, one adapter unknown.
std::vector<FixtureRun> fixture_runs() {
    std::vector<FixtureRun> runs;
    for (int i = 0; i < 30; ++i) {
        FixtureRun r;
        r.station = i % 2 ? "line-2" : "line-1";
        r.started = "2026-12-30T" + std::string(i % 3 == 0 ? "08" : i % 3 == 1 ? "09" : "10") + ":0" +
                    std::to_string(i % 10) + ":00.000Z";
        r.adapter = Strings{"A1", "A2", ""}[static_cast<std::size_t>(i / 2 % 3)];
        r.image = i % 5 == 4 ? "" : i % 4 < 2 ? SHA_X : SHA_Y;
        r.result = i == 29 ? "" : i % 7 == 3 ? "failed" : i % 11 == 5 ? "interrupted" : "ok";
        if (r.result == "failed") r.error = i % 2 ? "DL boot sync fail" : "Download image fail, code 5";
        runs.push_back(r);
    }
    return runs;
}

std::string images_json(const FixtureRun &r) {
    return r.image.empty() ? "[]" : "[{\"type\":\"AP\",\"path\":\"/img/ap.bin\",\"size\":4096,\"sha256\":\"" + r.image + "\"}]";
}

// The test's own figures: runs, ok, failed, interrupted, unfinished per key.
struct Tally {
    unsigned runs = 0, ok = 0, failed = 0, interrupted = 0, unfinished = 0;
};
using Tallies = std::map<std::string, Tally>;

void count(Tally &t, const FixtureRun &r) {
    ++t.runs;
    (r.result == "ok" ? t.ok : r.result == "failed" ? t.failed : r.result == "interrupted" ? t.interrupted : t.unfinished)++;
}

std::map<std::string, Tallies> expected_sections(const std::vector<FixtureRun> &runs, const std::string &since = "") {
    std::map<std::string, Tallies> s;
    for (const FixtureRun &r : runs) {
        if (r.started < since) continue;
        count(s["total"]["all"], r);
        count(s["by_station"][r.station], r);
        count(s["by_hour"][r.started.substr(0, 10) + " " + r.started.substr(11, 2) + ":00"], r);
        count(s["by_adapter"][r.adapter.empty() ? "(unknown)" : r.adapter], r);
        count(s["by_image"][r.image.empty() ? "(no image)" : "AP " + r.image], r);
        if (r.result == "failed") count(s["failures_by_error"][r.error], r);
    }
    return s;
}

std::string yield_text(const Tally &t) {
    if (t.ok + t.failed == 0) return "";
    char text[16];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(t.ok) / (t.ok + t.failed));
    return text;
}

// The CSV line of a key as the test expects it.
std::string csv_line(const std::string &section, const std::string &key, const Tally &t) {
    const std::string k = key.find(',') != std::string::npos ? "\"" + key + "\"" : key;
    if (section.rfind("failures", 0) == 0) return section + "," + k + "," + std::to_string(t.runs) + ",,,,,";
    return section + "," + k + "," + std::to_string(t.runs) + "," + std::to_string(t.ok) + "," + std::to_string(t.failed) +
           "," + std::to_string(t.interrupted) + "," + std::to_string(t.unfinished) + "," + yield_text(t);
}

Strings expected_csv(const std::map<std::string, Tallies> &sections) {
    Strings lines;
    for (const auto &[section, tallies] : sections)
        for (const auto &[key, t] : tallies) lines.push_back(csv_line(section, key, t));
    std::sort(lines.begin(), lines.end());
    return lines;
}

Strings sorted_body(const std::string &csv) {
    Strings lines = qt::lines_of(csv);
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) {
        EXPECT_EQ(lines.front(), "section,key,runs,ok,failed,interrupted,unfinished,first_pass_yield");
        lines.erase(lines.begin());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The runs written through the station's own SQLite record.
void write_sqlite_record(const std::string &path, const std::vector<FixtureRun> &runs) {
    std::string error;
    const auto rec = station::Record::open(path, error);
    ASSERT_TRUE(rec) << error;
    std::map<std::string, int64_t> runOf;
    for (const char *line : {"line-1", "line-2"}) {
        const auto id = rec->begin_station_run({"2026-12-30T07:00:00.000Z", line, "1.0.0", "/f/cfg.ini", "ab", "burn AP"}, error);
        ASSERT_TRUE(id) << error;
        runOf[line] = *id;
    }
    for (const FixtureRun &r : runs) {
        const station::DeviceRunRow row{"/dev/ttyUSB0", "", r.adapter, "AP", images_json(r), r.started, "/logs/x.log"};
        const auto id = rec->begin_device_run(runOf[r.station], row, error);
        ASSERT_TRUE(id) << error;
        if (r.result.empty()) continue;
        const auto result = r.result == "ok" ? station::DeviceResult::Ok
                            : r.result == "failed" ? station::DeviceResult::Failed : station::DeviceResult::Interrupted;
        ASSERT_TRUE(rec->end_device_run(*id, r.started, result, r.error, error)) << error;
    }
}

qt::RunResult report(const Strings &args) { return qt::run_program(QUILLO_REPORT_BIN, args); }

class Report : public testing::Test {
protected:
    void SetUp() override {
        db_ = dir_.file("record.db");
        write_sqlite_record(db_, runs_);
    }
    qt::TempDir dir_;
    std::vector<FixtureRun> runs_ = fixture_runs();
    std::string db_;
};

// CSV, JSON and the table agree with the test's figures; --since cuts.
TEST_F(Report, CountsAndYieldsInEveryForm) {
    const auto expected = expected_sections(runs_);
    const auto csv = report({"--csv", db_});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(sorted_body(csv.out), expected_csv(expected));
    const auto since = report({"--csv", "--since", "2026-12-30T09", db_});
    EXPECT_EQ(sorted_body(since.out), expected_csv(expected_sections(runs_, "2026-12-30T09")));

    const auto json = report({"--json", db_});
    ASSERT_EQ(json.status, 0) << json.err;
    cJSON *root = cJSON_Parse(json.out.c_str());
    ASSERT_NE(root, nullptr) << json.out;
    for (const auto &[section, tallies] : expected) {
        if (section == "total") continue;
        const cJSON *list = cJSON_GetObjectItemCaseSensitive(root, section.c_str());
        ASSERT_EQ(cJSON_GetArraySize(list), static_cast<int>(tallies.size())) << section;
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, list) {
            const std::string key = cJSON_GetObjectItemCaseSensitive(item, "key")->valuestring;
            ASSERT_EQ(tallies.count(key), 1u) << section << " " << key;
            const Tally &t = tallies.at(key);
            EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(item, "runs")->valueint, static_cast<int>(t.runs));
            if (section.rfind("failures", 0) == 0) continue;
            EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(item, "ok")->valueint, static_cast<int>(t.ok));
            EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(item, "failed")->valueint, static_cast<int>(t.failed));
            const cJSON *y = cJSON_GetObjectItemCaseSensitive(item, "first_pass_yield");
            if (t.ok + t.failed == 0) EXPECT_TRUE(cJSON_IsNull(y));
            else EXPECT_DOUBLE_EQ(y->valuedouble, static_cast<double>(t.ok) / (t.ok + t.failed)) << key;
        }
    }
    cJSON_Delete(root);

    const auto table = report({db_});
    ASSERT_EQ(table.status, 0) << table.err;
    const Tally &all = expected.at("total").at("all");
    char head[128];
    std::snprintf(head, sizeof head, "quillo-report: %u device runs, first-pass yield %.1f %%", all.runs,
                  100.0 * all.ok / (all.ok + all.failed));
    EXPECT_EQ(qt::lines_of(table.out).front(), head);
    // Each station's line, its columns as the test works them out.
    const auto words = [](const std::string &line) {
        Strings out;
        std::istringstream in(line);
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    };
    for (const auto &[station, t] : expected.at("by_station")) {
        char yield[16];
        std::snprintf(yield, sizeof yield, "%.1f", 100.0 * t.ok / (t.ok + t.failed));
        const Strings want = {station, std::to_string(t.runs), std::to_string(t.ok), std::to_string(t.failed),
                              std::to_string(t.interrupted), std::to_string(t.unfinished), yield, "%"};
        bool found = false;
        for (const std::string &line : qt::lines_of(table.out)) found = found || words(line) == want;
        EXPECT_TRUE(found) << station << "\n" << table.out;
    }
}

// A record whose rows carry an error class: the failures are grouped by it too.
TEST_F(Report, FailuresByErrorClassWhereTheRecordHasIt) {
    EXPECT_EQ(report({"--json", db_}).out.find("failures_by_class"), std::string::npos);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
    const int rc = sqlite3_exec(db,
                                "ALTER TABLE device_runs ADD COLUMN error_class TEXT; UPDATE device_runs SET error_class = "
                                "CASE WHEN error LIKE 'DL boot%' THEN 'no_boot_rom' ELSE 'refused' END WHERE result = 'failed'",
                                nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK);
    Tallies classes;
    for (const FixtureRun &r : runs_)
        if (r.result == "failed") count(classes[r.error.rfind("DL boot", 0) == 0 ? "no_boot_rom" : "refused"], r);
    Strings want;
    for (const auto &[key, t] : classes) want.push_back(csv_line("failures_by_class", key, t));
    Strings got;
    for (const std::string &line : qt::lines_of(report({"--csv", db_}).out))
        if (line.rfind("failures_by_class,", 0) == 0) got.push_back(line);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
}

// The same runs on a server of the test's own give the same figures.
TEST_F(Report, AServerRecordGivesTheSameFigures) {
    qt::PgCluster pg;
    ASSERT_TRUE(pg.ready()) << pg.server_log();
    std::string error;
    ASSERT_TRUE(pg.exec("postgres", "CREATE DATABASE factory"));
    ASSERT_TRUE(pg.exec("factory", qt::read_text(QUILLO_SOURCE_DIR "/packaging/sql/record.sql"), &error)) << error;
    std::string sql =
        "INSERT INTO station_runs(run_uuid, station, started, host) VALUES (gen_random_uuid(), 'line-1', 'x', 'h'), "
        "(gen_random_uuid(), 'line-2', 'x', 'h');";
    for (const FixtureRun &r : runs_)
        sql += "INSERT INTO device_runs(run_uuid, run_id, port, adapter_serial, images, started, result, error) SELECT "
               "gen_random_uuid(), id, 'p', " + (r.adapter.empty() ? "NULL" : "'" + r.adapter + "'") + ", '" +
               images_json(r) + "', '" + r.started + "', " + (r.result.empty() ? "NULL" : "'" + r.result + "'") + ", " +
               (r.error.empty() ? "NULL" : "'" + r.error + "'") + " FROM station_runs WHERE station = '" + r.station + "';";
    ASSERT_TRUE(pg.exec("factory", sql, &error)) << error;
    const auto fromServer = report({"--csv", pg.admin_uri("factory")});
    ASSERT_EQ(fromServer.status, 0) << fromServer.err;
    EXPECT_EQ(fromServer.out, report({"--csv", db_}).out);
}

// The page stands alone (no script, nothing fetched) and renders: Chromium's
// DOM of it holds the chart; a screenshot is left beside it to look at.
TEST_F(Report, ThePageRendersInHeadlessChromium) {
    const std::string page = dir_.file("report.html"), shot = dir_.file("report.png");
    ASSERT_EQ(report({"--html", page, db_}).status, 0);
    const std::string html = qt::read_text(page);
    for (const char *absent : {"<script", "http://", "https://", "src="}) EXPECT_EQ(html.find(absent), std::string::npos) << absent;
    Strings flags = {"--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--user-data-dir=" + dir_.file("profile")};
    if (geteuid() == 0) flags.push_back("--no-sandbox");
    Strings dump = flags;
    dump.insert(dump.end(), {"--dump-dom", "file://" + page});
    const auto dom = qt::run_program("/usr/bin/chromium", dump);
    ASSERT_EQ(dom.status, 0) << dom.err;
    EXPECT_NE(dom.out.find("<polyline points="), std::string::npos) << dom.out.substr(0, 2000);
    EXPECT_NE(dom.out.find("first-pass yield"), std::string::npos);
    Strings screenshot = flags;
    screenshot.insert(screenshot.end(), {"--screenshot=" + shot, "--window-size=960,1200", "file://" + page});
    ASSERT_EQ(qt::run_program("/usr/bin/chromium", screenshot).status, 0);
    const auto png = qt::read_bytes(shot);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 4), (std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
    if (const char *keep = std::getenv("QUILLO_KEEP_SCREENSHOT")) qt::write_bytes(keep, png);
}

// Bad input is refused with a message naming it.
TEST_F(Report, BadInputIsRefused) {
    const struct {
        Strings args;
        const char *says;
    } cases[] = {
        {{"--since", "yesterday", "x.db"}, "--since takes a UTC time"},
        {{"--by", "week", "x.db"}, "--by takes hour or day"},
        {{}, "give one record"},
        {{dir_.file("missing.db")}, "cannot read the record file"},
        {{"postgresql://u:Secret-9@127.0.0.1:1/f"}, "postgresql://u:***@127.0.0.1:1/f"},
    };
    for (const auto &c : cases) {
        const auto r = report(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Secret-9"), std::string::npos) << r.err;
    }
}

}  // namespace
