// The live page's cost to flashing: quillo-station --watch --http over N (64)
// quillo-sim --line-rate devices, once with no page client and once with C
// (50) clients reading /events (each having loaded / first), alternating for
// R (1) pairs. A run is timed from the moment the devices' by-id links appear
// in the scan folder to the station's last device result; the station's CPU
// comes from wait4() after Ctrl-C. Prints each run, the ratio of the wall
// times (without / with, target >= 0.98) and the CPU of both. Exit status 1
// when a run fails, a device lacks its image, or the ratio is below target.
//
//   cmake --build build --target page_bench && build/bench/page/page_bench [devices] [clients] [pairs] [image_KiB]
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "page_client.h"
#include "robustness_support.h"
#include "test_support.h"

namespace {

using rb::Clock;
using namespace std::chrono_literals;

constexpr double TARGET_RATIO = 0.98;

struct Run {
    bool ok = false;
    double seconds = 0, cpu = 0;
    long events = 0;  // what the clients read, all together
};

double seconds_of(const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// C clients of /events, each read (and dropped) on a thread of its own
// until stopped.
class Clients {
public:
    Clients(int port, int count) {
        for (int i = 0; i < count; ++i) {
            pc::get(port, "/");
            streams_.push_back(std::make_unique<pc::EventStream>(port));
        }
        for (auto &s : streams_)
            readers_.emplace_back([this, stream = s.get()] {
                while (!stop_)
                    if (stream->next(Clock::now() + 200ms)) ++events_;
            });
    }
    ~Clients() {
        stop_ = true;
        for (auto &t : readers_) t.join();
    }
    long events() const { return events_; }

private:
    std::vector<std::unique_ptr<pc::EventStream>> streams_;
    std::atomic<bool> stop_{false};
    std::atomic<long> events_{0};
    std::vector<std::thread> readers_;
};

// Fresh devices for a run: a device once burnt waits in its agent.
std::vector<std::unique_ptr<qt::SimDevice>> fresh_devices(const qt::TempDir &dir, int count, const std::string &tag) {
    std::vector<std::unique_ptr<qt::SimDevice>> sims;
    for (int i = 0; i < count; ++i) {
        const std::string simDir = dir.file(tag + "-dev" + std::to_string(i));
        qt::fs::create_directories(simDir);
        sims.push_back(std::make_unique<qt::SimDevice>(simDir, rb::Strings{"--line-rate"}));
    }
    return sims;
}

// One station run over the devices, with `clients` page clients.
Run run_once(const qt::TempDir &dir, const std::string &cfg, const std::vector<std::unique_ptr<qt::SimDevice>> &sims,
             int clients, int round) {
    Run r;
    const std::string base = dir.file("run" + std::to_string(round) + "-" + std::to_string(clients));
    const std::string scan = base + "/by-id", err = base + "/station.err";
    qt::fs::create_directories(scan);
    const rb::FolderWatch watch(base);
    rb::Child station(QUILLO_STATION_BIN,
                      {"-c", cfg, "-b", "AP", "--watch", "--scan", scan, "--log-dir", base + "/logs", "--http", "0"},
                      base + "/station.out", err);
    std::smatch m;
    const std::regex line(R"(the page is at http://127\.0\.0\.1:(\d+)/)");
    std::string text;
    if (!watch.wait_until([&] { return std::regex_search(text = qt::read_text(err), m, line); }, Clock::now() + 30s))
        return r;
    const int port = std::stoi(m[1]);
    std::unique_ptr<Clients> readers = clients > 0 ? std::make_unique<Clients>(port, clients) : nullptr;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < sims.size(); ++i)
        qt::fs::create_symlink(sims[i]->port(), scan + "/usb-Bench_" + std::to_string(1000 + i) + "-if00-port0");
    const auto ended = [&] {
        const std::string all = qt::read_text(err);
        std::size_t n = 0;
        for (const char *word : {": done", ": FAILED"})
            for (std::size_t at = 0; (at = all.find(word, at)) != std::string::npos; at += 6) ++n;
        return n;
    };
    const bool all = watch.wait_until([&] { return ended() >= sims.size(); }, Clock::now() + 600s);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (readers) r.events = readers->events();
    readers.reset();
    kill(station.pid(), SIGINT);
    const pid_t pid = station.pid();
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    r.cpu = seconds_of(ru.ru_utime) + seconds_of(ru.ru_stime);
    const std::string summary = qt::read_text(base + "/station.out");
    r.ok = all && summary.find(std::to_string(sims.size()) + " devices: " + std::to_string(sims.size()) + " ok") !=
                      std::string::npos;
    if (!r.ok) std::printf("  run failed; summary:\n%s", summary.c_str());
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    const int devices = argc > 1 ? std::atoi(argv[1]) : 64;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 50;
    const int pairs = argc > 3 ? std::atoi(argv[3]) : 1;
    const std::size_t kib = argc > 4 ? std::strtoul(argv[4], nullptr, 0) : 128;
    if (devices <= 0 || clients <= 0 || pairs <= 0 || kib == 0) {
        std::fprintf(stderr, "usage: page_bench [devices] [clients] [pairs] [image_KiB]\n");
        return 2;
    }
    qt::TempDir dir;
    const std::vector<uint8_t> image = qt::pattern_bytes(kib * 1024, 0x9A6Eu);
    qt::write_bytes(dir.file("ap.bin"), image);
    qt::write_bytes(dir.file("agent.bin"), qt::pattern_bytes(3000, 0xA6E47));
    const std::string cfg = dir.file("cfg.ini");
    qt::write_file(cfg, "[config]\ndlbaud = 115200\nagbaud = 921600\n[control]\nuart_timeout = 100\n"
                        "[agentboot]\nagpath = " + dir.file("agent.bin") + "\n[system]\nsyspath = " +
                            dir.file("ap.bin") + "\nburnaddr = 0x0\n");
    std::printf("quillo-station --watch --http, %d devices, %zu KiB each at line rate; %d page clients or none\n",
                devices, kib, clients);
    int failed = 0;
    double without = 0, with = 0, cpuWithout = 0, cpuWith = 0;
    for (int round = 0; round < pairs; ++round) {
        for (const int c : {0, clients}) {
            const auto sims = fresh_devices(dir, devices, std::to_string(round) + "-" + std::to_string(c));
            const Run r = run_once(dir, cfg, sims, c, round);
            for (const auto &s : sims) failed += s->ap_flash(0, static_cast<uint32_t>(image.size())) != image;
            failed += !r.ok;
            (c ? with : without) += r.seconds;
            (c ? cpuWith : cpuWithout) += r.cpu;
            std::printf("  %2d clients: %.3f s, station CPU %.2f s%s\n", c, r.seconds, r.cpu,
                        c ? (", " + std::to_string(r.events) + " messages read").c_str() : "");
        }
    }
    const double ratio = without / with;
    std::printf("  wall time ratio (none / %d clients): %.3f (target >= %.2f)\n", clients, ratio, TARGET_RATIO);
    std::printf("  station CPU per run: %.2f s with no client, %.2f s with %d\n", cpuWithout / pairs, cpuWith / pairs,
                clients);
    std::printf("  failed runs and devices without their image: %d\n", failed);
    return failed == 0 && ratio >= TARGET_RATIO ? 0 : 1;
}
