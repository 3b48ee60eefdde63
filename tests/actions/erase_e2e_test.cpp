// Erase and read memory, end to end: the real Quillo against quillo-sim.
#include <gtest/gtest.h>

#include "e2e_fixture.h"

namespace {

using e2e::DeviceTest;
using e2e::shown;

// Drives the real Quillo through erases and memory reads, and judges the runs by exit status, log
// messages and what the simulator recorded or holds in flash. A plain run takes the device through
// the boot ROM and leaves the agent running, so later runs in the same test pass -s to reach that
// agent directly. Settings must be in ini_ before quillo(), which writes the configuration on each
// call, and start_sim() must come first because quillo() asks the device for its port.
class Erase : public DeviceTest {};

// Address and length are hexadecimal with or without 0x. Without a type of 1 the range is cut into
// pieces of at most 0x10000 counted from its own start, so 0x20000 bytes at 0x400 split at
// 0x10400. The type is read as decimal: 257 is 0x101, whose low byte is 1. In the last row the
// doubled space leaves the length empty and moves 20000 to the third field.
TEST_F(Erase, TextSelectsPiecesOrOneChipErase) {
    const struct {
        const char *text;
        std::vector<std::string> erases;
    } cases[] = {
        {"0 28000", {"erase addr=0x0 len=0x10000", "erase addr=0x10000 len=0x10000", "erase addr=0x20000 len=0x8000"}},
        {"0 28000 1", {"erase addr=0x0 len=0x28000"}},
        {"400 200 1", {"erase addr=0x400 len=0x200"}},
        {"0x400 0x20000", {"erase addr=0x400 len=0x10000", "erase addr=0x10400 len=0x10000"}},
        {"400 20000 257", {"erase addr=0x400 len=0x20000"}},  // type 257 is 1 in 8 bits
        {"400 20000 ab", {"erase addr=0x400 len=0x10000", "erase addr=0x10400 len=0x10000"}},
        {"400  20000", {}},  // empty length: nothing to erase
    };
    auto &sim = start_sim();
    bool agentRunning = false;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // One device serves all rows and its event list keeps growing, so only events past this
        // count belong to the current row.
        const std::size_t before = sim.events("erase").size();
        auto args = std::vector<std::string>{"-e", c.text};
        if (agentRunning) args.push_back("-s");
        const auto r = quillo(args);
        ASSERT_EQ(r.status, 0) << shown(r);
        agentRunning = true;
        const auto all = sim.events("erase");
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.erases);
        const auto info = qt::log_messages(r.out, "INFO");
        EXPECT_EQ(info.front(), "Erase action start");
        EXPECT_EQ(info.back(), "Erase action success");
    }
}

TEST_F(Erase, ErasesOnlyTheRange) {
    auto &sim = start_sim();
    const auto image = add_image(e2e::KIND_AP, 0x10000, 0x20000);
    ASSERT_EQ(quillo({"-b", "AP"}).status, 0);
    const auto r = quillo({"-s", "-e", "18000 8000"});
    ASSERT_EQ(r.status, 0) << shown(r);
    // The image fills 0x10000 to 0x30000 and the erase takes 0x18000 to 0x20000 out of it; both
    // neighbours must keep their bytes.
    EXPECT_EQ(sim.ap_flash(0x10000, 0x8000), std::vector<uint8_t>(image.begin(), image.begin() + 0x8000));
    EXPECT_EQ(sim.ap_flash(0x18000, 0x8000), std::vector<uint8_t>(0x8000, 0xFF));
    EXPECT_EQ(sim.ap_flash(0x20000, 0x10000), std::vector<uint8_t>(image.begin() + 0x10000, image.end()));
}

TEST_F(Erase, AtResetGoesOutOnAPortOfItsOwnAtTheAtRate) {
    ini_.set("control", "detect", "1").set("control", "atreset", "AT+QRST").set("control", "atbaud", "57600");
    ini_.set("control", "debug", "1");
    auto &sim = start_sim({"--app"});
    const auto r = quillo({"-e", "0 1000"});
    ASSERT_EQ(r.status, 0) << shown(r);
    const auto events = sim.events();
    ASSERT_GE(events.size(), 2u) << e2e::events_text(sim);
    EXPECT_EQ(events[0], "at cmd=AT+QRST");
    EXPECT_EQ(events[1], "dl_sync");
    EXPECT_EQ(sim.events("erase"), std::vector<std::string>{"erase addr=0x0 len=0x1000"});
    // The AT port opens and closes without log lines, before the DL-boot port.
    const long at = e2e::line_index(r.out, e2e::AT_QRST_DUMP);
    const long opened = e2e::log_index(r.out, "Open com port success, port = " + sim.port());
    // An index is -1 when nothing matches. This stops on a missing dump, and a missing open line
    // then fails the comparison below.
    ASSERT_GE(at, 0);
    EXPECT_LT(at, opened);
    EXPECT_EQ(e2e::count_of(qt::log_messages(r.out, "INFO"), "Open com port success, port = " + sim.port()), 2u);

    // An AT rate the port cannot take: the line cannot go out, the stage goes on,
    // and the device, still in its application, never answers the sync.
    ini_.set("control", "atbaud", "0").set("control", "debug", "0").set("control", "uart_timeout", "5");
    // Destroys the first device, so the sim reference above must not be used from here on.
    auto &app = start_sim({"--app"});
    const auto stuck = quillo({"-e", "0 1000"});
    EXPECT_EQ(stuck.status, 255) << shown(stuck);
    EXPECT_EQ(qt::log_messages(stuck.out, "ERROR"), std::vector<std::string>{"DL boot sync fail"});
    EXPECT_TRUE(app.events("at").empty());
}

