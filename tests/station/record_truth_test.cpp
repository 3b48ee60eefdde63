// quillo-station's record says what happened on each device: the bytes each
// board was sent and the configuration its action parsed, read back from the
// simulated flash; what was burnt of a list; an interruption as the error;
// every name given as a device; and what must be refused before any board is
// touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "test_digest.h"
#include "record_rows.h"
#include "robustness_support.h"
#include "utils.h"

namespace {

using Strings = std::vector<std::string>;
using rb::Clock;

using qt::hex_sha256;

// The images entry the record holds for one image.
std::string image_entry(const std::string &type, const std::string &path, const std::vector<uint8_t> &sent, bool burnt) {
    // An image of which nothing was sent is given as an empty `sent`: its size is 0 and its sha256
    // is left empty, not the digest of zero bytes. So image_entry("AP", "/t/AP.bin", {}, false)
    // gives {"type":"AP","path":"/t/AP.bin","size":0,"sha256":"","burnt":false}. The tests compare
    // this text whole, so key order and spacing must be those of the record, and the path goes in
    // unescaped.
    return R"({"type":")" + type + R"(","path":")" + path + R"(","size":)" + std::to_string(sent.size()) +
           R"(,"sha256":")" + (sent.empty() ? "" : hex_sha256(sent)) + R"(","burnt":)" + (burnt ? "true" : "false") +
           "}";
}

// Keeps the boards of one test and runs the station against them: station() for runs that end by
// themselves, an rb::Child with wait_for_text() for those the test must signal or feed while they
// run.
class RecordTruth : public e2e::DeviceTest {
protected:
    void SetUp() override {
        e2e::DeviceTest::SetUp();
        ini_.set("control", "uart_timeout", "10");  // a silent device gives up within a few seconds
    }

    // The folder takes its number from the boards made so far: dev0, then dev1. The reference
    // returned stays good when more boards are added, since the vector holds pointers and only
    // those move.
    qt::SimDevice &device(const Strings &args = {}) {
        const std::string folder = dir_.file("dev" + std::to_string(devices_.size()));
        qt::fs::create_directories(folder);
        devices_.push_back(std::make_unique<qt::SimDevice>(folder, args));
        return *devices_.back();
    }

    qt::RunResult station(const Strings &args, const std::string &cwd = "") {
        return qt::run_program(QUILLO_STATION_BIN, args, cwd, std::chrono::seconds(120));
    }

    // True once the file holds the text at least `count` times, false when 60 seconds pass first.
    // The tests make the watch before they start the station, so that no write comes before it.
    static bool wait_for_text(const rb::FolderWatch &watch, const std::string &file, const std::string &text,
                              std::size_t count) {
        return watch.wait_until(
            [&] {
                // The file is read from its start each time, so a text that was half written at
                // the last look is counted once it is complete.
                const std::string all = qt::read_text(file);
                std::size_t n = 0;
                // Each search starts after the match before it, so matches do not overlap: "aa" is
                // found twice in "aaaa". An empty text would never move on, so `text` must hold
                // something.
                for (std::size_t at = 0; (at = all.find(text, at)) != std::string::npos; at += text.size()) ++n;
                return n >= count;
            },
            Clock::now() + std::chrono::seconds(60));
    }

