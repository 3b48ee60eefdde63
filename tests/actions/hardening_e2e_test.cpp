// Hostile input and a hostile environment, end to end: numbers that do not
// fit, rates the header cannot carry, oversized files, a log reader that goes
// away and a process started without standard output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "e2e_fixture.h"

namespace {

using e2e::DeviceTest;
using e2e::shown;
using Strings = std::vector<std::string>;

class Hardening : public DeviceTest {};

// Each is refused before any device work: the device sees nothing.
TEST_F(Hardening, NumbersAndRatesThatDoNotFitAreRefusedBeforeAnyDeviceWork) {
    add_image(e2e::KIND_AP, 0x100000, 1000);
    struct Case {
        const char *name;
        std::pair<std::string, std::string> key;  // section, key
        std::string value;
        Strings action;
        Strings errors;
    };
    const Case cases[] = {
        {"burn address", {"system", "burnaddr"}, "0x100100000", {"-b", "AP"},
         {"Ini number does not fit 32 bits: [system] burnaddr = 0x100100000", "Ini file parse fail, path = "}},
        {"agent rate wrapping", {"config", "agbaud"}, "4295888896", {"-e", "0 1000"},
         {"Ini number does not fit 32 bits: [config] agbaud = 4295888896", "Ini file parse fail"}},
        {"agent rate beyond the header", {"config", "agbaud"}, "4000000", {"-R", "0 10 out.bin"},
         {"Agent baud rate 4000000 cannot be announced to the boot ROM, at most 3276799"}},
        {"erase length", {"config", "agbaud"}, "921600", {"-e", "100000 100000000"},
         {"Erase length does not fit 32 bits: 100000000", "Check erase parameters fail"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ini_.set(c.key.first, c.key.second, c.value);
        auto &sim = start_sim();
        const auto r = quillo(c.action);
        EXPECT_EQ(r.status, 255) << shown(r);
        Strings want = c.errors;
        if (want.back() == "Ini file parse fail, path = ") want.back() += cfg();
        EXPECT_EQ(qt::log_messages(r.out, "ERROR"), want);
        EXPECT_TRUE(sim.events().empty()) << e2e::events_text(sim);
        ini_.set(c.key.first, c.key.second, c.key.first == "config" ? "921600" : "0x100000");
    }
}

TEST_F(Hardening, LayoutNumbersThatDoNotFitEraseNothing) {
    const std::string layout = dir_.file("layout.json");
    qt::write_file(layout, R"({"cal": [{"begin": "0", "length": "1000", "offst_flag": "0", "stor_type": "ap_flash"},
                                       {"begin": "100000000", "length": "10", "offst_flag": "0", "stor_type": "x"}]})");
    ini_.set("storage_cfg", "format_path", layout);
    auto &sim = start_sim();
    const auto r = quillo({"-E", "cal"});
    EXPECT_EQ(r.status, 255) << shown(r);
    EXPECT_EQ(qt::log_messages(r.out, "ERROR"),
              (Strings{"Flash layout number does not fit 32 bits: cal[1].begin = 100000000, path = " + layout,
                       "Eraselist fail"}));
    EXPECT_TRUE(sim.events().empty()) << e2e::events_text(sim);
}

// Files far larger than any agent or layout are refused before they are read.
TEST_F(Hardening, OversizedAgentAndLayoutFilesAreRefused) {
    const auto sparse = [&](const std::string &path, off_t size) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    };
    const std::string agent = dir_.file("huge-agent.bin");
    sparse(agent, (16 << 20) + 1);
    ini_.set("agentboot", "agpath", agent);
    add_image(e2e::KIND_AP, 0x0, 1000);
    start_sim();
    const auto burn = quillo({"-b", "AP"});
    EXPECT_EQ(burn.status, 255) << shown(burn);
    EXPECT_EQ(qt::log_messages(burn.out, "ERROR"),
              (Strings{"Agent boot file too large: 16777217 bytes, at most 16777216, path = " + agent,
                       "Download agentboot fail"}));

    const std::string layout = dir_.file("huge.json");
    sparse(layout, (1 << 20) + 1);
    ini_.set("storage_cfg", "format_path", layout);
    const auto erase = quillo({"-E", "all"});
    EXPECT_EQ(erase.status, 255) << shown(erase);
    EXPECT_EQ(qt::log_messages(erase.out, "ERROR"),
              (Strings{"Json file too large: 1048577 bytes, at most 1048576, filepath = " + layout, "Eraselist fail"}));
}

// `Quillo ... | head -n 1`: the log reader leaves after one line, the burn,
// its status query and the reset still happen, and the exit status tells.
TEST_F(Hardening, ALogReaderThatGoesAwayEndsNoAction) {
    const auto image = add_image(e2e::KIND_AP, 0x100000, 200000);
    auto &sim = start_sim();
    const std::string cmd = std::string("'") + QUILLO_BIN + "' -p '" + sim.port() + "' -c '" + cfg() +
                            "' -b AP -r | head -n 1; echo \"quillo=${PIPESTATUS[0]}\" >&2";
    const auto r = qt::run_program("/bin/bash", {"-c", cmd});
    EXPECT_EQ(qt::lines_of(r.out).size(), 1u) << shown(r);
    EXPECT_NE(r.err.find("quillo=0"), std::string::npos) << shown(r);
    EXPECT_EQ(sim.events("image"), Strings{"image id=0x444b4249 stor=ap addr=0x100000 size=200000 ok=1"});
    EXPECT_EQ(sim.events("reset").size(), 1u);
    EXPECT_EQ(sim.ap_flash(0x100000, 200000), image);
}

// Started with standard output closed, Quillo puts the null device there
// before it opens the port, so the log never goes onto the serial line.
TEST_F(Hardening, ClosedStandardOutputNeverBecomesThePort) {
    ini_.set("control", "uart_timeout", "5");
    add_image(e2e::KIND_AP, 0x0, 1000);
    auto &sim = start_sim({"--silent"});  // the sync keeps the port open for a while
    const std::string config = cfg();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(STDOUT_FILENO);
        execl(QUILLO_BIN, QUILLO_BIN, "-p", sim.port().c_str(), "-c", config.c_str(), "-b", "AP",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // What descriptor 1 is once the process has set up (its port is open by then).
    std::string stdoutTarget, portSeen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline && portSeen.empty()) {
        std::error_code ec;
        for (const auto &entry : qt::fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            std::error_code lec;
            if (qt::fs::read_symlink(entry.path(), lec).string() == sim.port()) portSeen = entry.path().filename();
        }
        if (!portSeen.empty())
            stdoutTarget = qt::fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/1", ec).string();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(stdoutTarget, "/dev/null");
    EXPECT_FALSE(portSeen.empty()) << "the port never opened";
    EXPECT_NE(portSeen, "1");
}

}  // namespace
