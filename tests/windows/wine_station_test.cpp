// quillo-station.exe under Wine: two COM ports at once, with the record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_rows.h"
#include "wine_fixture.h"

namespace {

using Strings = std::vector<std::string>;

const std::string STATION_EXE = wine::WINDOWS_DIR + "/quillo-station.exe";

// The device rows of the record: port, result, whether it ended.
std::vector<Strings> device_rows(const std::string &db) {
    return qt::query_rows(db, "SELECT port, result, ended IS NOT NULL FROM device_runs ORDER BY port");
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
    // The record names each log in the platform's own separators.
    for (const Strings &row : qt::query_rows(db, "SELECT log_path FROM device_runs"))
        EXPECT_EQ(row[0].find('/'), std::string::npos) << row[0];
}

// The server record is Linux's: on Windows a PostgreSQL URI is refused at
// start, before any device work, with the password masked.
TEST_F(WineStation, AServerRecordIsRefusedAtStart) {
    add_image(e2e::KIND_AP, 0x0, 0x1000);
    auto &sim = start_sim();
    const std::string com = attach(25);  // the other test has COM23 and COM24
    const auto r = wine::run_exe(STATION_EXE, {"-c", cfg(), "-b", "AP", "--record", "postgresql://line:Pw-9@db/f",
                                               "--log-dir", dir_.file("logs"), com});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("--record postgresql://line:***@db/f: the PostgreSQL record is available on Linux"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Pw-9"), std::string::npos) << r.err;
    EXPECT_TRUE(sim.events().empty());
}

}  // namespace