TEST_F(Erase, SkipFlagOpensOnceAndSendsNoAtReset) {
    ini_.set("control", "detect", "1").set("control", "atreset", "AT+QRST").set("control", "uart_timeout", "20");
    auto &sim = start_sim();
    ASSERT_EQ(quillo({"-e", "0 1000"}).status, 0);  // device now runs its agent
    const std::size_t before = sim.events().size();
    const auto r = quillo({"-s", "-e", "1000 1000"});
    ASSERT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(e2e::count_of(qt::log_messages(r.out, "INFO"), "Open com port success, port = " + sim.port()), 1u);
    const auto events = sim.events();
    // Exactly two new events means that no AT command, boot ROM sync or agent download came with
    // the second run.
    ASSERT_EQ(events.size(), before + 2) << e2e::events_text(sim);
    EXPECT_EQ(events[before], "lpc_sync");
    EXPECT_EQ(events[before + 1], "erase addr=0x1000 len=0x1000");
}

// --- Read memory -------------------------------------------------------------

class ReadMemory : public DeviceTest {};

// Reads 0x200 bytes at 0x400 in pieces of 240. The second piece starts at 1024 + 240 = 1264 and
// brings 200 bytes, so the file holds the first piece alone and none of those 200.
TEST_F(ReadMemory, ShortAnswerKeepsTheEarlierPiecesAndFails) {
    auto &sim = start_sim({"--short-read", "200:2"});
    const auto image = add_image(e2e::KIND_AP, 0x400, 1000);
    ASSERT_EQ(quillo({"-b", "AP"}).status, 0);
    const std::string out = dir_.file("part.bin");
    const auto r = quillo({"-s", "-R", "400 200 " + out});
    EXPECT_EQ(r.status, 255) << shown(r);
    EXPECT_EQ(qt::log_messages(r.out, "ERROR"),
              (std::vector<std::string>{"ReadMem fail, addr = 1264, size = 240, readLen = 200", "ReadMem fail"}));
    EXPECT_TRUE(qt::contains_line(qt::log_messages(r.out, "INFO"), "LOG2"));
    EXPECT_EQ(qt::read_bytes(out), std::vector<uint8_t>(image.begin(), image.begin() + 240));
    (void)sim;
}

// A missing path passes the parameter check, unlike a missing length, and shows up only when the
// output file is opened.
TEST_F(ReadMemory, EmptyPathFailsOnlyInTheReadProcedure) {
    auto &sim = start_sim();
    const auto r = quillo({"-R", "400 100"});
    EXPECT_EQ(r.status, 255) << shown(r);
    EXPECT_EQ(qt::log_messages(r.out, "ERROR"),
              (std::vector<std::string>{"File could not access or has no permission to handle, path = ", "ReadMem fail"}));
    // The whole agent stage ran before.
    EXPECT_EQ(sim.events("agent_boot").size(), 1u);
    EXPECT_EQ(sim.events("lpc_sync").size(), 1u);
}

TEST_F(ReadMemory, SkipFlagOpensOnceAtTheAgentRate) {
    auto &sim = start_sim();
    const auto image = add_image(e2e::KIND_CP, 0x0, 500, "cp_flash");
    ASSERT_EQ(quillo({"-b", "CP"}).status, 0);
    const std::string out = dir_.file("cp.bin");
    // What was burned at CP address 0x0 is read back at 0x80000000, and 0x1f4 is the image's 500
    // bytes.
    const auto r = quillo({"-s", "-R", "0x80000000 0x1f4 " + out});
    ASSERT_EQ(r.status, 0) << shown(r);
    const auto info = qt::log_messages(r.out, "INFO");
    EXPECT_EQ(e2e::count_of(info, "Open com port success, port = " + sim.port()), 1u);
    // 500 bytes take three reads of 240, which carries the remaining count below zero: 500 - 3 *
    // 240 = -220.
    EXPECT_TRUE(qt::contains_line(info, "remain = -220"));
    EXPECT_EQ(info.back(), "ReadMem action success");
    EXPECT_EQ(qt::read_bytes(out), image);
    EXPECT_EQ(sim.events("read").size(), 3u);
}

}  // namespace
