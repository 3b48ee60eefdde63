// The library's events end to end: its C host and its Python module against
// quillo-sim, with the event callback set (each event printed by the host as
// "event K JSON", K the call on the callback's thread) and QUILLO_EVENTS set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "events_support.h"

namespace {

using e2e::shown;
using Strings = std::vector<std::string>;

enum class Host { C, Python };

std::string host_name(const testing::TestParamInfo<Host> &info) { return info.param == Host::C ? "C" : "Python"; }

class LibraryEvents : public e2e::DeviceTest, public testing::WithParamInterface<Host> {
protected:
    // The calls in one host process; `events` empty: QUILLO_EVENTS unset.
    qt::RunResult run_host(const std::vector<Strings> &calls, const Strings &options, const std::string &events) {
        Strings env;
        if (!events.empty()) env.push_back("QUILLO_EVENTS=" + events);
        if (GetParam() == Host::C) {
            env.push_back(HOST_BIN);
        } else {
            env.push_back(std::string("PYTHONPATH=") + PYTHON_MODULE_DIR);
            if (std::string(PYTHON_PRELOAD).size() > 0) {
                // The sanitized library needs its runtime loaded first; Python's own allocations are not ours.
                env.push_back(std::string("LD_PRELOAD=") + PYTHON_PRELOAD);
                env.push_back("ASAN_OPTIONS=detect_leaks=0");
            }
            env.push_back(PYTHON_EXECUTABLE);
            env.push_back(HOST_PY);
        }
        env.push_back(TESSALINE_LIB);
        env.insert(env.end(), options.begin(), options.end());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (i > 0) env.push_back("--");
            env.insert(env.end(), calls[i].begin(), calls[i].end());
        }
        return qt::run_program("/usr/bin/env", env);
    }

    // The runs of the callback's events, as check_events.py prints them.
    qt::RunResult callback_runs(const qt::RunResult &r, const Strings &flags = {}) {
        const std::string file = dir_.file("callback" + std::to_string(++files_) + ".txt");
        qt::write_file(file, r.err);
        Strings all = {"--prefixed"};
        all.insert(all.end(), flags.begin(), flags.end());
        return ev::check(file, all);
    }
    int files_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Hosts, LibraryEvents, testing::Values(Host::C, Host::Python), host_name);

// A burn list and a refused call: the callback and the file see the same
// runs, and the log is the one without events.
TEST_P(LibraryEvents, TheCallbackAndTheFileSeeEachCallsRun) {
    add_image(e2e::KIND_BL, 0x0, 5000);
    add_image(e2e::KIND_AP, 0x20000, 0x14000);
    start_sim();
    const std::vector<Strings> calls = {{"download_list_api", sim_->port(), cfg(), "0", "1", "1", "1", "0", "0"},
                                        {"download_api", "NULL", cfg(), "AP", "0", "0"}};
    const std::string file = dir_.file("events.ndjson");
    const auto r = run_host(calls, {"--events"}, file);
    ASSERT_NE(r.err.find("result download_list_api 0\n"), std::string::npos) << shown(r);
    const std::string burnList =
        "start Tessaline burnlist\nstage boot_rom_sync\nstage agent_download\nprogress agent_download 3000/3000\n"
        "stage burn BL\nprogress burn BL 5000/5000\nstage burn AP\nprogress burn AP 81920/81920\nstage reset\n"
        "result ok\n";
    const std::string refused = "start Tessaline burn\nresult failed usage -\n";
    const auto byCallback = callback_runs(r);
    ASSERT_EQ(byCallback.status, 0) << byCallback.err << shown(r);
    EXPECT_EQ(byCallback.out, "run 0\n" + burnList + "run 1\n" + refused);
    const auto byFile = ev::check(file);
    ASSERT_EQ(byFile.status, 0) << byFile.err;
    EXPECT_EQ(byFile.out, "run\n" + burnList + "run\n" + refused);
    const auto start = ev::lines_of_kind(file, "start");
    ASSERT_EQ(start.size(), 2u);
    EXPECT_NE(start[0].find("\"request\":{\"call\":\"download_list_api\",\"port\":\"" + sim_->port() +
                            "\",\"cfgFile\":\"" + cfg() +
                            "\",\"skip\":0,\"reset\":1,\"bl\":1,\"ap\":1,\"cp\":0,\"ff\":0}"),
              std::string::npos)
        << start[0];
    const auto result = ev::lines_of_kind(file, "result");
    ASSERT_EQ(result.size(), 2u);
    EXPECT_NE(result[1].find("\"message\":\"download_api: port name is a null pointer\""), std::string::npos)
        << result[1];

    const auto plain = run_host(calls, {}, "");
    EXPECT_EQ(ev::without_stamps(r.out), ev::without_stamps(plain.out));
}

// Two threads on two devices: each call's events come on its own thread and
// form a run of their own, in the callback and in the shared file alike.
TEST_P(LibraryEvents, TwoThreadsOnTwoDevicesGiveTwoWholeStreams) {
    std::vector<std::unique_ptr<qt::SimDevice>> sims;
    std::vector<Strings> calls;
    for (int i = 0; i < 2; ++i) {
        const std::string folder = dir_.file("dev" + std::to_string(i));
        qt::fs::create_directories(folder);
        sims.push_back(std::make_unique<qt::SimDevice>(folder));
        const std::string image = folder + "/ap.bin";
        qt::write_bytes(image, qt::pattern_bytes(70000 + 1000 * static_cast<std::size_t>(i), 0x5EED0u));
        ini_.set("system", "syspath", image).set("system", "burnaddr", "0x0");
        const std::string config = folder + "/cfg.ini";
        ini_.write(config);
        calls.push_back({"download_api", sims.back()->port(), config, "AP", "0", "0"});
    }
    const std::string file = dir_.file("events.ndjson");
    const auto r = run_host(calls, {"--threads", "--events"}, file);
    ASSERT_NE(r.err.find("result download_api 0\nresult download_api 0\n"), std::string::npos) << shown(r);
    const auto run_of = [&](const std::string &head, std::size_t size) {
        return head + "\nstart Tessaline burn\nstage boot_rom_sync\nstage agent_download\n"
                      "progress agent_download 3000/3000\nstage burn AP\nprogress burn AP " +
               std::to_string(size) + "/" + std::to_string(size) + "\nresult ok\n";
    };
    const auto byCallback = callback_runs(r, {"--ports"});
    ASSERT_EQ(byCallback.status, 0) << byCallback.err << shown(r);
    // The runs come in the order of their first events, whichever thread began first.
    const std::string one = run_of("run 0 " + sims[0]->port(), 70000), two = run_of("run 1 " + sims[1]->port(), 71000);
    EXPECT_TRUE(byCallback.out == one + two || byCallback.out == two + one) << byCallback.out;
    const auto byFile = ev::check(file, {"--ports"});
    ASSERT_EQ(byFile.status, 0) << byFile.err;
    const std::string first = run_of("run " + sims[0]->port(), 70000);
    const std::string second = run_of("run " + sims[1]->port(), 71000);
    EXPECT_TRUE(byFile.out == first + second || byFile.out == second + first) << byFile.out;
}

}  // namespace
