// quillo-station's PostgreSQL record under a burst: 256 simulated devices
// at line rate (a 64 KiB AP image each, so that they all end within moments
// of each other) on one station, once with an SQLite record and once with a
// server record on a cluster the bench starts, five times each in turn. It
// prints the time from the last device's end on the station to the server
// holding every device row (goal <= 2 s), the station's CPU time in each run
// (their difference is what the spool and the uploads cost), and the flashing
// ratio: the time from the first device's start until every device has ended
// with the SQLite record, over the same with the server record (goal >= 0.98).
// Exit status 1 when a run fails or a goal is missed.
//
//   cmake --build build --target record_bench && build/bench/record/record_bench [devices]
#include <libpq-fe.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pg_cluster.h"
#include "robustness_support.h"
#include "test_support.h"

namespace {

using rb::Clock;
using Seconds = std::chrono::duration<double>;

constexpr double GOAL_LANDED_S = 2.0;
constexpr double GOAL_RATIO = 0.98;
constexpr int ROUNDS = 5;

struct Run {
    int status = -1;
    double flashed = 0;  // seconds from the first device's start until every device had ended
    double wall = 0;
    double cpu = 0;      // user + system of the station
    Clock::time_point allEnded{};
};

std::size_t ended_lines(const std::string &file) {
    const std::string text = qt::read_text(file);
    std::size_t n = 0;
    for (const char *word : {": done", ": FAILED"})
        for (std::size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += 2) ++n;
    return n;
}

// The station with `args`; the moment its plain lines say every device has ended.
Run run_station(const rb::Strings &args, const std::string &dir, std::size_t devices) {
    Run r;
    const std::string err = dir + "/station.err";
    const rb::FolderWatch watch(dir);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open((dir + "/station.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(e, 2);
        std::vector<char *> argv = {const_cast<char *>(QUILLO_STATION_BIN)};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(QUILLO_STATION_BIN, argv.data());
        _exit(127);
    }
    // Flashing begins with the first device's start line: what the station
    // does before (opening the record, the server's first answer) is not flashing.
    watch.wait_until([&] { return qt::read_text(err).find(": start\n") != std::string::npos; },
                     start + std::chrono::seconds(600));
    const auto first = Clock::now();
    watch.wait_until([&] { return ended_lines(err) >= devices; }, start + std::chrono::seconds(600));
    r.allEnded = Clock::now();
    r.flashed = Seconds(r.allEnded - first).count();
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.wall = Seconds(Clock::now() - start).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return r;
}

// The run of median flashing time.
Run median_run(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.flashed < b.flashed; });
    return runs[runs.size() / 2];
}

long ended_rows(PGconn *c) {
    PGresult *res = PQexec(c, "SELECT count(*) FROM device_runs WHERE ended IS NOT NULL");
    const long n = PQresultStatus(res) == PGRES_TUPLES_OK ? std::atol(PQgetvalue(res, 0, 0)) : -1;
    PQclear(res);
    return n;
}

}  // namespace

