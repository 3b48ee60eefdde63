// Burn and burn list, end to end: the real Quillo against quillo-sim.
#include <gtest/gtest.h>

#include "e2e_fixture.h"

namespace {

using e2e::DeviceTest;
using e2e::shown;

struct BurnCase {
    e2e::ImageKind kind;
    const char *storage;  // storage_type text, "" for none
    uint32_t addr;
    std::size_t size;
    bool cpFlash;  // where the image must land
};

class Burn : public DeviceTest {};

TEST_F(Burn, EveryImageTypeLandsInItsFlashAndReadsBack) {
    const BurnCase cases[] = {
        {e2e::KIND_BL, "", 0x0, 5000, false},
        {e2e::KIND_AP, "", 0x108000, 200000, false},  // first chunk shortened to the 64 KiB boundary
        {e2e::KIND_CP, "", 0x20000, 70000, true},     // no storage key: the CP flash
        {e2e::KIND_FF, "cp_flash", 0x40000, 3000, true},
        {e2e::KIND_FF, "ap_flash", 0x48000, 3000, false},
        {e2e::KIND_OTHER[0], "ap_flash", 0x300000, 4096, false},
        {e2e::KIND_OTHER[1], "cp_flash", 0x60000, 4097, true},
        {e2e::KIND_OTHER[2], "ap_flash", 0x310000, 100, false},
        {e2e::KIND_OTHER[3], "cp_flash", 0x70000, 66000, true},
        {e2e::KIND_OTHER[4], "nand", 0x320000, 1234, false},  // names neither flash: burnt as AP
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind.type) + " " + c.storage);
        auto &sim = start_sim();
        const auto image = add_image(c.kind, c.addr, c.size, c.storage);
        const auto burn = quillo({"-b", c.kind.type});
        ASSERT_EQ(burn.status, 0) << shown(burn);
        EXPECT_EQ(sim.events("image"),
                  std::vector<std::string>{"image id=" + e2e::hex(c.kind.imageId) + " stor=" + (c.cpFlash ? "cp" : "ap") +
                                           " addr=" + e2e::hex(c.addr) + " size=" + std::to_string(c.size) + " ok=1"});
        EXPECT_EQ(c.cpFlash ? sim.cp_flash(c.addr, c.size) : sim.ap_flash(c.addr, c.size), image);

        // Read it back through the running agent into a file whose name has blanks.
        const std::string back = dir_.file(std::string("read back ") + c.kind.type + ".bin");
        char range[64];
        std::snprintf(range, sizeof range, "%x %zx ", (c.cpFlash ? e2e::CP_BASE : 0u) + c.addr, c.size);
        const auto read = quillo({"-s", "-R", range + back});
        ASSERT_EQ(read.status, 0) << shown(read);
        EXPECT_EQ(qt::read_bytes(back), image);
    }
}

TEST_F(Burn, LogsTheRunInOrderAndOpensThePortOncePerStage) {
    auto &sim = start_sim();
    add_image(e2e::KIND_AP, 0x10000, 140000);
    const auto r = quillo({"-b", "ap"});
    ASSERT_EQ(r.status, 0) << shown(r);
    const auto info = qt::log_messages(r.out, "INFO");
    const std::string open = "Open com port success, port = " + sim.port();
    const std::vector<std::string> milestones = {"Burn action start, type = ap", open, "DL boot sync success",
                                                 "Download agentboot success", open, "Current progress: 46%",
                                                 "Current progress: 93%", "Current progress: 100%",
                                                 "Burn action success"};
    auto at = info.begin();
    for (const auto &m : milestones) {
        at = std::find(at, info.end(), m);
        ASSERT_NE(at, info.end()) << "missing or out of order: " << m << "\n" << shown(r);
    }
    EXPECT_EQ(e2e::count_of(info, open), 2u);
    EXPECT_TRUE(qt::log_messages(r.out, "ERROR").empty());
    EXPECT_EQ(sim.events("agent_boot"), std::vector<std::string>{"agent_boot size=3000 ok=1"});
    EXPECT_TRUE(sim.events("wrong_baud").empty()) << e2e::events_text(sim);
}

