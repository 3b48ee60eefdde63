// The port from one run to the next: the real Quillo against quillo-sim.
// Runs at rates with and without a B constant follow one another on one
// port; Ctrl-C, SIGTERM and SIGHUP in the middle of a run end it promptly
// through its failure path, say why in the log, and leave the port as it was
// found, with no exclusive flag for the next opener to trip over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "stopped_run.h"

namespace {

using namespace std::chrono_literals;

struct Row {
    const char *name;
    int signal;
    const char *expected;              // the ERROR line
    std::vector<std::string> simArgs;
    const char *stopAt;                // the log message (prefix) that the signal follows
};

class QuilloPort : public e2e::DeviceTest {
protected:
    void check(const Row &row) {
        SCOPED_TRACE(row.name);
        qt::SimDevice &sim = start_sim(row.simArgs);
        add_image(e2e::KIND_AP, 0x100000, 1024 * 1024);
        const termios2 before = stopped::cook(sim.port());

        const std::string out = dir_.file(std::string(row.name) + ".out");
        rb::Child quillo(QUILLO_BIN, {"-p", sim.port(), "-c", cfg(), "-b", "AP", "-r"}, out, out + ".err");
        ASSERT_TRUE(stopped::wait_for_message(out, row.stopAt)) << qt::read_text(out);
        const std::size_t seenBefore = qt::log_messages(qt::read_text(out)).size();
        const auto signalled = stopped::Clock::now();
        ASSERT_EQ(kill(quillo.pid(), row.signal), 0);
        // Only a hang fails here: the run ends within about 100 ms.
        ASSERT_TRUE(stopped::ends_within(quillo.pid(), 5000ms)) << qt::read_text(out);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(stopped::Clock::now() - signalled);
        std::printf("%s: ended %lld ms after the signal\n", row.name, static_cast<long long>(took.count()));
        EXPECT_EQ(quillo.wait(), 255);

        const auto msgs = qt::log_messages(qt::read_text(out));
        ASSERT_FALSE(msgs.empty());
        EXPECT_EQ(msgs.back(), row.expected);
        EXPECT_EQ(e2e::count_of(msgs, row.expected), 1u);
        for (std::size_t i = seenBefore; i < msgs.size(); ++i)
            EXPECT_EQ(msgs[i].find("success"), std::string::npos) << msgs[i];
        // The output's last line is that message, at ERROR.
        EXPECT_EQ(qt::log_messages(qt::lines_of(qt::read_text(out)).back(), "ERROR"),
                  std::vector<std::string>{row.expected});
        EXPECT_EQ(qt::read_text(out + ".err"), "");

        const stopped::PortState after = stopped::port_state(sim.port());
        EXPECT_EQ(after.exclusive, 0);
        EXPECT_TRUE(stopped::same_line(after.line, before));
    }
};

TEST_F(QuilloPort, InterruptedRunEndsAtOnceAndGivesThePortBack) {
    const Row rows[] = {
        // The boot ROM never answers: the handshake would take about 40 s.
        {"SIGINT in the handshake", SIGINT, "Interrupted by SIGINT", {"--silent"}, "Dl boot handshake"},
        // At the line's pace a 64 KiB chunk takes 0.7 s: the writes wait for room.
        {"SIGTERM in the image transfer", SIGTERM, "Interrupted by SIGTERM", {"--line-rate"}, "Current progress: "},
        // The terminal closed or the session dropped: as SIGTERM.
        {"SIGHUP in the handshake", SIGHUP, "Interrupted by SIGHUP", {"--silent"}, "Dl boot handshake"},
        {"SIGHUP in the image transfer", SIGHUP, "Interrupted by SIGHUP", {"--line-rate"}, "Current progress: "},
    };
    for (const auto &row : rows) check(row);
}

// Each run reopens the port at its agent rate after the boot ROM's 115200
// and resets the device back to its boot ROM at the end.
TEST_F(QuilloPort, AgentRatesFollowOneAnotherOnOnePort) {
    qt::SimDevice &sim = start_sim();
    add_image(e2e::KIND_AP, 0x100000, 4096);
    const termios2 before = stopped::cook(sim.port());
    std::size_t runs = 0;
    for (const char *agbaud : {"250000", "921600", "250000", "115200", "3000000", "460800"}) {
        SCOPED_TRACE(agbaud);
        ini_.set("config", "agbaud", agbaud);
        const qt::RunResult r = quillo({"-b", "AP", "-r"});
        ASSERT_EQ(r.status, 0) << e2e::shown(r);
        std::vector<std::string> announced;  // the agent-boot headers' rates, run by run
        for (const auto &e : sim.events("header"))
            if (e.find("stage=rom") != std::string::npos) announced.push_back(e.substr(e.find(" baud=") + 1));
        ASSERT_EQ(announced.size(), ++runs) << e2e::events_text(sim);
        EXPECT_EQ(announced.back().rfind("baud=" + std::string(agbaud) + " ", 0), 0u) << announced.back();
        EXPECT_EQ(sim.events("reset").size(), runs);
        EXPECT_TRUE(stopped::same_line(stopped::port_state(sim.port()).line, before));
    }
    EXPECT_TRUE(sim.events("wrong_baud").empty()) << e2e::events_text(sim);
}

}  // namespace