    // In order of creation; the boards live as long as the fixture, so what device() returned can
    // be used until the test ends.
    std::vector<std::unique_ptr<qt::SimDevice>> devices_;
};

// Watch mode over a shift: the image and the burn address change between two
// boards. Each row carries what its board was sent and the configuration it
// used; each board's flash reads back as its row says.
TEST_F(RecordTruth, WatchModeRowsFollowImageAndConfigurationChanges) {
    const auto first = add_image(e2e::KIND_AP, 0x0, 0x3000);
    const std::string image = dir_.file("AP.bin"), config = cfg();
    // Taken now, because the second cfg() below writes to the same path and the first text is then
    // gone.
    const std::string firstConfig = hex_sha256(qt::read_bytes(config));
    const std::string scan = dir_.file("by-id"), err = dir_.file("station.err"), db = dir_.file("record.db");
    qt::fs::create_directories(scan);
    const rb::FolderWatch watch(dir_.path().string());
    rb::Child st(QUILLO_STATION_BIN,
                 {"-c", config, "-b", "AP", "--watch", "--scan", scan, "--record", db, "--log-dir", dir_.file("logs")},
                 dir_.file("station.out"), err);
    auto &a = device({"--link", scan + "/usb-A-port0"});
    // The image and the configuration may change only after this board is done; earlier, it could
    // be sent some of the second image.
    ASSERT_TRUE(wait_for_text(watch, err, "usb-A-port0: done", 1)) << qt::read_text(err);

    const auto second = qt::pattern_bytes(0x2800, 0xbeef);
    // The length changes too, from 0x3000 to 0x2800, so a row that kept the first image's size or
    // digest cannot match.
    qt::write_bytes(image, second);
    ini_.set("system", "burnaddr", "0x10000");
    // The path must stay the same: the running station was given it once, with -c, and can see the
    // change only there.
    ASSERT_EQ(cfg(), config);
    const std::string secondConfig = hex_sha256(qt::read_bytes(config));
    // With equal digests the row checks below could not tell which configuration a board used.
    ASSERT_NE(firstConfig, secondConfig);
    auto &b = device({"--link", scan + "/usb-B-port0"});
    ASSERT_TRUE(wait_for_text(watch, err, "usb-B-port0: done", 1)) << qt::read_text(err);
    kill(st.pid(), SIGINT);
    st.wait();

    EXPECT_EQ(a.ap_flash(0, 0x3000), first);
    // Read at 0x10000, the new burn address, so the changed configuration was used for the burn
    // and not just hashed for the row.
    EXPECT_EQ(b.ap_flash(0x10000, 0x2800), second);
    const auto rows = qt::query_rows(db, "SELECT device_name, images, config_sha256, result FROM device_runs ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Strings{scan + "/usb-A-port0", "[" + image_entry("AP", image, first, true) + "]", firstConfig, "ok"}));
    EXPECT_EQ(rows[1], (Strings{scan + "/usb-B-port0", "[" + image_entry("AP", image, second, true) + "]", secondConfig, "ok"}));
    // The shift's own row keeps the configuration it began with; only the device rows follow the
    // change.
    EXPECT_EQ(qt::query_rows(db, "SELECT config_sha256 FROM station_runs"), std::vector<Strings>{{firstConfig}});
}

// What was burnt of a list: the images up to the failure, not the planned ones.
TEST_F(RecordTruth, BurntFlagsTellAHalfDoneListFromAWholeOne) {
    const auto bl = add_image(e2e::KIND_BL, 0x0, 0x1000);
    const auto ap = add_image(e2e::KIND_AP, 0x20000, 0x1800);
    const std::string blPath = dir_.file("BL.bin"), apPath = dir_.file("AP.bin"), db = dir_.file("record.db");
    const struct {
        const char *name;
        Strings sim;
        std::string images;
        const char *result;
    } cases[] = {
        {"whole list", {}, image_entry("BL", blPath, bl, true) + "," + image_entry("AP", apPath, ap, true), "ok"},
        {"second image refused", {"--refuse", "burn-one:2:20"},
         image_entry("BL", blPath, bl, true) + "," + image_entry("AP", apPath, {}, false), "failed"},
        {"silent board", {"--silent"}, image_entry("BL", blPath, {}, false) + "," + image_entry("AP", apPath, {}, false),
         "failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a board of its own, so its row can be picked by port from the record that
        // all the cases share.
        auto &sim = device(c.sim);
        const auto r = station({"-c", cfg(), "-B", "bl ap", "--record", db, "--log-dir", dir_.file("logs"), sim.port()});
        EXPECT_EQ(r.status, std::string(c.result) == "ok" ? 0 : 1) << r.out << r.err;
        const auto rows = qt::query_rows(db, "SELECT images, result FROM device_runs WHERE port = '" + sim.port() + "'");
        EXPECT_EQ(rows, (std::vector<Strings>{{"[" + c.images + "]", c.result}}));
    }
}

// SIGTERM mid-burn: the row's error is the interruption, not the failure the
// unwinding logged first.
TEST_F(RecordTruth, AnInterruptedRowsErrorIsTheInterruption) {
    add_image(e2e::KIND_AP, 0x0, 0x8000);
    auto &slow = device({"--turnaround-us", "50000"});
    const std::string db = dir_.file("record.db"), err = dir_.file("station.err");
    const rb::FolderWatch watch(dir_.path().string());
    rb::Child st(QUILLO_STATION_BIN, {"-c", cfg(), "-b", "AP", "--record", db, "--log-dir", dir_.file("logs"), slow.port()},
                 dir_.file("station.out"), err);
    // The signal must find the burn under way. The 50 ms turnaround and the 0x8000-byte image keep
    // it going long enough for that.
    ASSERT_TRUE(wait_for_text(watch, err, slow.port() + ": burning AP", 1)) << qt::read_text(err);
    kill(st.pid(), SIGTERM);
    // The record is read only after the station has exited, when the row has its final result.
    st.wait();
    EXPECT_EQ(qt::query_rows(db, "SELECT result, error FROM device_runs"),
              (std::vector<Strings>{{"interrupted", "Interrupted by SIGTERM"}}));
}

// Twelve boards named relative to the working folder, as `cd scan && ... *`
// gives them: twelve devices, twelve rows, twelve flashed boards.
TEST_F(RecordTruth, TwelveRelativeNamesAreTwelveDevices) {
    const auto image = add_image(e2e::KIND_AP, 0x0, 0x800);
    const std::string scan = dir_.file("scan");
    qt::fs::create_directories(scan);
    // These paths are relative to `scan`, the folder the station runs in, so "../cfg.ini" is the
    // file cfg() writes one level up.
    Strings args = {"-c", "../cfg.ini", "-b", "AP", "--record", "../record.db", "--log-dir", "../logs"};
    // Called only to write the file; the arguments name it by the relative path.
    cfg();
    for (int i = 0; i < 12; ++i) {
        const std::string name = "usb-Sim_Serial_" + std::to_string(1000 + i) + "-if00-port0";
        device({"--link", scan + "/" + name});
        args.push_back(name);
    }
    const auto r = station(args, scan);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(qt::lines_of(r.out).back(), "12 devices: 12 ok, 0 failed") << r.out;
    // Both counts matter: twelve rows of which two shared a port would give 12 and 11.
    EXPECT_EQ(qt::query_rows(dir_.file("record.db"), "SELECT count(*), count(DISTINCT port) FROM device_runs WHERE result = 'ok'"),
              (std::vector<Strings>{{"12", "12"}}));
    for (const auto &d : devices_) EXPECT_EQ(d->ap_flash(0, 0x800), image);
}

// Names that lead nowhere are each a failed device of their own beside the
// one that works.
TEST_F(RecordTruth, NamesThatLeadNowhereAreEachTheirOwnDevice) {
    add_image(e2e::KIND_AP, 0x0, 0x800);
    auto &sim = device();
    const std::string nowhere = dir_.file("no-such-port"), db = dir_.file("record.db");
    const auto r = station({"-c", cfg(), "-b", "AP", "--record", db, "--log-dir", dir_.file("logs"), "foo", "bar", nowhere,
                            sim.port()},
                           dir_.path().string());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(qt::lines_of(r.out).back(), "4 devices: 1 ok, 3 failed") << r.out;
    // The order is by bytes: '/' comes before 'b' and 'f', so the absolute paths lead. The board's
    // port must also sort before the test folder's path.
    EXPECT_EQ(qt::query_rows(db, "SELECT port, result FROM device_runs ORDER BY port"),
              (std::vector<Strings>{{sim.port(), "ok"}, {nowhere, "failed"}, {"bar", "failed"}, {"foo", "failed"}}));
}

// What the station refuses with status 2 before any board is touched: the
// device records no event at all.
TEST_F(RecordTruth, RefusedBeforeAnyBoardIsTouched) {
    add_image(e2e::KIND_AP, 0x0, 0x800);
    add_image(e2e::KIND_CP, 0x0, 0x800);
    const std::string missing = dir_.file("missing.bin"), fifo = dir_.file("fifo"), recordFifo = dir_.file("record.fifo");
    // Nobody writes to this pipe, so a plain blocking open for reading would hang: the station has
    // to look at the file's type first.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(recordFifo.c_str(), 0600), 0);
    const std::string other = dir_.file("other.db");
    {
        // A sound SQLite file with a table that is not the station's. It is closed before the
        // station runs, so the refusal is about its contents and not a lock.
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open(other.c_str(), &h), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE foo(x)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);
    }
    const struct {
        const char *name;
        // Left empty where the fault is in `args` and the configuration stays good.
        std::pair<std::string, std::string> key;  // set to `value`, if any
        std::string value;
        Strings args;
        std::string error;
    } cases[] = {
        {"missing image in a list", {"cp_system", "cp_syspath"}, missing, {"-B", "ap cp"}, "Image file not found: " + missing},
        {"missing image alone", {"cp_system", "cp_syspath"}, missing, {"-b", "CP"}, "Image file not found: " + missing},
        {"image pipe", {"system", "syspath"}, fifo, {"-b", "AP"}, "Not a regular file: " + fifo},
        {"endless image", {"system", "syspath"}, "/dev/zero", {"-B", "cp ap"}, "Not a regular file: /dev/zero"},
        {"unrelated database", {}, "", {"-b", "AP", "--record", other}, "is another database (it holds the tables foo)"},
        {"record pipe", {}, "", {"-b", "AP", "--record", recordFifo}, "Record file is not a regular file: " + recordFifo},
        {"record device", {}, "", {"-b", "AP", "--record", "/dev/null"}, "Record file is not a regular file: /dev/null"},
    };
    // One board serves all the cases, so the single check for events after the loop covers every
    // refusal.
    auto &sim = device();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Put back at the end of each pass, so one case's bad path does not reach the next. The
        // checks in between are EXPECTs, which do not leave the loop when they fail.
        e2e::IniFile saved = ini_;
        if (!c.key.first.empty()) ini_.set(c.key.first, c.key.second, c.value);
        Strings args = {"-c", cfg(), "--log-dir", dir_.file("logs")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(sim.port());
        const auto r = station(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        ini_ = saved;
    }
    EXPECT_TRUE(sim.events().empty()) << e2e::events_text(sim);
    // SQLite keeps its rollback journal beside the database under this name; one here would mean
    // it had begun a write on the pipe.
    EXPECT_FALSE(qt::fs::exists(recordFifo + "-journal"));
    // Still only foo: the station added no tables of its own before it refused.
    EXPECT_EQ(qt::query_rows(other, "SELECT name FROM sqlite_schema"), std::vector<Strings>{{"foo"}});
}

// --record /dev/zero leaves no journal in /dev.
TEST_F(RecordTruth, ADeviceAsRecordLeavesNoJournal) {
    // A file left by something else would fail the last check whatever this run did.
    if (qt::fs::exists("/dev/zero-journal")) GTEST_SKIP() << "/dev/zero-journal is there already";
    add_image(e2e::KIND_AP, 0x0, 0x800);
    // COM1 only fills the place of a device; the record is refused with status 2 before the name
    // matters.
    const auto r = station({"-c", cfg(), "-b", "AP", "--record", "/dev/zero", "--log-dir", dir_.file("logs"), "COM1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Record file is not a regular file: /dev/zero"), std::string::npos) << r.err;
    EXPECT_FALSE(qt::fs::exists("/dev/zero-journal"));
}

}  // namespace
