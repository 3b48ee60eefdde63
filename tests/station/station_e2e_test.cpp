// quillo-station end to end: the real program against simulated devices on
// pseudo-terminals, checking its exit status, its summary, the devices'
// flash, its log files against what Quillo prints, and its record.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "station_fixture.h"
#include "test_digest.h"

namespace {

using Strings = std::vector<std::string>;
using rb::Clock;

using qt::hex_sha256;

// A log as it reads without its time stamps and with the port named PORT.
std::string comparable(const std::string &log, const std::string &port) {
    std::string text = std::regex_replace(log, std::regex(R"(^\[[^\]]*\]\[)", std::regex::multiline), "[T][");
    for (std::size_t at; (at = text.find(port)) != std::string::npos;) text.replace(at, port.size(), "PORT");
    return text;
}

// Rows of a query on the record.
std::vector<Strings> query(const std::string &db, const std::string &sql) { return qt::query_rows(db, sql); }

// The log file of a device named `name` (what is not a letter, digit, dot,
// dash or underscore becomes an underscore).
std::string log_file_of(const std::string &dir, const std::string &name) {
    std::string file;
    for (const char c : name) file.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ? c : '_');
    return dir + "/" + file + ".log";
}

using Station = st::StationTest;

// Eight devices, one silent and one refusing its burn: six end with the image;
// the summary, the exit status, every log file and the record say so.
TEST_F(Station, EightDevicesOneSilentOneRefusingTheBurn) {
    const auto image = add_image(e2e::KIND_AP, 0x0, 0x18000);
    const std::map<int, Strings> faults = {{2, {"--silent"}}, {5, {"--refuse", "burn-one:1:20"}}};
    Strings ports;
    for (int i = 0; i < 8; ++i) ports.push_back(device(faults.count(i) ? faults.at(i) : Strings{}).port());
    const std::string logs = dir_.file("logs"), db = dir_.file("record.db");
    Strings args = {"-c", cfg(), "-b", "AP", "--record", db, "--log-dir", logs};
    args.insert(args.end(), ports.begin(), ports.end());
    const auto r = station(args);

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const Strings summary = qt::lines_of(r.out);
    ASSERT_EQ(summary.size(), 11u) << r.out;
    EXPECT_EQ(summary.back(), "8 devices: 6 ok, 2 failed");
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE("device " + std::to_string(i));
        const bool good = faults.count(i) == 0;
        const std::string &row = summary[static_cast<std::size_t>(i) + 1];
        EXPECT_EQ(row.rfind(ports[i] + " ", 0), 0u) << row;
        EXPECT_NE(row.find(good ? "  ok " : "  failed "), std::string::npos) << row;
        if (good) EXPECT_EQ(devices_[i]->ap_flash(0, 0x18000), image);
        else EXPECT_TRUE(devices_[i]->events("image").empty());
    }
    EXPECT_NE(summary[3].find("DL boot sync fail"), std::string::npos) << summary[3];
    EXPECT_NE(summary[6].find("Download image fail"), std::string::npos) << summary[6];

    // Each log file is what Quillo prints for such a device, time stamps aside.
    for (const int kind : {0, 2, 5}) {
        auto &fresh = device(faults.count(kind) ? faults.at(kind) : Strings{});
        const auto q = qt::run_quillo({"-p", fresh.port(), "-c", cfg(), "-b", "AP"});
        for (int i = 0; i < 8; ++i) {
            if ((faults.count(i) ? i : 0) != kind) continue;
            EXPECT_EQ(comparable(qt::read_text(log_file_of(logs, ports[i])), ports[i]), comparable(q.out, fresh.port()))
                << "device " << i;
        }
    }

    const auto rows = query(db, "SELECT port, result, error, images, ended IS NOT NULL, run_id FROM device_runs");
    ASSERT_EQ(rows.size(), 8u);
    for (const Strings &row : rows) {
        const auto i = std::find(ports.begin(), ports.end(), row[0]) - ports.begin();
        ASSERT_LT(i, 8) << row[0];
        EXPECT_EQ(row[1], faults.count(static_cast<int>(i)) ? "failed" : "ok") << row[0];
        EXPECT_EQ(row[2] == "NULL", faults.count(static_cast<int>(i)) == 0) << row[2];
        // The silent device and the refusing one were sent nothing.
        const std::string sent = faults.count(static_cast<int>(i)) ? "\"size\":0,\"sha256\":\"\",\"burnt\":false"
                                 : "\"size\":98304,\"sha256\":\"" + hex_sha256(image) + "\",\"burnt\":true";
        EXPECT_NE(row[3].find(sent), std::string::npos) << row[3];
        EXPECT_EQ(row[4], "1");
    }
    const auto runs = query(db, "SELECT id, action, ended IS NOT NULL, config_sha256 FROM station_runs");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][1], "burn AP");
    EXPECT_EQ(runs[0][2], "1");
    EXPECT_EQ(runs[0][3], hex_sha256(qt::read_bytes(cfg())));
    EXPECT_EQ(summary[9], "record: run " + runs[0][0] + " in " + db);
}

