// The real quillo-sim over its pseudo-terminal, spoken to through the serial
// module: rates, the flash file across runs, pacing, the link and the hang-up.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host_wire.h"
#include "test_support.h"
#include "win_comm.h"

namespace {

using namespace wire;
using Clock = std::chrono::steady_clock;

// The one serial port, closed on every path.
class HostPort {
public:
    HostPort(const std::string &path, uint32_t baud) { ok_ = port_.open_port(path.c_str(), baud, 100) == 0; }
    bool ok() const { return ok_; }

    bool send(const Bytes &b) { return port_.write_data(b.data(), b.size()) == 0; }
    std::optional<Bytes> receive(std::size_t n) {
        Bytes b(n);
        if (port_.read_data(b.data(), n) != 0) return std::nullopt;
        return b;
    }
    // The handshake word twice, 2 ms apart, as the host sends it; then the echo.
    std::optional<Bytes> sync(const Bytes &word, std::size_t answer_len) {
        if (!send(word)) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!send(word)) return std::nullopt;
        return receive(answer_len);
    }
    // One command; the answer read head first, then its data and check value.
    std::optional<Answer> command(const Bytes &frame, bool agent) {
        if (!send(frame)) return std::nullopt;
        auto head = receive(6);
        if (!head) return std::nullopt;
        auto rest = receive((*head)[5] + (agent ? 4u : 0u));
        if (!rest && ((*head)[5] != 0 || agent)) return std::nullopt;
        return parse_answer(cat(*head, rest.value_or(Bytes{})), agent);
    }
    // Version, selection and check, as before every transfer.
    bool base_info(uint32_t id, bool agent) {
        const auto version = command(host_frame(0x20, 0, {}, agent), agent);
        const auto sel = command(host_frame(0x21, 0, {}, agent), agent);
        const auto verify = command(host_frame(0x22, 0, {}, agent), agent);
        return version && version->state == 0 && sel && sel->state == 0 && sel->data == le32(id) && verify &&
               verify->state == 0;
    }
    uint8_t transfer(const Bytes &data, bool agent) {
        uint32_t remaining = uint32_t(data.size());
        uint16_t block = 0;
        while (remaining != 0) {
            const auto head = command(host_frame(0x31, 0, le32(remaining), agent), agent);
            if (!head || head->state != 0) return 0xFF;
            const uint32_t grant = std::min(get32(head->data, 0), remaining);
            const auto off = long(data.size() - remaining);
            const auto ack = command(host_frame(0x32, uint8_t(block++), Bytes(data.begin() + off, data.begin() + off + grant), agent), agent);
            if (!ack || ack->state != 0) return 0xFF;
            remaining -= grant;
        }
        const auto done = command(host_frame(0x3A, 0, {}, agent), agent);
        return done ? done->state : 0xFF;
    }

private:
    SerialPort port_{stdout_log()};
    bool ok_ = false;
};

const std::vector<std::string> SMALL_FLASH = {"--ap-size", "0x10000", "--cp-size", "0x10000"};

// The boot ROM stage as the host runs it, at the DL rate.
void download_agent(const std::string &port) {
    HostPort p(port, DL_BAUD);
    ASSERT_TRUE(p.ok());
    const Bytes agent = qt::pattern_bytes(600);
    ASSERT_EQ(p.sync(DL_WORD, 5), cat(DL_WORD, {0x00}));
    ASSERT_TRUE(p.base_info(HEAD_ID, false));
    ASSERT_EQ(p.transfer(image_header(AGBOOT_ID, 0, agent, AG_BAUD), false), 0);
    ASSERT_EQ(p.sync(DL_WORD, 5), cat(DL_WORD, {0x00}));
    ASSERT_TRUE(p.base_info(AGBOOT_ID, false));
    ASSERT_EQ(p.transfer(agent, false), 0);
}

TEST(SimPty, AnswersTheDlHandshakeOfTheSerialModule) {
    qt::TempDir dir;
    qt::SimDevice dev(dir.path().string());
    HostPort p(dev.port(), 115200);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.sync(DL_WORD, 5), cat(DL_WORD, {0x00}));
    // The burst's second word stays unanswered.
    EXPECT_FALSE(p.receive(1));
    EXPECT_EQ(dev.events(), std::vector<std::string>{"dl_sync"});
}

TEST(SimPty, IgnoresTheBootRomSpokenToAtTheWrongRate) {
    qt::TempDir dir;
    qt::SimDevice dev(dir.path().string());
    {
        HostPort p(dev.port(), 9600);
        ASSERT_TRUE(p.ok());
        EXPECT_FALSE(p.sync(DL_WORD, 4));
    }
    EXPECT_EQ(dev.events(), std::vector<std::string>{"wrong_baud stage=rom expected=115200 actual=9600"});
    // The same device at the right rate.
    HostPort p(dev.port(), 115200);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.sync(DL_WORD, 5), cat(DL_WORD, {0x00}));
}

