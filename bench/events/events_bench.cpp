// Event-stream benchmark: `Quillo -b AP` of a 1 MiB image against quillo-sim
// pacing both directions at line rate (boot ROM and agent at 921600 baud),
// run after run without and with QUILLO_EVENTS, alternating so that drift in
// the machine falls on both alike. Prints every run's wall time, the mean and
// best of each kind, the overhead of the events in percent (target at most
// 1 %) and how many events one burn wrote.
//
//   cmake --build build --target events_bench && build/bench/events/events_bench [runs] [image_bytes]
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
            const std::string &events) {
    const std::string simDir = dir.file("sim" + std::to_string(run));
    qt::fs::create_directory(simDir);
    qt::SimDevice sim(simDir, {"--line-rate", "--dl-baud", std::to_string(BAUD)});
    if (!events.empty()) setenv("QUILLO_EVENTS", events.c_str(), 1);
    const auto t0 = Clock::now();
    const auto r = qt::run_quillo({"-p", sim.port(), "-c", cfg, "-b", "AP"}, "", std::chrono::seconds(600));
    const double wall = seconds_since(t0);
    unsetenv("QUILLO_EVENTS");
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
        std::fprintf(stderr, "usage: events_bench [runs] [image_bytes]\n");
        return 2;
    }
    qt::TempDir dir;
    const std::string agent = dir.file("agent.bin");
    const std::string imagePath = dir.file("ap.bin");
    const std::string cfg = dir.file("cfg.ini");
    qt::write_bytes(agent, qt::pattern_bytes(AGENT_SIZE, 11));
    const auto image = qt::pattern_bytes(imageSize, 12);
    qt::write_bytes(imagePath, image);
    qt::write_file(cfg, "[config]\ndlbaud = " + std::to_string(BAUD) + "\nagbaud = " + std::to_string(BAUD) +
                            "\n[agentboot]\nagpath = " + agent + "\n[system]\nsyspath = " + imagePath +
                            "\nburnaddr = 0x0\n");

    std::printf("burn of %u bytes at %u baud, line rate, %d runs each\n", imageSize, BAUD, runs);
    std::printf("%-4s %-13s %s\n", "run", "events", "wall");
    std::vector<double> plain, withEvents;
    std::size_t lines = 0;
    for (int i = 0; i < runs; ++i) {
        // Alternate which goes first, so neither always follows the other.
        for (int k = 0; k < 2; ++k) {
            const bool on = (i + k) % 2 == 1;
            const std::string events = dir.file("events" + std::to_string(i) + ".ndjson");
            const double wall = burn(dir, 2 * i + k, cfg, image, on ? events : "");
            if (wall < 0) return 1;
            (on ? withEvents : plain).push_back(wall);
            if (on) lines = qt::lines_of(qt::read_text(events)).size();
            std::printf("%-4d %-13s %.3f s\n", i + 1, on ? "QUILLO_EVENTS" : "none", wall);
            std::fflush(stdout);
        }
    }
    const double p = mean(plain), e = mean(withEvents);
    const double bestP = *std::min_element(plain.begin(), plain.end());
    const double bestE = *std::min_element(withEvents.begin(), withEvents.end());
    std::printf("without events   mean %.3f s, best %.3f s\n", p, bestP);
    std::printf("with events      mean %.3f s, best %.3f s\n", e, bestE);
    std::printf("overhead         %+.2f %% of the mean, %+.2f %% of the best (target at most 1 %%)\n",
                (e - p) / p * 100.0, (bestE - bestP) / bestP * 100.0);
    std::printf("events per burn  %zu lines\n", lines);
    return 0;
}