// A device named by a link and by its own path is one device, flashed once.
TEST_F(Station, ADeviceUnderTwoNamesIsFlashedOnce) {
    add_image(e2e::KIND_AP, 0x0, 0x1000);
    auto &sim = device();
    const std::string link = dir_.file("usb-Sim_Serial_0001-if00-port0");
    qt::fs::create_symlink(sim.port(), link);
    const auto r = station({"-c", cfg(), "-b", "AP", "--log-dir", dir_.file("logs"), link, sim.port()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(qt::lines_of(r.out).back(), "1 device: 1 ok, 0 failed");
    EXPECT_EQ(sim.events("image").size(), 1u);
}

// --trace-dir: a wire trace per device, named as its log, starting with a
// pcapng section header; the station's output is what it is without traces.
TEST_F(Station, OneTracePerDevice) {
    add_image(e2e::KIND_AP, 0x0, 0x1000);
    const std::string a = device().port(), b = device().port(), traces = dir_.file("traces");
    const auto r = station({"-c", cfg(), "-b", "AP", "--log-dir", dir_.file("logs"), "--trace-dir", traces, a, b});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string &port : {a, b}) {
        const auto bytes = qt::read_bytes(log_file_of(traces, port).replace(log_file_of(traces, port).size() - 4, 4, ".pcapng"));
        ASSERT_GE(bytes.size(), 28u) << port;
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{0x0A, 0x0D, 0x0D, 0x0A}));
    }
    EXPECT_EQ(qt::lines_of(r.out).back(), "2 devices: 2 ok, 0 failed");
}

