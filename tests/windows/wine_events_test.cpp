// The event stream of the Windows build under Wine: Quillo.exe with
// QUILLO_EVENTS (the Win32 append file), Tessaline.dll's callback through the
// host that looks the exports up by name, and the seventh export.
#include <gtest/gtest.h>

#include <cstdlib>

#include "events_support.h"
#include "wine_fixture.h"

namespace {

using e2e::shown;
using Strings = std::vector<std::string>;

class WineEvents : public wine::WineTest {};

// What ev::check prints for one successful burn of a 70000-byte AP image followed by a reset,
// without the leading run line. Both tests share it, so a changed image size or a missing reset
// option in either of them breaks the comparison.
const std::string BURN_WITH_RESET =
    "start Quillo burn\nstage boot_rom_sync\nstage agent_download\nprogress agent_download 3000/3000\n"
    "stage burn AP\nprogress burn AP 70000/70000\nstage reset\nresult ok\n";

TEST_F(WineEvents, QuilloAppendsItsRunToTheEventsFile) {
    start_sim();
    add_image(e2e::KIND_AP, 0x100000, 70000);
    const std::string com = attach(41);
    const std::string file = dir_.file("events.ndjson");
    qt::write_file(file, "");  // appended to, never truncated
    // The child process inherits the variable, so it is set just before the two runs and removed
    // before the first assertion. A failed ASSERT returns from the test at once and would
    // otherwise leave it set for later tests in this process.
    setenv("QUILLO_EVENTS", file.c_str(), 1);
    const auto burn = quillo_exe(com, {"-b", "AP", "-r"});
    const auto refused = quillo_exe("COM40", {"-b", "AP"});  // no such port
    unsetenv("QUILLO_EVENTS");
    ASSERT_EQ(burn.status, 0) << shown(burn);
    EXPECT_EQ(refused.status, 255) << shown(refused);
    const auto runs = ev::check(file, {"--ports"});
    ASSERT_EQ(runs.status, 0) << runs.err;
    // Both runs must be present and in order, which shows that the second process added to the
    // file. The refused run has no stage line, because it ends at opening the port.
    EXPECT_EQ(runs.out, "run COM41\n" + BURN_WITH_RESET + "run COM40\nstart Quillo burn\nresult failed port_open -\n");
}

TEST_F(WineEvents, TheCallbackRunsOnTheCallingThread) {
    start_sim();
    add_image(e2e::KIND_AP, 0x100000, 70000);
    const std::string com = attach(42);
    // One host process makes both calls, separated by the bare "--". The second names a config
    // file that does not exist, so it fails at the config step and yields -1 after the first
    // call's 0.
    const auto r = wine::run_exe(wine::HOST_EXE, {wine::DLL, "--events", "download_api", com, cfg(), "AP", "0", "1",
                                                  "--", "download_api", com, dir_.file("missing.ini"), "AP", "0", "0"});
    EXPECT_EQ(wine::results_of(r), (std::vector<int>{0, -1})) << shown(r);
    // ev::check reads a file, so the captured stderr is saved first. The same stream also carries
    // the result lines that results_of picks out.
    const std::string err = dir_.file("host.err");
    qt::write_file(err, r.err);
    const auto runs = ev::check(err, {"--prefixed"});
    ASSERT_EQ(runs.status, 0) << runs.err << shown(r);
    std::string burn = BURN_WITH_RESET;
    // Only the first occurrence is replaced, the one in the start line; 6 is the length of
    // "Quillo".
    burn.replace(burn.find("Quillo"), 6, "Tessaline");
    EXPECT_EQ(runs.out, "run 0\n" + burn + "run 1\nstart Tessaline burn\nresult failed config -\n");
}

}  // namespace
