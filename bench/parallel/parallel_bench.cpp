// Many devices at once at line rate: each job burns an image (agent download
// at 115200 included) and reads it back, against its own quillo-sim
// --line-rate. Two rows: with `Quillo -b AP` and `Quillo -s -R`, one process
// each; and with Tessaline's download_api and readmem_api, one thread per
// device in this process. For each, one job alone gives the rate of one
// device; then N jobs run side by side, and their aggregate payload rate
// (image bytes burnt plus read back, over the wall time of the slowest) is
// compared with N times that rate. Exit status 1 when a job fails, a device
// does not end with its image, or a ratio is below 0.9. The library's log
// lines go to library.log in the bench's folder.
//
//   cmake --build build --target parallel_bench && build/bench/parallel/parallel_bench [image_KiB] [devices]
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "robustness_support.h"
#include "tessaline.h"
#include "test_support.h"

namespace {

using rb::Clock;

constexpr double TARGET_RATIO = 0.9;

std::string hex(std::size_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%zx", v);
    return buf;
}

// One device and its job: burn, then read back.
class Job {
public:
    Job(const std::string &dir, std::size_t imageBytes, uint32_t seed) : dir_(dir) {
        qt::fs::create_directories(dir + "/sim");
        sim_ = std::make_unique<qt::SimDevice>(dir + "/sim", std::vector<std::string>{"--line-rate"});
        image_ = qt::pattern_bytes(imageBytes, seed);
        qt::write_bytes(dir + "/ap.bin", image_);
        qt::write_bytes(dir + "/agent.bin", qt::pattern_bytes(3000, 0xA6E47));
        qt::write_file(dir + "/cfg.ini", "[config]\ndlbaud = 115200\nagbaud = 921600\n[control]\nuart_timeout = 100\n"
                                         "[agentboot]\nagpath = " + dir + "/agent.bin\n[system]\nsyspath = " + dir +
                                             "/ap.bin\nburnaddr = 0x0\n");
    }

    // Starts the next step; false when the job has none left.
    bool start_next() {
        if (step_ == 2) return false;
        std::vector<std::string> args = {"-p", sim_->port(), "-c", dir_ + "/cfg.ini"};
        if (step_ == 0)
            args.insert(args.end(), {"-b", "AP"});
        else
            args.insert(args.end(), {"-s", "-R", "0 " + hex(image_.size()) + " " + dir_ + "/back.bin"});
        const std::string name = step_ == 0 ? "/burn" : "/read";
        child_ = std::make_unique<rb::Child>(QUILLO_BIN, args, dir_ + name + ".out", dir_ + name + ".err");
        pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, child_->pid(), 0)));
        if (pidfd_.get() < 0) throw std::runtime_error("pidfd_open failed");
        ++step_;
        return true;
    }
    int pidfd() const { return pidfd_.get(); }
    // The running step has ended: false when it failed.
    bool finish_step() {
        const int status = child_->wait();
        pidfd_.reset();
        if (status != 0) ok_ = false;
        return status == 0;
    }
    // The same two steps through the library, in the calling thread.
    void run_in_library() {
        const std::string port = sim_->port(), cfg = dir_ + "/cfg.ini", back = dir_ + "/back.bin";
        ok_ = download_api(port.c_str(), cfg.c_str(), "AP", 0, 0) == 0 &&
              readmem_api(port.c_str(), cfg.c_str(), 0, static_cast<uint32_t>(image_.size()), back.c_str(), 1) == 0;
        step_ = 2;
    }
    bool verified() const {
        return ok_ && step_ == 2 && qt::read_bytes(dir_ + "/back.bin") == image_ &&
               sim_->ap_flash(0, static_cast<uint32_t>(image_.size())) == image_;
    }
    std::size_t payload() const { return 2 * image_.size(); }

private:
    std::string dir_;
    std::unique_ptr<qt::SimDevice> sim_;
    std::vector<uint8_t> image_;
    std::unique_ptr<rb::Child> child_;
    rb::Fd pidfd_;
    int step_ = 0;
    bool ok_ = true;
};