TEST_F(Burn, SkipFlagTalksOnlyToTheRunningAgent) {
    auto &sim = start_sim();
    const auto image = add_image(e2e::KIND_AP, 0x20000, 9000);
    ASSERT_EQ(quillo({"-b", "AP"}).status, 0);
    const std::size_t before = sim.events().size();

    const auto r = quillo({"-s", "-b", "AP"});
    ASSERT_EQ(r.status, 0) << shown(r);
    const auto info = qt::log_messages(r.out, "INFO");
    EXPECT_TRUE(qt::contains_line(info, "Skip agentboot download"));
    EXPECT_EQ(e2e::count_of(info, "Open com port success, port = " + sim.port()), 1u);
    const auto events = sim.events();
    for (std::size_t i = before; i < events.size(); ++i) {
        for (const char *rom : {"dl_sync", "agent_boot", "wrong_baud", "header stage=rom", "block stage=rom"})
            EXPECT_NE(events[i].rfind(rom, 0), 0u) << events[i];
    }
    EXPECT_EQ(sim.events("image").size(), 2u);
    EXPECT_EQ(sim.ap_flash(0x20000, 9000), image);
}

TEST_F(Burn, DetectSendsTheAtCommandOnTheDlBootPortBeforeTheSync) {
    add_image(e2e::KIND_AP, 0x0, 1000);
    // atbaud 0 cannot be opened: the burn must not use it.
    ini_.set("control", "detect", "1").set("control", "atreset", "AT+QRST").set("control", "atbaud", "0");
    ini_.set("control", "debug", "1");
    auto &sim = start_sim({"--app"});
    const auto r = quillo({"-b", "AP"});
    ASSERT_EQ(r.status, 0) << shown(r);
    const auto events = sim.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "at cmd=AT+QRST");
    EXPECT_EQ(events[1], "dl_sync");
    EXPECT_TRUE(sim.events("wrong_baud").empty()) << e2e::events_text(sim);
    // The AT line goes out on the port the DL-boot stage opened.
    const long opened = e2e::log_index(r.out, "Open com port success, port = " + sim.port());
    const long at = e2e::line_index(r.out, e2e::AT_QRST_DUMP);
    ASSERT_GE(opened, 0);
    EXPECT_GT(at, opened);

    // A device already in its boot ROM ignores the AT line and still gets the sync.
    ini_.set("control", "uart_timeout", "20").set("control", "debug", "0");
    auto &rom = start_sim();
    const auto again = quillo({"-b", "AP"});
    ASSERT_EQ(again.status, 0) << shown(again);
    EXPECT_TRUE(rom.events("at").empty());
    EXPECT_EQ(rom.events("image").size(), 1u);
}

TEST_F(Burn, ResetComesAfterTheSuccessLineAndLeavesTheDeviceInItsBootRom) {
    auto &sim = start_sim();
    add_image(e2e::KIND_BL, 0x0, 2000);
    const auto r = quillo({"-b", "BL", "-r"});
    ASSERT_EQ(r.status, 0) << shown(r);
    const auto info = qt::log_messages(r.out, "INFO");
    const auto ok = std::find(info.begin(), info.end(), "Burn action success");
    ASSERT_NE(ok, info.end());
    EXPECT_NE(std::find(ok, info.end(), "System reset success"), info.end());
    const auto events = sim.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "reset");

    // Back in the boot ROM: a full burn runs again.
    const auto again = quillo({"-b", "BL"});
    ASSERT_EQ(again.status, 0) << shown(again);
    EXPECT_EQ(sim.events("agent_boot").size(), 2u);
}

// --- Burn list ---------------------------------------------------------------

class BurnList : public DeviceTest {
protected:
    // The image ids of the image events, in order.
    static std::vector<std::string> burnt(const qt::SimDevice &sim) {
        std::vector<std::string> ids;
        for (const auto &e : sim.events("image")) ids.push_back(e.substr(6, e.find(' ', 6) - 6));
        return ids;
    }
    static std::string id(const e2e::ImageKind &k) { return "id=" + e2e::hex(k.imageId); }
};