int main(int argc, char **argv) {
    const std::size_t devices = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    qt::TempDir dir;
    qt::PgCluster pg;
    if (!pg.ready() || !pg.exec("postgres", "CREATE DATABASE factory")) {
        std::fprintf(stderr, "record_bench: the cluster did not start\n%s", pg.server_log().c_str());
        return 1;
    }
    const std::string agent = dir.file("agent.bin"), image = dir.file("ap.bin"), cfg = dir.file("cfg.ini");
    qt::write_bytes(agent, qt::pattern_bytes(3000, 0xA6E47));
    qt::write_bytes(image, qt::pattern_bytes(0x10000, 0x5151));
    qt::write_file(cfg, "[config]\ndlbaud=115200\nagbaud=921600\n[control]\nuart_timeout=100\n[agentboot]\nagpath=" + agent +
                            "\n[system]\nsyspath=" + image + "\nburnaddr=" + "0x0" + "\n");
    // Fresh devices for each run: a device that has run stays in its agent.
    std::vector<std::unique_ptr<qt::SimDevice>> sims;
    rb::Strings ports;
    const auto fresh_devices = [&](const std::string &runDir) {
        sims.clear();
        ports.clear();
        for (std::size_t i = 0; i < devices; ++i) {
            const std::string folder = runDir + "/dev" + std::to_string(i);
            qt::fs::create_directories(folder);
            sims.push_back(std::make_unique<qt::SimDevice>(folder, rb::Strings{"--line-rate"}));
            ports.push_back(sims.back()->port());
        }
    };
    const auto args_with = [&](const std::string &record, const std::string &runDir) {
        rb::Strings a = {"-c", cfg, "-b", "AP", "--record", record, "--log-dir", runDir + "/logs",
                         "--spool", runDir + "/spool.db", "--upload-wait", "60"};
        a.insert(a.end(), ports.begin(), ports.end());
        return a;
    };

    // The two records take turns, ROUNDS times each; the medians are compared,
    // so that one slow moment of a shared machine decides nothing.
    std::vector<Run> locals, servers;
    std::vector<double> landedAfters;
    PGconn *watcher = nullptr;
    for (int round = 0; round < ROUNDS; ++round) {
        const std::string sqliteDir = dir.file("sqlite" + std::to_string(round)),
                          serverDir = dir.file("server" + std::to_string(round));
        qt::fs::create_directories(sqliteDir);
        qt::fs::create_directories(serverDir);
        fresh_devices(sqliteDir);
        locals.push_back(run_station(args_with(sqliteDir + "/record.db", sqliteDir), sqliteDir, devices));

        // The server's count, looked at every few milliseconds while the station runs.
        fresh_devices(serverDir);
        const long want = static_cast<long>(devices) * (round + 1);
        std::atomic<bool> stop{false};
        std::atomic<long long> landedNs{0};
        std::thread poller([&] {
            if (!watcher) watcher = PQconnectdb(pg.admin_uri("factory").c_str());
            while (!stop) {
                if (ended_rows(watcher) >= want) {
                    landedNs = Clock::now().time_since_epoch().count();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        servers.push_back(run_station(args_with(pg.admin_uri("factory"), serverDir), serverDir, devices));
        stop = true;
        poller.join();
        landedAfters.push_back(landedNs == 0 ? 1e9
                                             : Seconds(Clock::time_point(Clock::duration(landedNs.load())) -
                                                       servers.back().allEnded).count());
    }
    PQfinish(watcher);
    const Run local = median_run(locals), server = median_run(servers);
    const double landedAfter = *std::max_element(landedAfters.begin(), landedAfters.end());
    const bool landed = landedAfter < 1e9;
    const double ratio = local.flashed / server.flashed;
    bool allOk = true;
    for (const auto *runs : {&locals, &servers})
        for (const Run &r : *runs) allOk = allOk && r.status == 0;
    std::printf("devices                         %zu, %d rounds (medians; the landing time the worst)\n", devices, ROUNDS);
    std::printf("SQLite record: flashing took    %.3f s (station exit %.3f s, CPU %.3f s, status %d)\n", local.flashed,
                local.wall, local.cpu, local.status);
    std::printf("server record: flashing took    %.3f s (station exit %.3f s, CPU %.3f s, status %d)\n", server.flashed,
                server.wall, server.cpu, server.status);
    std::printf("server holds every row          %.3f s after the last device ended (goal <= %.1f s)\n",
                landed ? std::max(landedAfter, 0.0) : -1.0, GOAL_LANDED_S);
    std::printf("station CPU for spool + uploads %.3f s\n", server.cpu - local.cpu);
    std::printf("flashing ratio SQLite/server    %.3f (goal >= %.2f)\n", ratio, GOAL_RATIO);
    const bool ok = allOk && landed && landedAfter <= GOAL_LANDED_S && ratio >= GOAL_RATIO;
    if (!ok) std::printf("record_bench: a run failed or a goal was missed (logs in %s)\n", dir.path().c_str());
    return ok ? 0 : 1;
}
