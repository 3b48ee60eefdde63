// End-to-end burn benchmark: `Quillo -b AP` of a 4 MiB image against
// quillo-sim pacing both directions at line rate (DL boot 115200, agent
// 921600). Prints the wall time, the wire-time bound of the whole run and
// their ratio, and the effective throughput. Exit status 1 when the ratio is
// above 1.05 or the burn failed.
//
//   cmake --build build --target burn_bench && build/bench/e2e/burn_bench [image_bytes]
//
// The bound is what the line itself needs: every frame and answer byte of
// the run at its stage's rate (10 bits a byte), the 2 ms pause after every
// handshake word, and the device's turnaround before every answer. Handshake
// echoes are left out: they travel during the host's last pause.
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
constexpr uint32_t GRANT = 4096;          // the device's block grant, both stages
constexpr uint32_t CHUNK = 65536;         // image chunk of the download
constexpr uint32_t HEADER_SIZE = 272;
constexpr uint32_t AGENT_SIZE = 3000;
constexpr double TURNAROUND_S = 0.0;      // quillo-sim default
constexpr double HANDSHAKE_PAUSE_S = 0.002;

// Bytes on the line at one rate, answers and host pauses.
struct Wire {
    double bytes = 0;
    double answers = 0;
    double pauses = 0;

    double seconds(uint32_t baud) const { return bytes * 10.0 / baud + answers * TURNAROUND_S + pauses; }
};

// One exchange. DL-boot framing: no CRC, data frames carry a 4-byte checksum.
// Agent framing: CRC-32 behind every command and every answer.
void exchange(Wire &w, bool dlBoot, uint32_t sendData, uint32_t answerData, bool dataFrame = false) {
    const uint32_t check = dlBoot ? (dataFrame ? 4 : 0) : 4;
    w.bytes += 8 + sendData + check;
    w.bytes += 6 + answerData + (dlBoot ? 0 : 4);
    w.answers += 1;
}

void handshake(Wire &w) {
    w.bytes += 2 * 4;  // two words a burst
    w.pauses += 2 * HANDSHAKE_PAUSE_S;
}

// Version (no answer data counted), selection (4-byte identifier), check.
void base_info(Wire &w, bool dlBoot) {
    exchange(w, dlBoot, 0, 0);
    exchange(w, dlBoot, 0, 4);
    exchange(w, dlBoot, 0, 0);
}

// Announcement and block pairs, then the done command.
void transfer(Wire &w, bool dlBoot, uint32_t size) {
    for (uint32_t remaining = size; remaining != 0;) {
        exchange(w, dlBoot, 4, 4);  // CMD_DATA_HEAD with the remaining count, grant back
        const uint32_t block = GRANT >= size ? size : (remaining < GRANT ? remaining : GRANT);
        exchange(w, dlBoot, block, 0, true);
        remaining -= block;
    }
    exchange(w, dlBoot, 0, 0);
}

double wire_bound_seconds(uint32_t imageSize) {
    Wire rom;  // at DL_BAUD
    handshake(rom);
    base_info(rom, true);
    transfer(rom, true, HEADER_SIZE);
    handshake(rom);
    base_info(rom, true);
    transfer(rom, true, AGENT_SIZE);

    Wire agent;  // at AG_BAUD
    handshake(agent);                     // LPC
    exchange(agent, false, 4, 0);         // burn one (AP flash: 4 data bytes)
    handshake(agent);
    handshake(agent);
    base_info(agent, false);
    transfer(agent, false, HEADER_SIZE);
    for (uint32_t done = 0; done < imageSize; done += CHUNK) {
        handshake(agent);
        base_info(agent, false);
        transfer(agent, false, imageSize - done < CHUNK ? imageSize - done : CHUNK);
    }
    exchange(agent, false, 0, 4);  // burn status
    return rom.seconds(DL_BAUD) + agent.seconds(AG_BAUD);
}

}  // namespace

int main(int argc, char **argv) {
    const uint32_t imageSize = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 4u << 20;
    qt::TempDir dir;
    const std::string agent = dir.file("agent.bin");
    const std::string image = dir.file("ap.bin");
    const std::string cfg = dir.file("cfg.ini");
    qt::write_bytes(agent, qt::pattern_bytes(AGENT_SIZE, 11));
    const auto imageBytes = qt::pattern_bytes(imageSize, 12);
    qt::write_bytes(image, imageBytes);
    qt::write_file(cfg, "[config]\ndlbaud = " + std::to_string(DL_BAUD) + "\nagbaud = " + std::to_string(AG_BAUD) +
                            "\n[agentboot]\nagpath = " + agent + "\n[system]\nsyspath = " + image +
                            "\nburnaddr = 0x0\n");

    qt::SimDevice sim(dir.path().string(), {"--line-rate", "--grant", std::to_string(GRANT)});
    const auto start = std::chrono::steady_clock::now();
    const auto run = qt::run_quillo({"-p", sim.port(), "-c", cfg, "-b", "AP"}, "", std::chrono::seconds(600));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const bool burnt = run.status == 0 && sim.ap_flash(0, imageSize) == imageBytes;
    const double bound = wire_bound_seconds(imageSize);
    const double ratio = wall / bound;
    std::printf("burn of %u bytes: %s\n", imageSize, burnt ? "ok" : "FAILED");
    std::printf("wall time        %.3f s\n", wall);
    std::printf("wire-time bound  %.3f s\n", bound);
    std::printf("ratio            %.4f (target at most 1.05)\n", ratio);
    std::printf("throughput       %.1f KiB/s\n", imageSize / 1024.0 / wall);
    if (!burnt) std::printf("%s\n%s\n", run.out.substr(run.out.size() > 4000 ? run.out.size() - 4000 : 0).c_str(), run.err.c_str());
    return burnt && ratio <= 1.05 ? 0 : 1;
}
