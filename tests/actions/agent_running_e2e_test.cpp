// A board still running the agent of an earlier burn ignores the boot ROM's
// sync. After a failed sync Quillo tries one agent handshake at agbaud: an
// answer is said on standard error, beside log lines that stay as they are;
// the action fails either way. The library tries no such handshake.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "action.h"
#include "e2e_fixture.h"
#include "profile.h"
#include "win_comm.h"

namespace {

using Strings = std::vector<std::string>;

class AgentRunning : public e2e::DeviceTest {
protected:
    void SetUp() override {
        e2e::DeviceTest::SetUp();
        ini_.set("control", "uart_timeout", "10");  // the failed sync takes 0.42 s per ms of it
        add_image(e2e::KIND_AP, 0x0, 0x1000);
    }
};

TEST_F(AgentRunning, QuilloSaysSoOnStandardErrorAndStillFails) {
    const struct {
        const char *name;
        Strings simArgs;
        const char *err;
    } rows[] = {
        {"agent at agbaud", {"--agent-running", "921600"},
         "Quillo: the agent is already running: use -s, or reset the device with -r after the burn\n"},
        {"silent board", {"--silent"}, ""},
        // The agent runs at another rate than agbaud says: nothing is known of it.
        {"agent at another rate", {"--agent-running", "460800"}, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        qt::SimDevice &sim = start_sim(row.simArgs);
        const qt::RunResult r = quillo({"-b", "AP"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, row.err);
        // The log is that of any board that does not answer.
        EXPECT_EQ(qt::log_messages(r.out), (Strings{"Burn action start, type = AP",
                                                    "Open com port success, port = " + sim.port(),
                                                    "Dl boot handshake", "DL boot sync fail"}));
        EXPECT_TRUE(sim.events("image").empty());
    }

    // The hint's way out: with -s the running agent takes the burn.
    qt::SimDevice &sim = start_sim({"--agent-running", "921600"});
    const qt::RunResult r = quillo({"-b", "AP", "-s"});
    EXPECT_EQ(r.status, 0) << e2e::shown(r);
    EXPECT_EQ(sim.events("image").size(), 1u);
}

struct CollectedLog final : LogSink {
    std::string text;
    void write(std::string_view line) override { text += line; }
};

// Only the boot ROM's sync goes out: the host's line stays as it was.
TEST_F(AgentRunning, TheLibraryTriesNoAgentHandshake) {
    qt::SimDevice &sim = start_sim({"--agent-running", "921600"});
    CollectedLog log;
    SerialPort port(log);
    const ActionContext ctx{{port, log, ignored_progress()}, gTessaline_profile};
    stPrimCliCfg request{};
    copy_text(request.port, sim.port());
    copy_text(request.cfgFile, cfg());
    copy_text(request.burnFileType, "AP");
    EXPECT_EQ(action_burn(ctx, &request), -1) << log.text;
    EXPECT_TRUE(sim.events("lpc_sync").empty()) << e2e::events_text(sim);
    EXPECT_EQ(qt::log_messages(log.text).back(), "DL boot sync fail");
}

}  // namespace
