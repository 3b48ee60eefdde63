// quillo-station.exe under Wine: two COM ports at once, with the record.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "wine_fixture.h"

namespace {

using Strings = std::vector<std::string>;

const std::string STATION_EXE = wine::WINDOWS_DIR + "/quillo-station.exe";

// The device rows of the record: port and result, in the order they were begun.
std::vector<Strings> device_rows(const std::string &db) {
    std::vector<Strings> rows;
    sqlite3 *h = nullptr;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(h, "SELECT port, result, ended IS NOT NULL FROM device_runs ORDER BY port", -1, &st,
                           nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            Strings row;
            for (int i = 0; i < 3; ++i) {
                const auto *t = sqlite3_column_text(st, i);
                row.emplace_back(t ? reinterpret_cast<const char *>(t) : "NULL");
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return rows;
}

class WineStation : public wine::WineTest {};

TEST_F(WineStation, TwoComPortsAtOnceWithTheRecord) {
    const auto image = add_image(e2e::KIND_AP, 0x0, 70000);
    auto &first = start_sim();
    const std::string com1 = attach(23);
    auto second = std::make_unique<qt::SimDevice>(dir_.file(""), Strings{});
    const std::string link = wine::PREFIX + "/dosdevices/com24";
    std::error_code ec;
    qt::fs::remove(link, ec);
    qt::fs::create_symlink(second->port(), link);
    const std::string db = dir_.file("record.db");
    const auto r = wine::run_exe(STATION_EXE, {"-c", cfg(), "-b", "AP", "--record", db, "--log-dir", dir_.file("logs"),
                                               com1, "COM24"});
    qt::fs::remove(link, ec);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(qt::lines_of(r.out).back(), "2 devices: 2 ok, 0 failed") << r.out;
    EXPECT_EQ(first.ap_flash(0, 70000), image);
    EXPECT_EQ(second->ap_flash(0, 70000), image);
    EXPECT_EQ(first.events("image").size(), 1u);
    EXPECT_EQ(device_rows(db), (std::vector<Strings>{{"COM23", "ok", "1"}, {"COM24", "ok", "1"}}));
    EXPECT_TRUE(qt::fs::exists(dir_.file("logs") + "/COM23.log"));
}

}  // namespace
