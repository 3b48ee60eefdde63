// A soak: N burn-and-verify cycles (default 200) against one quillo-sim that
// runs for the whole soak. Each cycle burns a new image with `Quillo -b AP -r`
// (boot-ROM sync, agent download, image, reset back into the boot ROM) and
// checks the device: its flash holds exactly that image and it recorded the
// burn as good. Prints the failures, and the open descriptors and peak memory
// of Quillo (mid-burn, per cycle) and of quillo-sim (across the run), at the
// start and at the end. Exit status 1 on any failure.
//
//   cmake --build build --target soak_bench && build/bench/soak/soak_bench [cycles] [image_bytes]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "robustness_support.h"
#include "test_support.h"

namespace {

struct Sample {
    int fds = -1;
    long hwmKb = -1;
    long rssKb = -1;
};

Sample sample(pid_t pid) { return {rb::fd_count(pid), rb::vm_kb(pid, "VmHWM"), rb::vm_kb(pid, "VmRSS")}; }

// "0:/dev/null 1:/tmp/..." of a process.
std::string fd_list(pid_t pid) {
    std::vector<std::pair<int, std::string>> fds;
    std::error_code ec;
    for (auto it = qt::fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != qt::fs::directory_iterator(); it.increment(ec))
        fds.emplace_back(std::stoi(it->path().filename().string()), qt::fs::read_symlink(it->path(), ec).string());
    std::sort(fds.begin(), fds.end());
    std::string text;
    for (const auto &[n, target] : fds) text += " " + std::to_string(n) + ":" + target;
    return text;
}

void print_sample(const char *who, const char *when, const Sample &s) {
    std::printf("  %-11s %-14s fds %3d   VmHWM %6ld KiB   VmRSS %6ld KiB\n", who, when, s.fds, s.hwmKb, s.rssKb);
}

}  // namespace

int main(int argc, char **argv) {
    const long cycles = argc > 1 ? std::strtol(argv[1], nullptr, 0) : 200;
    const std::size_t imageBytes = argc > 2 ? std::strtoul(argv[2], nullptr, 0) : 2 * 65536 + 100;
    if (cycles <= 0 || imageBytes == 0) {
        std::fprintf(stderr, "usage: soak_bench [cycles] [image_bytes]\n");
        return 2;
    }
    qt::TempDir dir;
    qt::fs::create_directories(dir.file("sim"));
    qt::SimDevice sim(dir.file("sim"));
    const std::string record = dir.file("sim/events.log");
    const rb::RecordWatch watch(record);
    qt::write_bytes(dir.file("agent.bin"), qt::pattern_bytes(3000, 0xA6E47));
    qt::write_file(dir.file("cfg.ini"), "[config]\ndlbaud = 115200\nagbaud = 921600\n[control]\nuart_timeout = 100\n"
                                        "[agentboot]\nagpath = " + dir.file("agent.bin") + "\n[system]\nsyspath = " +
                                            dir.file("ap.bin") + "\nburnaddr = 0x0\n");
    const Sample simStart = sample(sim.pid());
    Sample simAfterFirst, quilloFirst, quilloLast;
    long rssMin = -1, rssMax = 0;
    int fdsMin = -1, fdsMax = 0;
    long failures = 0;
    std::string fdsFirst;
    const auto start = rb::Clock::now();

    for (long k = 1; k <= cycles; ++k) {
        const auto image = qt::pattern_bytes(imageBytes, 0x50A4u + static_cast<uint32_t>(k));
        qt::write_bytes(dir.file("ap.bin"), image);
        rb::Child q(QUILLO_BIN, {"-p", sim.port(), "-c", dir.file("cfg.ini"), "-b", "AP", "-r"}, dir.file("q.out"),
                    dir.file("q.err"));
        // Mid-burn: the device has taken this cycle's burn-one.
        Sample mid;
        if (watch.wait_for("burn_one", static_cast<std::size_t>(k), rb::Clock::now() + std::chrono::seconds(60)))
            mid = sample(q.pid());
        if (k == 1) fdsFirst = fd_list(q.pid());
        const int status = q.wait();
        const std::string log = qt::read_text(dir.file("q.out"));
        const auto images = sim.events("image");
        const std::string want = "image id=0x444b4249 stor=ap addr=0x0 size=" + std::to_string(imageBytes) + " ok=1";
        const bool good = status == 0 && qt::log_messages(log, "ERROR").empty() &&
                          images.size() == static_cast<std::size_t>(k) && images.back() == want &&
                          sim.events("reset").size() == static_cast<std::size_t>(k) &&
                          sim.ap_flash(0, static_cast<uint32_t>(imageBytes)) == image;
        if (!good) {
            ++failures;
            std::printf("cycle %ld FAILED (status %d)\n%s", k, status, log.c_str());
        }
        mid.hwmKb = q.max_rss_kb();  // the whole run's peak, from wait4
        if (k == 1) {
            quilloFirst = mid;
            simAfterFirst = sample(sim.pid());
        }
        quilloLast = mid;
        rssMin = rssMin < 0 ? mid.hwmKb : std::min(rssMin, mid.hwmKb);
        rssMax = std::max(rssMax, mid.hwmKb);
        fdsMin = fdsMin < 0 ? mid.fds : std::min(fdsMin, mid.fds);
        fdsMax = std::max(fdsMax, mid.fds);
    }
    const double seconds = std::chrono::duration<double>(rb::Clock::now() - start).count();
    const Sample simEnd = sample(sim.pid());

    std::printf("soak: %ld cycles of Quillo -b AP -r with %zu-byte images, %.1f s (%.3f s a cycle)\n", cycles,
                imageBytes, seconds, seconds / cycles);
    std::printf("failures: %ld\n", failures);
    std::printf("quillo-sim (one process for the whole soak):\n");
    print_sample("quillo-sim", "at the start", simStart);
    print_sample("quillo-sim", "after cycle 1", simAfterFirst);
    print_sample("quillo-sim", "at the end", simEnd);
    std::printf("Quillo (one process per cycle; fds mid-burn, peak memory of the whole run):\n");
    quilloFirst.rssKb = quilloLast.rssKb = -1;
    std::printf("  %-11s %-14s fds %3d   peak RSS %6ld KiB\n", "Quillo", "cycle 1", quilloFirst.fds, quilloFirst.hwmKb);
    std::printf("  %-11s %-14s fds %3d   peak RSS %6ld KiB\n", "Quillo", "last cycle", quilloLast.fds, quilloLast.hwmKb);
    std::printf("  %-11s %-14s fds %d..%d   peak RSS %ld..%ld KiB\n", "Quillo", "all cycles", fdsMin, fdsMax, rssMin,
                rssMax);
    std::printf("  Quillo's descriptors mid-burn in cycle 1 (beyond 0..3, what the soak's own caller passed on):\n   %s\n",
                fdsFirst.c_str());
    return failures == 0 ? 0 : 1;
}
