// What low latency is worth: the same `Quillo -b AP` burn through quillo-sim
// pacing both directions at line rate (DL boot 115200, agent 921600), once
// with every answer held 16 ms (a USB-serial adapter's default latency timer)
// and once with 1 ms (the adapter in low-latency mode). Prints both wall
// times and their ratio.
//
//   cmake --build build --target latency_bench && build/bench/latency/latency_bench [image_bytes]
//
// A pseudo-terminal has no latency timer, so the delay is the simulator's
// --turnaround-us; what the driver setting does on real hardware is outside
// what this can show.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr uint32_t DL_BAUD = 115200;
constexpr uint32_t AG_BAUD = 921600;
constexpr uint32_t GRANT = 4096;
constexpr uint32_t AGENT_SIZE = 3000;
constexpr uint32_t ADAPTER_US = 16000;
constexpr uint32_t LOW_LATENCY_US = 1000;

struct Burn {
    bool ok = false;
    double seconds = 0;
};

Burn burn(const qt::TempDir &dir, const std::string &cfg, const std::vector<uint8_t> &image, uint32_t turnaround_us) {
    const std::string folder = dir.file("sim-" + std::to_string(turnaround_us));
    qt::fs::create_directories(folder);
    qt::SimDevice sim(folder, {"--line-rate", "--grant", std::to_string(GRANT), "--turnaround-us",
                               std::to_string(turnaround_us)});
    const auto start = std::chrono::steady_clock::now();
    const auto run = qt::run_quillo({"-p", sim.port(), "-c", cfg, "-b", "AP"}, "", std::chrono::seconds(900));
    Burn b;
    b.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    b.ok = run.status == 0 && sim.ap_flash(0, static_cast<uint32_t>(image.size())) == image;
    if (!b.ok) std::fprintf(stderr, "burn with %u us turnaround failed:\n%s\n%s\n", turnaround_us, run.out.c_str(), run.err.c_str());
    return b;
}

}  // namespace

int main(int argc, char **argv) {
    const uint32_t imageSize = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 1u << 20;
    qt::TempDir dir;
    const std::string agent = dir.file("agent.bin");
    const std::string imagePath = dir.file("ap.bin");
    const std::string cfg = dir.file("cfg.ini");
    qt::write_bytes(agent, qt::pattern_bytes(AGENT_SIZE, 21));
    const auto image = qt::pattern_bytes(imageSize, 22);
    qt::write_bytes(imagePath, image);
    qt::write_file(cfg, "[config]\ndlbaud = " + std::to_string(DL_BAUD) + "\nagbaud = " + std::to_string(AG_BAUD) +
                            "\n[agentboot]\nagpath = " + agent + "\n[system]\nsyspath = " + imagePath +
                            "\nburnaddr = 0x0\n");

    const Burn slow = burn(dir, cfg, image, ADAPTER_US);
    const Burn fast = burn(dir, cfg, image, LOW_LATENCY_US);
    std::printf("burn of %u bytes at %u baud, grant %u, at line rate\n", imageSize, AG_BAUD, GRANT);
    std::printf("answers held %5.1f ms   %s  %.3f s\n", ADAPTER_US / 1000.0, slow.ok ? "ok    " : "FAILED", slow.seconds);
    std::printf("answers held %5.1f ms   %s  %.3f s\n", LOW_LATENCY_US / 1000.0, fast.ok ? "ok    " : "FAILED", fast.seconds);
    std::printf("ratio 16 ms / 1 ms     %.3f  (low latency burns %.0f %% faster)\n", slow.seconds / fast.seconds,
                (slow.seconds / fast.seconds - 1.0) * 100.0);
    return slow.ok && fast.ok ? 0 : 1;
}