// What is wrong with the request is said before any device is touched; a port
// that does not exist fails alone.
TEST_F(Station, BadInputIsRefusedBeforeAnyDeviceWork) {
    add_image(e2e::KIND_AP, 0x0, 0x1000);
    auto &sim = device();
    qt::write_file(dir_.file("text.db"), "not a database\n");
    const struct {
        Strings args;
        const char *error;
    } cases[] = {
        {{"-c", dir_.file("missing.ini"), "-b", "AP"}, "cannot read the configuration file"},
        {{"-c", cfg(), "-b", "XY"}, "unknown image type XY"},
        {{"-c", cfg(), "-B", "zz"}, "burnlist params is unsupport"},
        {{"-c", cfg(), "-b", "AP", "--record", dir_.file("text.db")}, "is not a database"},
        {{"-c", cfg(), "-b", "AP", "--jobs", "0"}, "--jobs takes a number"},
        {{"-b", "AP"}, "no configuration file"},
    };
    for (const auto &c : cases) {
        Strings args = c.args;
        args.push_back(sim.port());
        const auto r = station(args);
        EXPECT_EQ(r.status, 2) << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(sim.events().empty()) << e2e::events_text(sim);

    const auto r = station({"-c", cfg(), "-b", "AP", "--log-dir", dir_.file("logs"), dir_.file("no-such-tty"), sim.port()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(qt::lines_of(r.out).back(), "2 devices: 1 ok, 1 failed") << r.out;
    EXPECT_NE(r.out.find("Open com port fail"), std::string::npos) << r.out;
    EXPECT_EQ(sim.events("image").size(), 1u);
}

// Watch mode: each device that appears under the scan folder is flashed once;
// one that goes and comes back is flashed again; Ctrl-C ends with the summary.
TEST_F(Station, WatchModeFlashesEachArrival) {
    add_image(e2e::KIND_AP, 0x0, 0x1000);
    const std::string scan = dir_.file("by-id"), err = dir_.file("station.err"), out = dir_.file("station.out");
    qt::fs::create_directories(scan);
    const rb::FolderWatch watch(dir_.path().string());
    rb::Child st(QUILLO_STATION_BIN, {"-c", cfg(), "-b", "AP", "--watch", "--scan", scan, "--log-dir", dir_.file("logs")},
                 out, err);
    device({"--link", scan + "/usb-A-port0"});
    ASSERT_TRUE(wait_for_lines(watch, err, "usb-A-port0: done", 1)) << qt::read_text(err);
    auto &b = device({"--link", scan + "/usb-B-port0"});
    ASSERT_TRUE(wait_for_lines(watch, err, "usb-B-port0: done", 1)) << qt::read_text(err);
    devices_[0]->stop();  // the board is plugged again: its link goes, and comes back
    device({"--link", scan + "/usb-A-port0"});
    ASSERT_TRUE(wait_for_lines(watch, err, "usb-A-port0: done", 2)) << qt::read_text(err);

    kill(st.pid(), SIGINT);
    EXPECT_EQ(st.wait(), 0);  // the end of a shift in which every flash passed
    const Strings summary = qt::lines_of(qt::read_text(out));
    ASSERT_FALSE(summary.empty());
    EXPECT_EQ(summary.back(), "3 flashes of 2 boards: 3 ok, 0 failed");
    EXPECT_EQ(b.events("image").size(), 1u);
    EXPECT_EQ(devices_[2]->events("image").size(), 1u);
}

// A minimal terminal: the screen that the cursor movements of the view leave,
// and every line as it was completed.
struct Screen {
    std::vector<std::string> lines{1};
    std::size_t row = 0;
    Strings drawn;
    void feed(const std::string &bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                std::size_t j = i + 2;
                int n = 0;
                while (j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[j]))) n = n * 10 + (bytes[j++] - '0');
                if (j < bytes.size() && bytes[j] == 'A') row -= std::min<std::size_t>(row, static_cast<std::size_t>(n));
                if (j < bytes.size() && bytes[j] == 'K') lines[row].clear();
                i = j;
            } else if (c == '\r') {
            } else if (c == '\n') {
                drawn.push_back(lines[row]);
                if (++row == lines.size()) lines.emplace_back();
            } else {
                lines[row].push_back(c);
            }
        }
    }
};

