// The event stream end to end: Quillo against quillo-sim with QUILLO_EVENTS
// set, every stream read back by check_events.py, which validates each event
// against doc/events.schema.json and prints the runs for comparison.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "test_digest.h"
#include "events_support.h"
#include "stopped_run.h"
#include "version.h"

namespace {

using e2e::shown;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

class Events : public e2e::DeviceTest {
protected:
    // Quillo with QUILLO_EVENTS=`events` against the running device.
    qt::RunResult quillo_events(const Strings &action, const std::string &events, const std::string &port = "") {
        Strings args = {"QUILLO_EVENTS=" + events, QUILLO_BIN, "-p", port.empty() ? sim_->port() : port,
                        "-c", cfg()};
        args.insert(args.end(), action.begin(), action.end());
        return qt::run_program("/usr/bin/env", args);
    }
    std::string events_file() { return dir_.file("events" + std::to_string(++files_) + ".ndjson"); }
    int files_ = 0;
};

TEST_F(Events, AGoodBurnListGivesEveryStageAndTheImagesWholeSizes) {
    const auto bl = add_image(e2e::KIND_BL, 0x0, 5000);
    const auto ap = add_image(e2e::KIND_AP, 0x20000, 0x14000);
    start_sim();
    const std::string file = events_file();
    const auto r = quillo_events({"-B", "BL AP", "-r"}, file);
    ASSERT_EQ(r.status, 0) << shown(r);
    const auto runs = ev::check(file);
    ASSERT_EQ(runs.status, 0) << runs.err;
    EXPECT_EQ(runs.out,
              "run\nstart Quillo burnlist\nstage boot_rom_sync\nstage agent_download\n"
              "progress agent_download 3000/3000\nstage burn BL\nprogress burn BL 5000/5000\nstage burn AP\n"
              "progress burn AP 81920/81920\nstage reset\nresult ok\n");
    const auto start = ev::lines_of_kind(file, "start");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_NE(start[0].find("\"request\":{\"port\":\"" + sim_->port() + "\",\"cfgfile\":\"" + cfg() +
                            "\",\"burnlist\":\"BL AP\",\"reset\":true,\"skip\":false}"),
              std::string::npos)
        << start[0];
    EXPECT_NE(start[0].find("\"version\":\"" QUILLO_VERSION_TEXT "\""), std::string::npos) << start[0];
    // The images the burn will use, as its check read them.
    const auto image = [&](const char *type, const std::vector<uint8_t> &bytes) {
        return std::string("{\"type\":\"") + type + "\",\"path\":\"" + dir_.file(std::string(type) + ".bin") +
               "\",\"size\":" + std::to_string(bytes.size()) + ",\"sha256\":\"" + qt::hex_sha256(bytes) + "\"}";
    };
    EXPECT_NE(start[0].find("\"images\":[" + image("BL", bl) + "," + image("AP", ap) + "]"), std::string::npos)
        << start[0];
}

TEST_F(Events, EraseAndReadCountTheirRanges) {
    start_sim();
    const std::string erase = events_file();
    const auto e = quillo_events({"-e", "0 20000"}, erase);
    ASSERT_EQ(e.status, 0) << shown(e);
    const auto erased = ev::check(erase);
    ASSERT_EQ(erased.status, 0) << erased.err;
    EXPECT_EQ(erased.out,
              "run\nstart Quillo erase\nstage boot_rom_sync\nstage agent_download\n"
              "progress agent_download 3000/3000\nstage erase\nprogress erase 131072/131072\nresult ok\n");

    const std::string read = events_file();
    const auto r = quillo_events({"-s", "-R", "0 1f0 " + dir_.file("dump.bin")}, read);
    ASSERT_EQ(r.status, 0) << shown(r);
    const auto got = ev::check(read);
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "run\nstart Quillo readmem\nstage read\nprogress read 496/496\nresult ok\n");
}

// How a run fails, one case per class that the device or the files decide
// outside the fault matrix: the request, the port, the configuration.
struct FailureCase {
    const char *name;
    Strings simArgs;
    Strings action;
    const char *expected;  // the result line
    bool missingImage = false;
    bool missingConfig = false;
    bool portHeld = false;
    bool noSuchPort = false;
};

