// Quillo against quillo-sim --noise-ber: the noise falls only where it is
// told (a rate, a probability) and a seed names the same flips again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using e2e::shown;

class Noise : public e2e::DeviceTest {
protected:
    // A burn of one AP image on a fresh device given `sim_args`.
    qt::RunResult burn(const std::vector<std::string> &sim_args) {
        start_sim(sim_args);
        return quillo({"-b", "AP"});
    }
    std::vector<std::string> flips(const std::string &dir) const { return sim_->events("noise to=" + dir); }
    // The device's events but the noise lines.
    std::vector<std::string> work() const {
        std::vector<std::string> v;
        for (const auto &e : sim_->events())
            if (e.rfind("noise ", 0) != 0) v.push_back(e);
        return v;
    }
};

TEST_F(Noise, ANoisyRateTheLineDoesNotRunAtLeavesTheBurnClean) {
    ini_.set("config", "agbaud", "460800");
    const auto image = add_image(e2e::KIND_AP, 0, 0x3000);
    const auto r = burn({"--noise-ber", "0.01@921600"});
    ASSERT_EQ(r.status, 0) << shown(r);
    EXPECT_TRUE(sim_->events("noise").empty()) << e2e::events_text(*sim_);
    EXPECT_EQ(sim_->ap_flash(0, static_cast<uint32_t>(image.size())), image);
}

TEST_F(Noise, NoiseOfZeroChangesNothing) {
    add_image(e2e::KIND_AP, 0, 0x3000);
    ASSERT_EQ(burn({}).status, 0);
    const auto clean = work();
    const auto r = burn({"--noise-ber", "0", "--seed", "3"});
    ASSERT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(sim_->events(), clean);
}

TEST_F(Noise, NoiseAtTheAgentsRateFailsTheBurnAndASeedRepeatsItsFlips) {
    ini_.set("control", "uart_timeout", "20");  // every failed read costs its budget
    add_image(e2e::KIND_AP, 0, 0x3000);
    const std::vector<std::string> noisy = {"--noise-ber", "0.01@921600", "--seed", "5"};
    const auto r = burn(noisy);
    EXPECT_NE(r.status, 0) << shown(r);
    EXPECT_EQ(r.out.find("Burn action success"), std::string::npos);
    // The boot ROM stage at 115200 went through untouched.
    EXPECT_EQ(sim_->events("agent_boot").size(), 1u) << e2e::events_text(*sim_);
    const auto to_device = flips("device");
    const auto to_host = flips("host");
    ASSERT_GE(to_device.size(), 2u);
    ASSERT_FALSE(to_host.empty());

    // Where in each direction's stream the flips fall is the seed's alone.
    ASSERT_NE(burn(noisy).status, 0);
    const auto again = flips("device");
    ASSERT_GE(again.size(), 2u);
    EXPECT_EQ(again[0], to_device[0]);
    EXPECT_EQ(again[1], to_device[1]);
    ASSERT_FALSE(flips("host").empty());
    EXPECT_EQ(flips("host").front(), to_host.front());
    ASSERT_NE(burn({"--noise-ber", "0.01@921600", "--seed", "6"}).status, 0);
    ASSERT_FALSE(flips("device").empty());
    EXPECT_NE(flips("device").front(), to_device.front());
}

}  // namespace
