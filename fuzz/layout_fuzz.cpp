// Fuzz target: the JSON flash layout walk of the erase list on a layout file
// of the input's bytes (the first byte picks the areas: ALL, NVM, CAL). The
// erases go to the fake port's device, which answers every frame right but
// refuses erase pieces after the first few (a whole-flash range must not
// make a run long). Besides the sanitizers: the result is 0 or -1, and only
// the port that was asked for is opened.
#include <string>

#include "action.h"
#include "fake_port.h"
#include "fuzz_support.h"

namespace {

constexpr const char *kPort = "/dev/fuzz-port";

void expect(bool ok, const char *what) {
    if (!ok) fz::finding("%s", what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fz::quiet_log();
    const std::string agent(64, '\x5A');
    fz::write_file(fz::work_file("ag.bin"), agent);
    fz::write_file(fz::work_file("cfg.ini"), "[agentboot]\nagpath = " + fz::work_file("ag.bin") + "\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const std::string layout = fz::work_file("layout.json");
    fz::write_file(layout, data + 1, size - 1);
    const uint8_t all = data[0] & 1, nvm = (data[0] >> 1) & 1, cal = (data[0] >> 2) & 1;
    fz::device_reset(fz::DeviceMode::Perfect);
    const int32_t rc =
        erase_list(fz::quillo_ctx(), kPort, fz::work_file("cfg.ini").c_str(), layout.c_str(), all, nvm, cal);
    expect(rc == 0 || rc == -1, "erase list result is neither 0 nor -1");
    for (const std::string &port : fz::device_truth().openedPorts) expect(port == kPort, "erase list opened another port");
    fz::device_reset(fz::DeviceMode::Absent);
    return 0;
}