// Runs the jobs side by side, each step starting as soon as the job's
// previous one ends; returns the wall time in seconds.
double run_jobs(std::vector<std::unique_ptr<Job>> &jobs) {
    const auto start = Clock::now();
    std::size_t running = 0;
    for (auto &j : jobs) running += j->start_next();
    while (running > 0) {
        std::vector<pollfd> fds;
        for (auto &j : jobs) fds.push_back({j->pidfd(), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & POLLIN)) continue;
            --running;
            if (jobs[i]->finish_step() && jobs[i]->start_next()) ++running;
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs every job's steps through the library, one thread per job; returns the
// wall time in seconds. The library logs on standard output, which goes to
// `logPath` meanwhile.
double run_jobs_in_library(std::vector<std::unique_ptr<Job>> &jobs, const std::string &logPath) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (saved < 0 || log < 0 || dup2(log, STDOUT_FILENO) < 0) throw std::runtime_error("cannot redirect the log");
    close(log);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (auto &j : jobs) threads.emplace_back([&j] { j->run_in_library(); });
    for (auto &t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return seconds;
}

using Runner = double (*)(std::vector<std::unique_ptr<Job>> &, const qt::TempDir &);

struct Row {
    int failed;
    double ratio;
};

// One job alone, then `devices` jobs side by side, each on fresh devices; prints the row.
Row measure(const char *title, Runner run, const qt::TempDir &dir, std::size_t kib, int devices) {
    std::printf("%s\n", title);
    static int round = 0;
    const std::string tag = std::to_string(++round);
    std::vector<std::unique_ptr<Job>> alone;
    alone.push_back(std::make_unique<Job>(dir.file("alone" + tag), kib * 1024, 0x5EED0u));
    const double t1 = run(alone, dir);
    const bool ok1 = alone[0]->verified();
    const double rate1 = alone[0]->payload() / t1 / 1024;
    std::printf("  one device alone:   %.2f s, %.1f KiB/s payload%s\n", t1, rate1, ok1 ? "" : "  FAILED");

    std::vector<std::unique_ptr<Job>> jobs;
    for (int i = 0; i < devices; ++i)
        jobs.push_back(std::make_unique<Job>(dir.file("dev" + tag + "-" + std::to_string(i)), kib * 1024,
                                             0x5EED1u + static_cast<uint32_t>(i)));
    const double tn = run(jobs, dir);
    int failed = ok1 ? 0 : 1;
    std::size_t payload = 0;
    for (const auto &j : jobs) {
        failed += !j->verified();
        payload += j->payload();
    }
    const double rateN = payload / tn / 1024;
    const double ratio = rateN / (devices * rate1);
    std::printf("  %d devices at once:  %.2f s, %.1f KiB/s aggregate payload\n", devices, tn, rateN);
    std::printf("  %d x one device:     %.1f KiB/s\n", devices, devices * rate1);
    std::printf("  ratio:              %.3f (target >= %.1f)\n", ratio, TARGET_RATIO);
    std::printf("  jobs failed or not ending with their image: %d\n", failed);
    return {failed, ratio};
}

}  // namespace

int main(int argc, char **argv) {
    const std::size_t kib = argc > 1 ? std::strtoul(argv[1], nullptr, 0) : 256;
    const int devices = argc > 2 ? std::atoi(argv[2]) : 8;
    if (kib == 0 || devices <= 0) {
        std::fprintf(stderr, "usage: parallel_bench [image_KiB] [devices]\n");
        return 2;
    }
    qt::TempDir dir;
    std::printf("burn %zu KiB and read it back, agent at 921600, quillo-sim --line-rate\n", kib);
    const Row processes = measure(
        "Quillo, one process per device:", [](auto &jobs, const qt::TempDir &) { return run_jobs(jobs); }, dir, kib,
        devices);
    const Row threads = measure(
        "Tessaline, one thread per device in one process:",
        [](auto &jobs, const qt::TempDir &d) { return run_jobs_in_library(jobs, d.file("library.log")); }, dir, kib,
        devices);
    const bool met = processes.ratio >= TARGET_RATIO && threads.ratio >= TARGET_RATIO;
    return processes.failed == 0 && threads.failed == 0 && met ? 0 : 1;
}
