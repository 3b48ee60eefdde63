// Wire-trace benchmark: `Quillo -b AP` of a 1 MiB image against quillo-sim
// pacing both directions at line rate (boot ROM and agent at 921600 baud),
// run after run without and with QUILLO_TRACE, alternating so that drift in
// the machine falls on both alike. Prints every run's wall time, the mean of
// each kind, the overhead of tracing in percent (target below 2 %), the size
// of the trace file and how long quillo-trace takes to read it back.
//
//   cmake --build build --target trace_bench && build/bench/trace/trace_bench [runs] [image_bytes]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr uint32_t BAUD = 921600;
constexpr uint32_t AGENT_SIZE = 3000;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double mean(const std::vector<double> &v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// One burn on a fresh device; its wall time, or a negative value when it failed.
double burn(const qt::TempDir &dir, int run, const std::string &cfg, const std::vector<uint8_t> &image,
            const std::string &trace) {
    const std::string simDir = dir.file("sim" + std::to_string(run));
    qt::fs::create_directory(simDir);
    qt::SimDevice sim(simDir, {"--line-rate", "--dl-baud", std::to_string(BAUD)});
    if (!trace.empty()) setenv("QUILLO_TRACE", trace.c_str(), 1);
    const auto t0 = Clock::now();
    const auto r = qt::run_quillo({"-p", sim.port(), "-c", cfg, "-b", "AP"}, "", std::chrono::seconds(600));
    const double wall = seconds_since(t0);
    unsetenv("QUILLO_TRACE");
    if (r.status != 0 || sim.ap_flash(0, static_cast<uint32_t>(image.size())) != image) {
        std::fprintf(stderr, "burn %d failed (status %d)\n%s\n", run, r.status,
                     r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0).c_str());
        return -1;
    }
    return wall;
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const uint32_t imageSize = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)) : 1u << 20;
    if (runs < 1 || imageSize == 0) {
        std::fprintf(stderr, "usage: trace_bench [runs] [image_bytes]\n");
        return 2;
    }
    qt::TempDir dir;
    const std::string agent = dir.file("agent.bin");
    const std::string imagePath = dir.file("ap.bin");
    const std::string cfg = dir.file("cfg.ini");
    const std::string trace = dir.file("wire.pcapng");
    qt::write_bytes(agent, qt::pattern_bytes(AGENT_SIZE, 11));
    const auto image = qt::pattern_bytes(imageSize, 12);
    qt::write_bytes(imagePath, image);
    qt::write_file(cfg, "[config]\ndlbaud = " + std::to_string(BAUD) + "\nagbaud = " + std::to_string(BAUD) +
                            "\n[agentboot]\nagpath = " + agent + "\n[system]\nsyspath = " + imagePath +
                            "\nburnaddr = 0x0\n");

    std::printf("burn of %u bytes at %u baud, line rate, %d runs each\n", imageSize, BAUD, runs);
    std::printf("%-4s %-12s %s\n", "run", "trace", "wall");
    std::vector<double> plain, traced;
    for (int i = 0; i < runs; ++i) {
        // Alternate which goes first, so neither always follows the other.
        for (int k = 0; k < 2; ++k) {
            const bool withTrace = (i + k) % 2 == 1;
            const double wall = burn(dir, 2 * i + k, cfg, image, withTrace ? trace : "");
            if (wall < 0) return 1;
            (withTrace ? traced : plain).push_back(wall);
            std::printf("%-4d %-12s %.3f s\n", i + 1, withTrace ? "QUILLO_TRACE" : "none", wall);
            std::fflush(stdout);
        }
    }
    const double p = mean(plain), t = mean(traced);
    const double bestP = *std::min_element(plain.begin(), plain.end());
    const double bestT = *std::min_element(traced.begin(), traced.end());
    std::printf("without trace    mean %.3f s, best %.3f s\n", p, bestP);
    std::printf("with trace       mean %.3f s, best %.3f s\n", t, bestT);
    std::printf("overhead         %+.2f %% of the mean, %+.2f %% of the best (target below 2 %%)\n",
                (t - p) / p * 100.0, (bestT - bestP) / bestP * 100.0);

    const auto traceBytes = qt::fs::file_size(trace);
    std::printf("trace file       %llu bytes (%.3f times the image)\n", static_cast<unsigned long long>(traceBytes),
                static_cast<double>(traceBytes) / imageSize);
    const auto t0 = Clock::now();
    const auto shown = qt::run_program(QUILLO_TRACE_BIN, {"--summary", trace});
    std::printf("quillo-trace     %.3f s to read it back, status %d\n", seconds_since(t0), shown.status);
    std::printf("%s", shown.out.c_str());
    return shown.status == 0 ? 0 : 1;
}
