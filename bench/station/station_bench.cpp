// quillo-station against many devices at once at line rate: one run of
// `quillo-station -b AP` (agent download at 115200 included) burns the same
// image into every device, each a quillo-sim --line-rate with its own flash.
// One device alone gives the rate of one device; then one station run over N
// devices, whose aggregate payload rate (N images over the run's wall time) is
// compared with N times that rate. The station's own CPU time over the
// N-device run comes from wait4(), its peak memory from its VmHWM. Exit
// status 1 when a run fails, a device does not end with its image, or the
// ratio is below 0.9. The station's summary and event lines go to files in
// the bench's folder, shown only when a run fails.
//
// With a third argument `events`, the N devices then run twice more, with
// `--events FILE` and without, in turn (each burn resets its device, so the
// next run finds the boot ROM), and the ratio of their wall times is shown.
//
//   cmake --build build --target station_bench && build/bench/station/station_bench [image_KiB] [devices] [events]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "robustness_support.h"
#include "test_support.h"

namespace {

using rb::Clock;

constexpr double TARGET_RATIO = 0.9;
constexpr long SAMPLE_MS = 10;  // how often the station's memory is looked at

// What one station run left behind.
struct StationResult {
    int status = -1;  // exit status 0..255, or -1 when a signal ended it
    bool timedOut = false;
    double seconds = 0;
    rusage usage{};        // CPU times; its ru_maxrss also counts the bench's copy before exec
    long peakRssKb = -1;   // VmHWM of the station's own address space
    std::string out, err;  // files holding its standard output and error
};

// Runs quillo-station with `args`, its outputs in files; killed at `timeout`.
// The CPU times come from wait4(). Its peak memory does not: the process's
// ru_maxrss includes the forked copy of this bench before exec, so the
// station's VmHWM (its address space after exec only) is sampled while it
// runs; the mark only rises, and the last sample is at most one tick old.
StationResult run_station(const rb::Strings &args, const std::string &outFile, const std::string &errFile,
                          std::chrono::seconds timeout) {
    StationResult r;
    r.out = outFile;
    r.err = errFile;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(QUILLO_STATION_BIN));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // Closed by the exec: until then /proc still shows the bench's copy.
    int execPipe[2];
    if (pipe2(execPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(execPipe[0]);
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(QUILLO_STATION_BIN, argv.data());
        _exit(127);
    }
    close(execPipe[1]);
    char c;
    while (read(execPipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    close(execPipe[0]);
    rb::Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.get() < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("pidfd_open failed");
    }
    const auto deadline = start + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            r.timedOut = true;
            break;
        }
        r.peakRssKb = std::max(r.peakRssKb, rb::vm_kb(pid, "VmHWM"));
        pollfd p{pidfd.get(), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<long>(left, SAMPLE_MS))) > 0) break;
    }
    int st = 0;
    wait4(pid, &st, 0, &r.usage);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

double seconds_of(const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Says why a run failed, with the station's summary and last event lines
// (their files go with the bench's folder).
void report_failure(const StationResult &r) {
    if (r.timedOut)
        std::printf("  station still running after %.0f s: killed\n", r.seconds);
    else
        std::printf("  station exit status %d\n", r.status);
    std::printf("  its summary:\n");
    for (const auto &line : qt::lines_of(qt::read_text(r.out))) std::printf("    %s\n", line.c_str());
    const auto events = qt::lines_of(qt::read_text(r.err));
    const std::size_t from = events.size() > 20 ? events.size() - 20 : 0;
    std::printf("  its last event lines:\n");
    for (std::size_t i = from; i < events.size(); ++i) std::printf("    %s\n", events[i].c_str());
}

// Devices, each a quillo-sim in its own folder, and one station run over all.
class Round {
public:
    Round(const std::string &dir, int devices) : dir_(dir) {
        for (int i = 0; i < devices; ++i) {
            const std::string simDir = dir + "/dev" + std::to_string(i);
            qt::fs::create_directories(simDir);
            sims_.push_back(std::make_unique<qt::SimDevice>(simDir, rb::Strings{"--line-rate"}));
        }
    }

    StationResult run(const std::string &cfg, std::chrono::seconds timeout, const rb::Strings &extra = {}) const {
        rb::Strings args = {"-c", cfg, "-b", "AP", "--log-dir", dir_ + "/logs"};
        args.insert(args.end(), extra.begin(), extra.end());
        for (const auto &s : sims_) args.push_back(s->port());
        return run_station(args, dir_ + "/station.out", dir_ + "/station.err", timeout);
    }

    // Devices whose flash does not hold the image; each is named.
    int lacking(const std::vector<uint8_t> &image) const {
        int n = 0;
        for (const auto &s : sims_) {
            if (s->ap_flash(0, static_cast<uint32_t>(image.size())) == image) continue;
            std::printf("  %s does not hold the image\n", s->port().c_str());
            ++n;
        }
        return n;
    }

private:
    std::string dir_;
    std::vector<std::unique_ptr<qt::SimDevice>> sims_;
};

}  // namespace

