// [config] agbaud_fallback: a line that fails at the agent's rate steps down
// to the next lower one (reset through the agent, sync, the agent announcing
// that rate) and the work goes on there; without the list, or for a device
// that says no, nothing changes. The line is quillo-sim --noise-ber.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using Strings = std::vector<std::string>;
using e2e::shown;

const std::string STEP_DOWN = "Line failing at 921600 baud, trying 460800 baud";

class StepDown : public e2e::DeviceTest {
protected:
    void SetUp() override {
        e2e::DeviceTest::SetUp();
        ini_.set("control", "uart_timeout", "20");
    }
    void fallback(const std::string &rates) { ini_.set("config", "agbaud_fallback", rates); }
    // A line that flips bits at the agent's rate only, as the given seed does.
    qt::SimDevice &noisy_sim(int seed, const std::string &at = "@921600") {
        return start_sim({"--noise-ber", "1e-4" + at, "--seed", std::to_string(seed)});
    }
    static bool logged(const qt::RunResult &r, const std::string &message) {
        return qt::contains_line(qt::log_messages(r.out), message);
    }
};

// Burn, read and erase each end exact, the burn at the lower rate (a read's
// small pieces mostly come through at 1e-4), whatever the seed; each action
// meets the device in its boot ROM, over the same flash.
TEST_F(StepDown, ALineBadAtTheAgentsRateFinishesTheWorkLower) {
    const auto image = add_image(e2e::KIND_AP, 0x0, 0x20000);
    fallback("460800 115200");
    for (int seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string flash = noisy_sim(seed).flash_file();
        const auto again = [&](const std::string &name) -> qt::SimDevice & {
            sim_.reset();
            sim_ = std::make_unique<qt::SimDevice>(flash, dir_.file(name + ".log"),
                                                   Strings{"--noise-ber", "1e-4@921600", "--seed", std::to_string(seed)});
            return *sim_;
        };
        const auto burn = quillo({"-b", "AP"});
        ASSERT_EQ(burn.status, 0) << shown(burn);
        EXPECT_TRUE(logged(burn, STEP_DOWN)) << shown(burn);
        EXPECT_TRUE(logged(burn, "Work finished at 460800 baud")) << shown(burn);
        EXPECT_EQ(sim_->ap_flash(0, 0x20000), image);

        again("read");
        const auto read = quillo({"-R", "0 20000 " + dir_.file("back.bin")});
        ASSERT_EQ(read.status, 0) << shown(read);
        EXPECT_EQ(qt::read_bytes(dir_.file("back.bin")), image);

        auto &erasing = again("erase");
        const auto erase = quillo({"-e", "0 20000"});
        ASSERT_EQ(erase.status, 0) << shown(erase);
        EXPECT_EQ(erasing.ap_flash(0, 0x20000), std::vector<uint8_t>(0x20000, 0xFF));
    }
}

// A burn list whose second image fails at the agent's rate: the first is
// not burnt again, the second is, at the lower rate.
TEST_F(StepDown, ABurnListGoesOnWithWhatWasLeft) {
    const auto bl = add_image(e2e::KIND_BL, 0x0, 200);
    const auto ap = add_image(e2e::KIND_AP, 0x40000, 0x20000);
    fallback("460800");
    auto &sim = noisy_sim(2);
    const auto r = quillo({"-B", "BL AP"});
    ASSERT_EQ(r.status, 0) << shown(r);
    EXPECT_TRUE(logged(r, STEP_DOWN)) << shown(r);
    EXPECT_EQ(sim.ap_flash(0, 200), bl);
    EXPECT_EQ(sim.ap_flash(0x40000, 0x20000), ap);
    EXPECT_EQ(sim.events("image").size(), 2u) << "each image burnt once";
}

// Where the step-down must not change anything: no list, a device that says
// no, a line bad at every rate (a clean failure after the last).
TEST_F(StepDown, WhereItDoesNotHelpTheRunFailsAsItWould) {
    add_image(e2e::KIND_AP, 0x0, 0x20000);
    const struct {
        const char *name;
        std::string rates;
        Strings sim;
        bool stepsDown;
    } rows[] = {
        {"no fallback list", "", {"--noise-ber", "1e-4@921600", "--seed", "1"}, false},
        {"the device refuses the image", "460800", {"--refuse", "burn-one:1:20"}, false},
        {"noise at every rate", "460800", {"--noise-ber", "3e-3", "--seed", "1"}, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        fallback(row.rates);
        start_sim(row.sim);
        const auto r = quillo({"-b", "AP"});
        EXPECT_EQ(r.status, 255) << shown(r);
        EXPECT_EQ(logged(r, STEP_DOWN), row.stepsDown) << shown(r);
        EXPECT_FALSE(logged(r, "Burn action success")) << shown(r);
    }
}

// Rates the image header cannot announce, or not each lower than the one
// before, are refused with the key and the value before the device is touched.
TEST_F(StepDown, BadFallbackListsAreRefused) {
    add_image(e2e::KIND_AP, 0x0, 0x1000);
    const struct {
        const char *rates, *why;
    } rows[] = {
        {"460800 500000", "each rate is lower than the one before it"},
        {"921600", "each rate is lower than the one before it"},
        {"460850", "each rate is a multiple of 100"},
        {"3276800 115200", "each rate is at most 3276700"},
        {"fast", "a rate is a decimal number of baud"},
        {"0", "each rate is a multiple of 100"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.rates);
        // The 3276800 row: below agbaud, above what the header can announce.
        ini_.set("config", "agbaud", std::string(row.rates).rfind("3276800", 0) == 0 ? "4000000" : "921600");
        fallback(row.rates);
        auto &sim = start_sim();
        const auto r = quillo({"-b", "AP"});
        EXPECT_EQ(r.status, 255) << shown(r);
        const Strings errors = qt::log_messages(r.out, "ERROR");
        ASSERT_FALSE(errors.empty()) << shown(r);
        EXPECT_EQ(errors.front(), "Ini value is not valid: [config] agbaud_fallback = " + std::string(row.rates) +
                                      " (" + row.why + ")");
        EXPECT_TRUE(sim.events().empty()) << "the device was touched";
    }
}

}  // namespace