TEST(SimPty, KeepsTheFlashInItsFileAcrossRuns) {
    qt::TempDir dir;
    const std::string flash = dir.file("flash.bin");
    const Bytes stored = {0x00, 0x01, 0x7F, 0xFE};  // complemented: FF FE 80 01
    Bytes file(0x20000, 0);
    std::copy(stored.begin(), stored.end(), file.begin() + 0x100);
    qt::write_bytes(flash, file);
    {
        qt::SimDevice dev(flash, dir.file("events1.log"), SMALL_FLASH);
        download_agent(dev.port());
        HostPort p(dev.port(), AG_BAUD);
        ASSERT_TRUE(p.ok());
        ASSERT_EQ(p.sync(LPC_WORD, 4), LPC_WORD);
        const auto rd = p.command(lpc_frame(0x21, cat(le32(4), le32(0x100))), true);
        ASSERT_TRUE(rd);
        EXPECT_EQ(rd->data, (Bytes{0xFF, 0xFE, 0x80, 0x01}));
        // Write through an erase and read it back from the file after the run.
        ASSERT_EQ(p.command(lpc_frame(0x10, cat(le32(0x1000), le32(0))), true)->state, 0);
    }
    const Bytes after = qt::read_bytes(flash);
    ASSERT_EQ(after.size(), 0x20000u);
    EXPECT_EQ(Bytes(after.begin() + 0x100, after.begin() + 0x104), Bytes(4, 0x00)) << "erased, stored complemented";
}

TEST(SimPty, PacesAnswersAtTheLineRateAndTheTurnaround) {
    const struct {
        std::vector<std::string> args;
        Clock::duration at_least;
    } cases[] = {
        // The first word in and the 5-byte answer out, ten bit times a byte, at 1200 bit/s.
        {{"--line-rate", "--dl-baud", "1200"}, std::chrono::milliseconds(70)},
        {{"--turnaround-us", "300000"}, std::chrono::milliseconds(300)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        qt::TempDir dir;
        qt::SimDevice dev(dir.path().string(), c.args);
        HostPort p(dev.port(), c.args[0] == "--line-rate" ? 1200 : DL_BAUD);
        ASSERT_TRUE(p.ok());
        const auto t0 = Clock::now();
        ASSERT_TRUE(p.send(DL_WORD));
        ASSERT_TRUE(p.send(DL_WORD));
        Bytes got;
        const auto deadline = t0 + std::chrono::seconds(5);
        while (got.size() < 5 && Clock::now() < deadline)
            if (auto b = p.receive(1)) got.push_back((*b)[0]);
        EXPECT_EQ(got, cat(DL_WORD, {0x00}));
        EXPECT_GE(Clock::now() - t0, c.at_least);
    }
}

TEST(SimPty, LinksThePortAndHangsUpAfterTheChosenEvent) {
    qt::TempDir dir;
    const std::string link = dir.file("ttyQUILLO");
    qt::SimDevice dev(dir.path().string(), {"--link", link, "--hangup-after", "dl_sync"});
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), dev.port());

    HostPort p(link, DL_BAUD);
    ASSERT_TRUE(p.ok());
    // The line drops right after the handshake: its answer may be lost with it.
    p.sync(DL_WORD, 5);
    // The device is gone: the line has hung up and the link is removed.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, dev.pid(), 0));
    ASSERT_GE(pidfd, 0);
    pollfd exited{pidfd, POLLIN, 0};
    EXPECT_EQ(poll(&exited, 1, 5000), 1);
    close(pidfd);
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    EXPECT_FALSE(p.send(DL_WORD) && p.receive(1));
}

TEST(SimCommandLine, HelpListsEveryOptionAndBadValuesAreRefused) {
    const auto help = qt::run_program(QUILLO_SIM_BIN, {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *opt : {"--flash", "--ap-size", "--cp-size", "--cp-base", "--link", "--record", "--dl-baud",
                            "--app", "--grant", "--grant-rom", "--grant-agent", "--grant-exact", "--line-rate",
                            "--turnaround-us", "--silent", "--silent-after", "--refuse", "--refuse-addr",
                            "--corrupt-crc", "--wrong-echo", "--short-read", "--burn-status", "--drop-dl-fifth",
                            "--handshake-from", "--hangup-after", "--short-answer", "--late", "--stray", "--silent-at",
                            "--hangup-at", "--noise-ber", "--seed", "data-head", "burn-status", "lpc-sync", "agent_boot"})
        EXPECT_TRUE(help.out.find(std::string(opt) + " ") != std::string::npos ||
                    help.out.find(std::string(opt) + "\n") != std::string::npos)
            << opt;

    const std::vector<std::vector<std::string>> bad = {
        {"--refuse", "nosuch"}, {"--silent-after", "block:0"}, {"--silent-at", "read:1:2"}, {"--grant", "0x10011"}, {"--dl-baud", "0"},
        {"--late", "read:1:1:x"}, {"--late", "read:1:1:5:6"}, {"--late", "read:0:1:5"}, {"--stray", "read:1:1:5"},
        {"--ap-size", "0", "--cp-size", "0"}, {"--bogus"},
        {"--noise-ber", "1.5"}, {"--noise-ber", "-0.1"}, {"--noise-ber", "1e-4@0"}, {"--noise-ber", "x"}, {"--seed", "-1"},
    };
    for (const auto &args : bad) {
        const auto r = qt::run_program(QUILLO_SIM_BIN, args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
    }
}

}  // namespace