int main(int argc, char **argv) {
    const std::size_t kib = argc > 1 ? std::strtoul(argv[1], nullptr, 0) : 256;
    const int devices = argc > 2 ? std::atoi(argv[2]) : 16;
    if (kib == 0 || devices <= 0) {
        std::fprintf(stderr, "usage: station_bench [image_KiB] [devices]\n");
        return 2;
    }
    qt::TempDir dir;
    const std::vector<uint8_t> image = qt::pattern_bytes(kib * 1024, 0x5EED0u);
    qt::write_bytes(dir.file("ap.bin"), image);
    qt::write_bytes(dir.file("agent.bin"), qt::pattern_bytes(3000, 0xA6E47));
    const std::string cfg = dir.file("cfg.ini");
    qt::write_file(cfg, "[config]\ndlbaud = 115200\nagbaud = 921600\n[control]\nuart_timeout = 100\n"
                        "[agentboot]\nagpath = " + dir.file("agent.bin") + "\n[system]\nsyspath = " +
                            dir.file("ap.bin") + "\nburnaddr = 0x0\n");
    // Twenty times the line's time for the image (about 90 KiB/s at 921600)
    // and two minutes more: only a stuck station meets it.
    const auto timeout = std::chrono::seconds(120 + 20 * kib * 1024 / 92160);

    std::printf("quillo-station -b AP, %zu KiB, agent at 115200, image at 921600, quillo-sim --line-rate\n", kib);
    int failed = 0;

    const Round alone(dir.file("alone"), 1);
    const StationResult r1 = alone.run(cfg, timeout);
    const double rate1 = static_cast<double>(image.size()) / r1.seconds / 1024;
    const bool ok1 = r1.status == 0 && !r1.timedOut;
    std::printf("  one device alone:    %.2f s, %.1f KiB/s payload%s\n", r1.seconds, rate1, ok1 ? "" : "  FAILED");
    if (!ok1) report_failure(r1);
    failed += !ok1 + alone.lacking(image);

    const Round many(dir.file("many"), devices);
    const StationResult rn = many.run(cfg, timeout);
    const bool okN = rn.status == 0 && !rn.timedOut;
    const double rateN = static_cast<double>(devices) * static_cast<double>(image.size()) / rn.seconds / 1024;
    const double ratio = rateN / (devices * rate1);
    std::printf("  %d devices at once:  %.2f s, %.1f KiB/s aggregate payload%s\n", devices, rn.seconds, rateN,
                okN ? "" : "  FAILED");
    if (!okN) report_failure(rn);
    failed += !okN + many.lacking(image);
    std::printf("  %d x one device:     %.1f KiB/s\n", devices, devices * rate1);
    std::printf("  ratio:               %.3f (target >= %.1f)\n", ratio, TARGET_RATIO);
    std::printf("  station CPU: %.2f s user + %.2f s system, peak RSS: %.1f MiB\n", seconds_of(rn.usage.ru_utime),
                seconds_of(rn.usage.ru_stime), static_cast<double>(rn.peakRssKb) / 1024);
    if (argc > 3 && std::string(argv[3]) == "events") {
        // Reset after each burn: the next run meets every device in its boot ROM.
        const Round events(dir.file("events"), devices);
        double with = 0, without = 0;
        for (int k = 0; k < 2; ++k) {
            const bool on = k == 0;
            const StationResult r = events.run(cfg, timeout, on ? rb::Strings{"-r", "--events", dir.file("events.ndjson")}
                                                                 : rb::Strings{"-r"});
            const bool ok = r.status == 0 && !r.timedOut;
            if (!ok) report_failure(r);
            failed += !ok + events.lacking(image);
            (on ? with : without) = r.seconds;
        }
        std::printf("  %d devices with --events: %.2f s, without: %.2f s, ratio %.3f (target >= 0.98), %zu event lines\n",
                    devices, with, without, without / with,
                    qt::lines_of(qt::read_text(dir.file("events.ndjson"))).size());
    }
    std::printf("  failed runs and devices without their image: %d\n", failed);
    return failed == 0 && ratio >= TARGET_RATIO ? 0 : 1;
}
