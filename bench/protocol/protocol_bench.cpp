// Burns a 1 MiB image through the simulated device pacing every byte at the
// line rate, and prints:
//   wall / bound   the burn's wall time against the protocol's wire-time bound
//                  (every frame and answer byte both ways at baud/10 bytes per
//                  second, the 2 ms pauses after each handshake word, and the
//                  device's turnaround before each answer);
//   cpu / wall     the host's own CPU time (user + system) during the burn;
//   silent cpu     the CPU share while a read waits on a silent device.
// Usage: protocol_bench [image-bytes] [turnaround-us]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "package.h"
#include "test_support.h"
#include "utils.h"
#include "win_comm.h"

namespace {

// The host side: one port, the log on standard output.
SerialPort g_host_port{stdout_log()};
const Link line{g_host_port, stdout_log(), ignored_progress()};

using Clock = std::chrono::steady_clock;

constexpr uint32_t BAUD = 921600;
constexpr uint32_t GRANT = 4096;
constexpr uint32_t CHUNK = 0x10000;
constexpr uint32_t IMAGE_ADDR = 0x100000;  // on a 64 KiB boundary: every chunk is whole
constexpr uint32_t TIMEOUT_MS = 100;

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const auto sec = [](const timeval &tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return sec(ru.ru_utime) + sec(ru.ru_stime);
}

// The traffic of a burn as the protocol prescribes it, counted per piece.
struct Wire {
    uint64_t bytes = 0;    // both directions
    uint64_t answers = 0;  // each preceded by the device's turnaround
    uint64_t pauses = 0;   // 2 ms after every handshake word

    void command(uint32_t data, uint32_t answer_data = 0) {
        bytes += 12 + data;         // head, data, CRC-32
        bytes += 10 + answer_data;  // head, data, CRC-32
        ++answers;
    }
    void handshake() {
        bytes += 2 * 4 + 4;  // a burst of two words, one echo
        pauses += 2;
        ++answers;
    }
    void base_info() {
        command(0);     // version
        command(0, 4);  // selection, answered with the identifier
        command(0);     // verify
    }
    void transfer(uint32_t size) {
        for (uint32_t left = size; left != 0;) {
            const uint32_t block = left < GRANT ? left : GRANT;
            command(4, 4);   // announcement, answered with the block size
            command(block);  // the block
            left -= block;
        }
        command(0);  // done
    }

    double seconds(uint32_t baud, uint32_t turnaround_us) const {
        return static_cast<double>(bytes) * 10.0 / baud + pauses * 0.002 + answers * turnaround_us / 1e6;
    }
};

Wire burn_traffic(uint32_t size) {
    Wire w;
    w.handshake();                   // LPC
    w.command(4);                    // burn one
    w.handshake();                   // two agent-boot handshakes
    w.handshake();
    w.base_info();                   // header selection
    w.transfer(sizeof(stImgHead));   // the header
    for (uint32_t left = size; left != 0;) {
        const uint32_t chunk = left < CHUNK ? left : CHUNK;
        w.handshake();
        w.base_info();
        w.transfer(chunk);
        left -= chunk;
    }
    w.command(0, 4);                 // burn status
    return w;
}

bool start_agent(const qt::SimDevice &sim, const std::string &agent_path) {
    if (init_port(line, sim.port().c_str(), BAUD, TIMEOUT_MS) != 0) return false;
    stAgDlInfo ag{};
    copy_text(ag.path, agent_path);
    ag.baud = BAUD;
    ag.type = HTYPE_NOHASH;
    const bool ok = burn_sync(line, SYNC_HANDSHAKE_DLBOOT, SYNC_REPEAT, true) == 0 && burn_agboot(line, &ag, true) == 0;
    free_port(line);
    return ok && init_port(line, sim.port().c_str(), BAUD, TIMEOUT_MS) == 0;
}

// CPU share while one exact-count read waits out its whole budget.
double silent_cpu_share(const std::string &dir) {
    qt::SimDevice silent(dir, {"--silent"});
    if (init_port(line, silent.port().c_str(), BAUD, 125) != 0) return -1;
    uint8_t buf[16];
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    const int32_t rc = receive_data(line, buf, sizeof buf);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    free_port(line);
    std::printf("silent read: rc %d after %.3f s, cpu %.6f s\n", rc, wall, cpu);
    return cpu / wall;
}

}  // namespace

int main(int argc, char **argv) {
    const uint32_t size = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 0x100000;
    const uint32_t turnaround_us = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)) : 0;
    if (size == 0) {
        std::fprintf(stderr, "usage: protocol_bench [image-bytes] [turnaround-us]\n");
        return 2;
    }
    qt::TempDir dir;
    const std::string agent = dir.file("agent.bin");
    const std::string image = dir.file("image.bin");
    qt::write_bytes(agent, qt::pattern_bytes(4000, 3));
    qt::write_bytes(image, qt::pattern_bytes(size, 9));

    double ratio = 0, cpu_share = 0;
    {
        const std::string sim_dir = dir.file("line");
        qt::fs::create_directory(sim_dir);
        qt::SimDevice sim(sim_dir, {"--line-rate", "--dl-baud", std::to_string(BAUD), "--grant", std::to_string(GRANT),
                                    "--turnaround-us", std::to_string(turnaround_us)});
        if (!start_agent(sim, agent)) {
            std::fprintf(stderr, "agent download failed\n");
            return 1;
        }
        // The progress lines go to standard output as usual.
        const double cpu0 = cpu_seconds();
        const auto t0 = Clock::now();
        const int32_t rc = burn_image(line, BTYPE_AP, image.c_str(), IMAGE_ADDR, STYPE_AP_FLASH, 0, false, false, true);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = cpu_seconds() - cpu0;
        free_port(line);
        if (rc != 0) {
            std::fprintf(stderr, "burn failed\n");
            return 1;
        }
        const Wire w = burn_traffic(size);
        const double bound = w.seconds(BAUD, turnaround_us);
        ratio = wall / bound;
        cpu_share = cpu / wall;
        std::printf("image %u bytes at %u baud, grant %u, turnaround %u us\n", size, BAUD, GRANT, turnaround_us);
        std::printf("wire bound: %llu bytes, %llu pauses of 2 ms, %llu answers -> %.3f s\n",
                    static_cast<unsigned long long>(w.bytes), static_cast<unsigned long long>(w.pauses),
                    static_cast<unsigned long long>(w.answers), bound);
        std::printf("wall %.3f s, host cpu %.3f s\n", wall, cpu);
    }
    const std::string silent_dir = dir.file("silent");
    qt::fs::create_directory(silent_dir);
    const double silent_share = silent_cpu_share(silent_dir);

    std::printf("wall / bound   = %.4f (target <= 1.03)\n", ratio);
    std::printf("cpu / wall     = %.4f (target < 0.05)\n", cpu_share);
    std::printf("silent cpu     = %.6f of the wait\n", silent_share);
    return 0;
}
