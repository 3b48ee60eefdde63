// Fixture of the end-to-end tests of the Windows build: Quillo.exe and the
// Tessaline.dll hosts run under Wine against quillo-sim, whose pseudo-terminal
// becomes a COM port of the private Wine prefix through a dosdevices link.
// scripts/test-windows.sh cross-builds and sets QUILLO_WINE_TESTS=1; without
// it the tests are skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace wine {

inline const std::string WINDOWS_DIR = QUILLO_WINDOWS_DIR;
inline const std::string PREFIX = WINDOWS_DIR + "/wine";
inline const std::string QUILLO_EXE = WINDOWS_DIR + "/Quillo.exe";
inline const std::string DLL = WINDOWS_DIR + "/Tessaline.dll";
inline const std::string HOST_EXE = WINDOWS_DIR + "/tess_host.exe";
inline const std::string LINK_HOST_EXE = WINDOWS_DIR + "/tess_link_host.exe";

inline bool enabled() {
    const char *v = std::getenv("QUILLO_WINE_TESTS");
    return v != nullptr && std::string(v) == "1";
}

inline void drop_carriage_returns(std::string &text) { std::erase(text, '\r'); }

// A Windows program under Wine, in the private prefix; its CR LF line ends
// read as LF.
inline qt::RunResult run_exe(const std::string &exe, const std::vector<std::string> &args,
                             std::chrono::seconds timeout = std::chrono::seconds(180)) {
    setenv("WINEPREFIX", PREFIX.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    std::vector<std::string> all = {exe};
    all.insert(all.end(), args.begin(), args.end());
    qt::RunResult r = qt::run_program("/usr/bin/wine", all, "", timeout);
    drop_carriage_returns(r.out);
    drop_carriage_returns(r.err);
    return r;
}

// The results a host printed ("result EXPORT RC"), one per call, in call order.
inline std::vector<int> results_of(const qt::RunResult &r) {
    std::vector<int> rcs;
    for (const auto &line : qt::lines_of(r.err))
        if (line.rfind("result ", 0) == 0) rcs.push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
    return rcs;
}

class WineTest : public e2e::DeviceTest {
protected:
    void SetUp() override {
        if (!enabled()) GTEST_SKIP() << "the Windows build runs under Wine through scripts/test-windows.sh";
        ASSERT_TRUE(qt::fs::exists(QUILLO_EXE)) << QUILLO_EXE;
        ASSERT_TRUE(qt::fs::exists(PREFIX + "/dosdevices")) << "no Wine prefix at " << PREFIX;
        e2e::DeviceTest::SetUp();
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto &link : links_) qt::fs::remove(link, ec);
    }

    // The running device as COMn: Wine opens COMn through dosdevices/comn.
    // Every test takes numbers of its own, so tests can run side by side.
    std::string attach(int n) {
        const std::string link = PREFIX + "/dosdevices/com" + std::to_string(n);
        std::error_code ec;
        qt::fs::remove(link, ec);
        qt::fs::create_symlink(sim_->port(), link);
        links_.push_back(link);
        return "COM" + std::to_string(n);
    }

    qt::RunResult quillo_exe(const std::string &com, const std::vector<std::string> &action) {
        std::vector<std::string> args = {"-p", com, "-c", cfg()};
        args.insert(args.end(), action.begin(), action.end());
        return run_exe(QUILLO_EXE, args);
    }

    // Calls (each an export and its arguments) in one host process.
    qt::RunResult host(const std::vector<std::vector<std::string>> &calls, bool threads = false) {
        std::vector<std::string> args = {DLL};
        if (threads) args.push_back("--threads");
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (i > 0) args.push_back("--");
            args.insert(args.end(), calls[i].begin(), calls[i].end());
        }
        return run_exe(HOST_EXE, args);
    }

    // The device saw every byte at the rate it expected.
    void expect_rates_kept() const { EXPECT_TRUE(sim_->events("wrong_baud").empty()) << e2e::events_text(*sim_); }

private:
    std::vector<std::string> links_;
};

}  // namespace wine
