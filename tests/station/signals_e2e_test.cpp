// Signals to the station: SIGTERM and SIGHUP (a closed terminal, a dropped
// session) stop a run with every row ended as interrupted and every port
// given back; in watch mode any of them ends the shift, whose status says
// whether every flash passed.
#include "station_fixture.h"
#include "stopped_run.h"

namespace {

using st::Strings;

class StationSignals : public st::StationTest {};

TEST_F(StationSignals, SigtermAndSighupStopTheRunAndGiveThePortsBack) {
    add_image(e2e::KIND_AP, 0x0, 0x8000);
    const struct {
        int signal;
        // Also the tag of the pass's files and the name the log must give after "Interrupted by ".
        const char *name;
    } rows[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto &slow = device({"--turnaround-us", "50000"});
        // The line settings before the station opens the port, to be compared with those it
        // leaves.
        const termios2 before = stopped::cook(slow.port());
        // Each signal has its own record, logs and outputs, so the queries below, which name no
        // port, find one row.
        const std::string tag = row.name, db = dir_.file(tag + ".db"), logs = dir_.file(tag + "-logs");
        const std::string out = dir_.file(tag + ".out"), err = dir_.file(tag + ".err");
        const rb::FolderWatch watch(dir_.path().string());
        rb::Child station(QUILLO_STATION_BIN, {"-c", cfg(), "-b", "AP", "--record", db, "--log-dir", logs, slow.port()},
                          out, err);
        // A signal sent before the burn starts would not test a device stopped in the middle of
        // its work.
        ASSERT_TRUE(wait_for_lines(watch, err, slow.port() + ": burning AP")) << qt::read_text(err);
        kill(station.pid(), row.signal);
        EXPECT_EQ(station.wait(), 255);

        // The summary is printed, with the device's row.
        const std::string summary = qt::read_text(out);
        EXPECT_NE(summary.find("interrupted"), std::string::npos) << summary;
        // The end time must be set as well as the result: an interrupted row is closed, not left
        // as if still running.
        EXPECT_EQ(qt::query_rows(db, "SELECT result, ended IS NOT NULL FROM device_runs"),
                  (std::vector<Strings>{{"interrupted", "1"}}));
        EXPECT_EQ(qt::query_rows(db, "SELECT ended IS NOT NULL FROM station_runs"), (std::vector<Strings>{{"1"}}));
        const auto logPath = qt::query_rows(db, "SELECT log_path FROM device_runs");
        ASSERT_EQ(logPath.size(), 1u);
        const std::string log = qt::read_text(logPath[0][0]);
        // Only the log's last line is passed on, so the interruption must be the final entry;
        // errors logged before it do not matter here.
        EXPECT_EQ(qt::log_messages(qt::lines_of(log).back(), "ERROR"), Strings{"Interrupted by " + tag}) << log;
        // Read after wait(), so it shows what the station left behind once it had exited.
        const stopped::PortState after = stopped::port_state(slow.port());
        EXPECT_EQ(after.exclusive, 0);
        EXPECT_TRUE(stopped::same_line(after.line, before));
    }
}

// A shift ends on Ctrl-C, SIGTERM or SIGHUP: 0 when every flash passed, 1
// when one failed.
TEST_F(StationSignals, AWatchShiftEndsOnASignalWithTheStatusOfItsFlashes) {
    add_image(e2e::KIND_AP, 0x0, 0x1000);
    const struct {
        int signal;
        const char *name;
        bool oneFails;
        int status;
    } rows[] = {
        {SIGINT, "SIGINT", false, 0},  {SIGTERM, "SIGTERM", false, 0}, {SIGHUP, "SIGHUP", false, 0},
        {SIGINT, "SIGINT", true, 1},   {SIGHUP, "SIGHUP", true, 1},
    };
    int shift = 0;
    for (const auto &row : rows) {
        // The counter keeps the tags apart and in table order: SIGINT1 for the first shift,
        // SIGINT-failing4 for the fourth.
        const std::string tag = std::string(row.name) + (row.oneFails ? "-failing" : "") + std::to_string(++shift);
        SCOPED_TRACE(tag);
        // Boards of earlier shifts stay in the fixture, so each shift scans a folder of its own
        // and meets only its own arrivals.
        const std::string scan = dir_.file(tag + "-by-id"), out = dir_.file(tag + ".out"), err = dir_.file(tag + ".err");
        qt::fs::create_directories(scan);
        const rb::FolderWatch watch(dir_.path().string());
        rb::Child station(QUILLO_STATION_BIN,
                          {"-c", cfg(), "-b", "AP", "--watch", "--scan", scan, "--log-dir", dir_.file(tag + "-logs")},
                          out, err);
        device({"--link", scan + "/usb-A-port0"});
        // One board passes in every shift, so status 1 comes from a single failure beside a
        // success.
        ASSERT_TRUE(wait_for_lines(watch, err, "usb-A-port0: done")) << qt::read_text(err);
        if (row.oneFails) {
            device({"--link", scan + "/usb-B-port0", "--refuse", "burn-one:1:20"});
            // The failure must be reported before the signal goes out, or the flash could end as
            // interrupted instead.
            ASSERT_TRUE(wait_for_lines(watch, err, "usb-B-port0: FAILED")) << qt::read_text(err);
        }
        kill(station.pid(), row.signal);
        // No flash is running by now, so the status is 0 or 1 by the results, not the 255 of a run
        // cut short.
        EXPECT_EQ(station.wait(), row.status) << qt::read_text(err);
        EXPECT_NE(qt::read_text(out), "");  // the summary
    }
}

}  // namespace
