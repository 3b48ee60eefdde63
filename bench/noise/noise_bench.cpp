// Noisy-line benchmark: `Quillo -b AP` of a 256 KiB image through
// quillo-sim --noise-ber at 1e-6, 1e-5, 3e-5 and 1e-4, the noise at the
// agent's rate (921600) only and at every rate, with no agbaud_fallback and
// with `agbaud_fallback = 115200`. Each run is a fresh device with its own
// seed; every success is checked against the flash. Prints per cell the
// success rate, the median and the worst wall time.
//
//   cmake --build build --target noise_bench && build/bench/noise/noise_bench [runs per cell]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t IMAGE = 256 * 1024;

struct Cell {
    const char *ber;
    bool agentRateOnly;
    bool fallback;
};

std::string config(const qt::TempDir &dir, bool fallback) {
    const std::string path = dir.file(fallback ? "fallback.ini" : "plain.ini");
    qt::write_file(path, "[config]\ndlbaud = 115200\nagbaud = 921600\n" +
                             std::string(fallback ? "agbaud_fallback = 115200\n" : "") +
                             "[control]\nuart_timeout = 20\n[agentboot]\nagpath = " + dir.file("agent.bin") +
                             "\n[system]\nsyspath = " + dir.file("ap.bin") + "\nburnaddr = 0x0\n");
    return path;
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    if (runs < 1) {
        std::fprintf(stderr, "usage: noise_bench [runs per cell]\n");
        return 2;
    }
    qt::TempDir dir;
    qt::write_bytes(dir.file("agent.bin"), qt::pattern_bytes(3000, 21));
    const auto image = qt::pattern_bytes(IMAGE, 22);
    qt::write_bytes(dir.file("ap.bin"), image);
    const std::string plain = config(dir, false), stepping = config(dir, true);

    std::vector<Cell> cells;
    for (const char *ber : {"1e-6", "1e-5", "3e-5", "1e-4"})
        for (const bool agentOnly : {true, false})
            for (const bool fallback : {false, true}) cells.push_back({ber, agentOnly, fallback});

    std::printf("burn of %u bytes, %d runs per cell\n", IMAGE, runs);
    std::printf("%-6s %-13s %-9s %8s %9s %9s\n", "BER", "noise", "fallback", "success", "median", "worst");
    int id = 0, falseSuccesses = 0;
    for (const Cell &c : cells) {
        int ok = 0;
        std::vector<double> walls;
        for (int seed = 1; seed <= runs; ++seed) {
            const std::string simDir = dir.file("sim" + std::to_string(++id));
            qt::fs::create_directory(simDir);
            qt::SimDevice sim(simDir, {"--noise-ber", std::string(c.ber) + (c.agentRateOnly ? "@921600" : ""),
                                       "--seed", std::to_string(seed)});
            const auto t0 = Clock::now();
            const auto r = qt::run_quillo({"-p", sim.port(), "-c", c.fallback ? stepping : plain, "-b", "AP"}, "",
                                          std::chrono::seconds(600));
            walls.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            if (r.status != 0) continue;
            if (sim.ap_flash(0, IMAGE) == image)
                ++ok;
            else
                ++falseSuccesses;  // never expected: a success the flash does not bear out
            qt::fs::remove_all(simDir);
        }
        std::sort(walls.begin(), walls.end());
        std::printf("%-6s %-13s %-9s %7.1f%% %8.2fs %8.2fs\n", c.ber, c.agentRateOnly ? "921600 only" : "every rate",
                    c.fallback ? "115200" : "none", 100.0 * ok / runs, walls[walls.size() / 2], walls.back());
        std::fflush(stdout);
    }
    std::printf("false successes: %d\n", falseSuccesses);
    return falseSuccesses == 0 ? 0 : 1;
}
