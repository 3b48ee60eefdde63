// quillo-station --events: every device's run in the stream Quillo writes
// (with the device's name), between the station's own start and end; to a
// file, or to standard output in place of the summary. Every stream is read
// back by check_events.py against doc/events.schema.json.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events_support.h"
#include "station_fixture.h"

namespace {

using ev::Strings;

class StationEvents : public st::StationTest {
protected:
    // Three boards: one that burns, one silent, one that refuses its image.
    Strings three_boards() {
        add_image(e2e::KIND_AP, 0x0, 0x3000);
        return {device().port(), device({"--silent"}).port(), device({"--refuse", "burn-one:1:20"}).port()};
    }
};

TEST_F(StationEvents, EveryDeviceRunsBetweenTheStationsStartAndEnd) {
    const Strings ports = three_boards();
    const std::string file = dir_.file("events.ndjson");
    Strings args = {"-c", cfg(), "-b", "AP", "--log-dir", dir_.file("logs"), "--events", file};
    args.insert(args.end(), ports.begin(), ports.end());
    const auto r = station(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("3 devices: 1 ok, 2 failed"), std::string::npos) << r.out;  // the summary stays
    const auto runs = ev::check(file, {"--ports"});
    ASSERT_EQ(runs.status, 0) << runs.err;
    const std::string burnt = "start quillo-station burn\nstage boot_rom_sync\nstage agent_download\n"
                              "progress agent_download 3000/3000\nstage burn AP\n";
    for (const std::string &want :
         {std::string("station_start burn 3\n"), "run " + ports[0] + "\n" + burnt + "progress burn AP 12288/12288\nresult ok\n",
          "run " + ports[1] + "\nstart quillo-station burn\nstage boot_rom_sync\nresult failed no_boot_rom boot_rom_sync\n",
          "run " + ports[2] + "\n" + burnt + "result failed refused burn\n", std::string("station_end 1 2 0 0\n")})
        EXPECT_NE(runs.out.find(want), std::string::npos) << want << "\nin\n" << runs.out;
    // Each device's events name it; its start lists the image it will burn.
    for (const std::string &line : ev::lines_of_kind(file, "start"))
        EXPECT_NE(line.find("\"device\":"), std::string::npos) << line;
    EXPECT_NE(ev::lines_of_kind(file, "start")[0].find("\"images\":[{\"type\":\"AP\""), std::string::npos);
    // The message is the device's first ERROR line, as its row has it.
    EXPECT_EQ(ev::lines_of_kind(file, "result").size(), 3u);
}

TEST_F(StationEvents, ToStandardOutputInPlaceOfTheSummary) {
    const Strings ports = three_boards();
    Strings args = {"-c", cfg(), "-b", "AP", "--log-dir", dir_.file("logs"), "--events", "-"};
    args.insert(args.end(), ports.begin(), ports.end());
    const auto r = station(args);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string out = dir_.file("stdout.ndjson");
    qt::write_file(out, r.out);
    const auto runs = ev::check(out);
    ASSERT_EQ(runs.status, 0) << runs.err << r.out;
    EXPECT_EQ(r.out.find("devices:"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(": done"), std::string::npos) << r.err;  // the plain lines stay on standard error
}

// A board whose line fails at the agent's rate, with a fallback: its row,
// its result event and its plain lines say the rate its burn ended at.
TEST_F(StationEvents, AStepDownShowsInTheRowTheResultAndThePlainLines) {
    const auto image = add_image(e2e::KIND_AP, 0x0, 0x20000);
    ini_.set("config", "agbaud_fallback", "460800");
    ini_.set("control", "uart_timeout", "20");
    auto &noisy = device({"--noise-ber", "1e-4@921600", "--seed", "2"});
    auto &clean = device();
    const std::string file = dir_.file("events.ndjson"), db = dir_.file("record.db");
    const auto r = station({"-c", cfg(), "-b", "AP", "--log-dir", dir_.file("logs"), "--record", db, "--events", file,
                            noisy.port(), clean.port()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(noisy.ap_flash(0, 0x20000), image);
    const auto rate_of = [&](const std::string &port) {
        return qt::query_rows(db, "SELECT agent_baud FROM device_runs WHERE port = '" + port + "'");
    };
    EXPECT_EQ(rate_of(noisy.port()), std::vector<Strings>{{"460800"}});
    EXPECT_EQ(rate_of(clean.port()), std::vector<Strings>{{"921600"}});
    ASSERT_EQ(ev::check(file).status, 0);
    for (const std::string &line : ev::lines_of_kind(file, "result")) {
        const bool isNoisy = line.find("\"port\":\"" + noisy.port() + "\"") != std::string::npos;
        EXPECT_NE(line.find(isNoisy ? "\"agent_baud\":460800" : "\"agent_baud\":921600"), std::string::npos) << line;
    }
    EXPECT_NE(r.err.find(": line failing, agent now at 460800 baud"), std::string::npos) << r.err;
}

}  // namespace