TEST_F(Events, EveryFailureEndsInOneResultWithItsClass) {
    const std::string outside = dir_.file("no/such/folder/out.bin");
    const std::vector<FailureCase> cases = {
        {"no action", {}, {}, "result failed usage -"},
        {"bad type", {}, {"-b", "ZZ"}, "result failed usage -"},
        {"bad range", {}, {"-e", "0 200000000"}, "result failed usage -"},
        {"no configuration", {}, {"-b", "AP"}, "result failed config -", false, true},
        {"image is a folder", {}, {"-b", "AP"}, "result failed image_file -", true},
        {"no such port", {}, {"-b", "AP"}, "result failed port_open -", false, false, false, true},
        {"port held", {}, {"-b", "AP"}, "result failed port_busy -", false, false, true},
        {"silent boot ROM", {"--silent"}, {"-b", "AP"}, "result failed no_boot_rom boot_rom_sync"},
        {"burn status", {"--burn-status", "1"}, {"-b", "AP"}, "result failed verify burn"},
        {"burn refused", {"--refuse", "burn-one:1:10"}, {"-b", "AP"}, "result failed refused burn"},
        {"read output", {}, {"-R", "0 10 " + outside}, "result failed output_file read"},
        {"split without a package", {}, {"-S"}, "result failed image_file split"},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        ini_ = e2e::IniFile();
        SetUp();
        ini_.set("control", "uart_timeout", "5");
        if (!c.missingImage) add_image(e2e::KIND_AP, 0x0, 5000);
        else ini_.set("system", "syspath", dir_.path().string()).set("system", "burnaddr", "0");
        start_sim(c.simArgs);
        rb::Fd held;
        if (c.portHeld) {
            held.reset(open(sim_->port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
            ASSERT_EQ(flock(held.get(), LOCK_EX | LOCK_NB), 0);
        }
        const std::string file = events_file();
        Strings args = c.action;
        if (c.missingConfig) {
            args = {"QUILLO_EVENTS=" + file, QUILLO_BIN, "-p", sim_->port(), "-c", dir_.file("missing.ini")};
            args.insert(args.end(), c.action.begin(), c.action.end());
        }
        const auto r = c.missingConfig ? qt::run_program("/usr/bin/env", args)
                                       : quillo_events(c.action, file, c.noSuchPort ? "/dev/no-such-tty" : "");
        EXPECT_EQ(r.status, 255) << shown(r);
        const auto runs = ev::check(file);
        ASSERT_EQ(runs.status, 0) << runs.err;
        const Strings lines = qt::lines_of(runs.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.expected) << runs.out;
        EXPECT_EQ(ev::lines_of_kind(file, "result").size(), 1u);
        // The message is the first ERROR line's (a request that names no action has none).
        const auto errors = qt::log_messages(r.out, "ERROR");
        const std::string message = errors.empty() ? "null" : ev::json_text(errors[0]);
        EXPECT_NE(ev::lines_of_kind(file, "result")[0].find("\"message\":" + message), std::string::npos)
            << ev::lines_of_kind(file, "result")[0] << shown(r);
    }
}

// The log with QUILLO_EVENTS set is the log without, byte for byte but the
// time stamps: a good burn list, a refused one, and an events file that
// cannot be written (its one ERROR line aside; the burn goes on).
TEST_F(Events, TheLogIsTheSameWithAndWithoutEvents) {
    add_image(e2e::KIND_BL, 0x0, 5000);
    add_image(e2e::KIND_AP, 0x20000, 0x14000);
    start_sim();
    for (const Strings &action : {Strings{"-B", "BL AP", "-r"}, Strings{"-b", "XX"}}) {
        const auto plain = quillo(action);
        const auto with = quillo_events(action, events_file());
        EXPECT_EQ(with.status, plain.status);
        EXPECT_EQ(ev::without_stamps(with.out), ev::without_stamps(plain.out));
        EXPECT_EQ(with.err, plain.err);
    }
    const std::string unwritable = dir_.file("no/such/folder/events.ndjson");
    const auto plain = quillo({"-b", "AP", "-r"});
    const auto with = quillo_events({"-b", "AP", "-r"}, unwritable);
    EXPECT_EQ(with.status, 0) << shown(with);
    EXPECT_EQ(qt::log_messages(with.out, "ERROR"), Strings{"Events file could not be written, path = " + unwritable});
    std::string expected = ev::without_stamps(plain.out);
    const auto lines = qt::lines_of(ev::without_stamps(with.out));
    std::string withoutThatLine;
    for (const auto &l : lines)
        if (l.find("Events file could not be written") == std::string::npos) withoutThatLine += l + "\n";
    EXPECT_EQ(withoutThatLine, expected);
}

TEST_F(Events, AnInterruptedRunSaysSoInItsResult) {
    add_image(e2e::KIND_AP, 0x0, 5000);
    start_sim({"--silent"});
    const std::string file = events_file();
    const std::string out = dir_.file("out.log");
    rb::Child run("/usr/bin/env", {"QUILLO_EVENTS=" + file, QUILLO_BIN, "-p", sim_->port(), "-c", cfg(), "-b", "AP"},
                  out, dir_.file("err.log"));
    ASSERT_TRUE(stopped::wait_for_message(out, "Dl boot handshake")) << qt::read_text(out);
    kill(run.pid(), SIGINT);
    EXPECT_EQ(run.wait(), 255);
    const auto runs = ev::check(file);
    ASSERT_EQ(runs.status, 0) << runs.err;
    EXPECT_EQ(qt::lines_of(runs.out).back(), "result interrupted interrupted boot_rom_sync") << runs.out;
    // The sync gave up first, at once; the interruption's own line follows.
    const auto result = ev::lines_of_kind(file, "result");
    EXPECT_NE(result[0].find("\"message\":\"DL boot sync fail\""), std::string::npos) << result[0];
}

// A run killed in the middle of its burn leaves only whole lines.
TEST_F(Events, AKilledRunLeavesOnlyWholeLines) {
    add_image(e2e::KIND_AP, 0x0, 0x60000);
    start_sim();
    const std::string file = events_file();
    const std::string out = dir_.file("out.log");
    rb::Child run("/usr/bin/env", {"QUILLO_EVENTS=" + file, QUILLO_BIN, "-p", sim_->port(), "-c", cfg(), "-b", "AP"},
                  out, dir_.file("err.log"));
    ASSERT_TRUE(stopped::wait_for_message(out, "Current progress: 33%")) << qt::read_text(out);
    kill(run.pid(), SIGKILL);
    run.wait();
    const auto runs = ev::check(file, {"--unfinished"});
    ASSERT_EQ(runs.status, 0) << runs.err;
    EXPECT_EQ(ev::lines_of_kind(file, "result").size(), 0u) << runs.out;
    EXPECT_NE(runs.out.find("stage burn AP\n"), std::string::npos) << runs.out;
}

}  // namespace