// On a terminal the view keeps one line per device, redrawn in place, with its
// stage and a progress bar.
TEST_F(Station, LiveViewOnATerminal) {
    ini_.set("control", "uart_timeout", "100");  // the line rate takes its time
    add_image(e2e::KIND_AP, 0x0, 0x10000);
    const std::string a = device({"--line-rate"}).port(), b = device({"--line-rate"}).port();
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string c = cfg(), logs = dir_.file("logs");
        execl(QUILLO_STATION_BIN, QUILLO_STATION_BIN, "-c", c.c_str(), "-b", "AP", "--log-dir", logs.c_str(), a.c_str(),
              b.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    Screen screen;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) screen.feed(std::string(buf, static_cast<std::size_t>(n)));
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string shown;
    for (const auto &l : screen.lines) shown += l + "\n";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << shown;
    // The screen ends with both device lines done, then the summary.
    const auto line_of = [&](const std::string &port) {
        for (const auto &l : screen.lines)
            if (l.rfind(port + " ", 0) == 0) return l;
        return std::string();
    };
    for (const std::string &port : {a, b}) {
        EXPECT_NE(line_of(port).find("done"), std::string::npos) << line_of(port);
        EXPECT_NE(line_of(port).find("[####################]"), std::string::npos) << line_of(port);
    }
    const bool sawBurning = std::any_of(screen.drawn.begin(), screen.drawn.end(), [](const std::string &l) {
        return std::regex_search(l, std::regex(R"(burning AP \d+ % +\[#*\.+\])"));
    });
    EXPECT_TRUE(sawBurning);
    const auto devicesLines = std::count_if(screen.lines.begin(), screen.lines.end(), [&](const std::string &l) {
        return l.rfind(a + " ", 0) == 0 || l.rfind(b + " ", 0) == 0;
    });
    EXPECT_EQ(devicesLines, 4);  // each device's line once in the view, once in the summary
}

// A station killed mid-run leaves a record that opens: the device that had
// ended is whole, the one still running is not marked ended.
TEST_F(Station, AKilledStationLeavesTheRecordWhole) {
    add_image(e2e::KIND_AP, 0x0, 0x8000);
    const std::string fast = device().port(), slow = device({"--turnaround-us", "50000"}).port();
    const std::string db = dir_.file("record.db"), err = dir_.file("station.err");
    const rb::FolderWatch watch(dir_.path().string());
    rb::Child st(QUILLO_STATION_BIN, {"-c", cfg(), "-b", "AP", "--record", db, "--log-dir", dir_.file("logs"), fast, slow},
                 dir_.file("station.out"), err);
    ASSERT_TRUE(wait_for_lines(watch, err, fast + ": done", 1)) << qt::read_text(err);
    kill(st.pid(), SIGKILL);
    st.wait();
    const auto rows = query(db, "SELECT port, result, ended IS NULL FROM device_runs ORDER BY id");
    std::map<std::string, Strings> byPort;
    for (const auto &row : rows) byPort[row[0]] = row;
    ASSERT_EQ(byPort.size(), 2u);
    EXPECT_EQ(byPort[fast], (Strings{fast, "ok", "0"}));
    EXPECT_EQ(byPort[slow], (Strings{slow, "NULL", "1"}));
    EXPECT_EQ(query(db, "SELECT ended IS NULL FROM station_runs"), std::vector<Strings>{{"1"}});
}

// SIGTERM mid-run: the running device stops at its next wait, its row says
// interrupted, the summary is printed, and the exit status is 255.
TEST_F(Station, SigtermStopsTheRunningDevicesAndMarksTheirRows) {
    add_image(e2e::KIND_AP, 0x0, 0x8000);
    auto &slow = device({"--turnaround-us", "50000"});
    const std::string db = dir_.file("record.db"), err = dir_.file("station.err"), out = dir_.file("station.out");
    const rb::FolderWatch watch(dir_.path().string());
    rb::Child st(QUILLO_STATION_BIN, {"-c", cfg(), "-b", "AP", "--record", db, "--log-dir", dir_.file("logs"), slow.port()},
                 out, err);
    ASSERT_TRUE(wait_for_lines(watch, err, slow.port() + ": burning AP", 1)) << qt::read_text(err);
    kill(st.pid(), SIGTERM);
    EXPECT_EQ(st.wait(), 255);
    EXPECT_EQ(qt::lines_of(qt::read_text(out)).back(), "1 device: 0 ok, 0 failed, 1 interrupted");
    EXPECT_EQ(query(db, "SELECT result, ended IS NOT NULL FROM device_runs"), (std::vector<Strings>{{"interrupted", "1"}}));
    const std::string log = qt::read_text(dir_.file("logs") + "/" + log_file_of("", slow.port()).substr(1));
    EXPECT_EQ(qt::log_messages(log, "ERROR").back(), "Interrupted by SIGTERM");
}

}  // namespace