TEST_F(BurnList, TypesBurnInTableOrderWithOneAgentDownload) {
    add_image(e2e::KIND_BL, 0x0, 3000);
    add_image(e2e::KIND_AP, 0x100000, 70000);
    add_image(e2e::KIND_CP, 0x0, 2000);
    const struct {
        const char *list;
        std::vector<std::string> ids;
    } cases[] = {
        {"ap bl", {id(e2e::KIND_BL), id(e2e::KIND_AP)}},
        {"AP AP", {id(e2e::KIND_AP)}},
        {"BLAP", {id(e2e::KIND_BL), id(e2e::KIND_AP)}},
        {"cp,ap;bl", {id(e2e::KIND_BL), id(e2e::KIND_AP), id(e2e::KIND_CP)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list);
        auto &sim = start_sim();
        const auto r = quillo({"-B", c.list});
        ASSERT_EQ(r.status, 0) << shown(r);
        EXPECT_EQ(burnt(sim), c.ids);
        EXPECT_EQ(sim.events("agent_boot").size(), 1u);
        EXPECT_EQ(sim.events("dl_sync").size(), 2u);  // before the agent's header and before the agent
        const auto info = qt::log_messages(r.out, "INFO");
        EXPECT_TRUE(qt::contains_line(info, "Burn " + std::to_string(c.ids.size()) + " files"));
        EXPECT_TRUE(qt::contains_line(info, std::string("Burnlist = ") + c.list));
        EXPECT_EQ(info.back(), "Burnlist success");
    }
}

TEST_F(BurnList, ResetOnlyAfterTheLastImage) {
    add_image(e2e::KIND_BL, 0x0, 3000);
    add_image(e2e::KIND_AP, 0x100000, 5000);
    add_image(e2e::KIND_CP, 0x0, 2000);
    auto &sim = start_sim();
    const auto r = quillo({"-B", "bl ap cp", "-r"});
    ASSERT_EQ(r.status, 0) << shown(r);
    const auto events = sim.events();
    EXPECT_EQ(sim.events("reset").size(), 1u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "reset");
    EXPECT_EQ(burnt(sim), (std::vector<std::string>{id(e2e::KIND_BL), id(e2e::KIND_AP), id(e2e::KIND_CP)}));
}

TEST_F(BurnList, SkipFlagSkipsTheAgentForEveryImage) {
    add_image(e2e::KIND_BL, 0x0, 3000);
    add_image(e2e::KIND_AP, 0x100000, 5000);
    auto &sim = start_sim();
    ASSERT_EQ(quillo({"-b", "BL"}).status, 0);
    const auto r = quillo({"-s", "-B", "bl ap"});
    ASSERT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(sim.events("agent_boot").size(), 1u);  // only the first, plain burn
    EXPECT_EQ(sim.events("image").size(), 3u);
}

// Every listed image is checked before the device is touched: a missing one
// is named, and nothing is burnt.
TEST_F(BurnList, AMissingImageStopsTheListBeforeAnyBurn) {
    add_image(e2e::KIND_BL, 0x0, 3000);
    add_image(e2e::KIND_CP, 0x0, 2000);
    const std::string missing = dir_.file("no-such-ap.bin");
    ini_.set("system", "syspath", missing);
    auto &sim = start_sim();
    const auto r = quillo({"-B", "bl ap cp", "-r"});
    EXPECT_EQ(r.status, 255) << shown(r);
    EXPECT_EQ(qt::log_messages(r.out, "ERROR"),
              (std::vector<std::string>{"Image file not found: " + missing, "Download image fail", "Burnlist fail"}));
    EXPECT_TRUE(sim.events().empty()) << e2e::events_text(sim);
}

TEST_F(BurnList, NoTypeNameIsRefusedBeforeAnyBurn) {
    start_sim();
    const auto r = quillo({"-B", "xyz"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(qt::log_messages(r.out, "ERROR"),
              std::vector<std::string>{"burnlist params is unsupport, params = XYZ"});
    EXPECT_TRUE(sim_->events().empty());
}

}  // namespace
