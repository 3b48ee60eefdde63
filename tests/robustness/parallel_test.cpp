// Many devices at once: one Quillo per simulated device, all running
// together, each device ending with exactly its own image; and a second
// Quillo on a port already in use, which is refused without harm to the first.
#include <gtest/gtest.h>

#include <memory>

#include "robustness_support.h"
#include "test_support.h"

namespace {

constexpr int DEVICES = 8;

std::string hex(std::size_t v) {  // the read text takes hexadecimal numbers
    char buf[32];
    std::snprintf(buf, sizeof buf, "%zx", v);
    return buf;
}

struct Device {
    std::string dir;
    std::unique_ptr<qt::SimDevice> sim;
    std::vector<uint8_t> image;
    std::string cfg;
};

class ManyDevices : public testing::Test {
protected:
    // A device in a folder of its own, and a configuration burning `image` at 0.
    Device &add_device(std::vector<uint8_t> image, const rb::Strings &simArgs = {}) {
        Device d;
        d.dir = dir_.file("dev" + std::to_string(devices_.size()));
        qt::fs::create_directories(d.dir + "/sim");
        d.sim = std::make_unique<qt::SimDevice>(d.dir + "/sim", simArgs);
        d.image = std::move(image);
        qt::write_bytes(d.dir + "/ap.bin", d.image);
        qt::write_bytes(d.dir + "/agent.bin", qt::pattern_bytes(3000, 0xA6E47));
        d.cfg = d.dir + "/cfg.ini";
        qt::write_file(d.cfg, "[config]\ndlbaud = 115200\nagbaud = 921600\n[control]\nuart_timeout = 100\n"
                              "[agentboot]\nagpath = " + d.dir + "/agent.bin\n[system]\nsyspath = " + d.dir +
                                  "/ap.bin\nburnaddr = 0x0\n");
        devices_.push_back(std::move(d));
        return devices_.back();
    }

    std::unique_ptr<rb::Child> quillo(const Device &d, const std::string &name, const rb::Strings &action) {
        rb::Strings args = {"-p", d.sim->port(), "-c", d.cfg};
        args.insert(args.end(), action.begin(), action.end());
        return std::make_unique<rb::Child>(QUILLO_BIN, args, d.dir + "/" + name + ".out", d.dir + "/" + name + ".err");
    }

    static std::string log_of(const Device &d, const std::string &name) { return qt::read_text(d.dir + "/" + name + ".out"); }

    qt::TempDir dir_;
    std::vector<Device> devices_;
};

TEST_F(ManyDevices, EightQuillosBurnAndReadBackTogetherEachDeviceEndsWithItsImage) {
    for (int i = 0; i < DEVICES; ++i)
        add_device(qt::pattern_bytes(96 * 1024 + 777 * i, 0x5EED0u + static_cast<uint32_t>(i)));

    std::vector<std::unique_ptr<rb::Child>> runs;
    for (const auto &d : devices_) runs.push_back(quillo(d, "burn", {"-b", "AP"}));
    for (int i = 0; i < DEVICES; ++i) EXPECT_EQ(runs[i]->wait(), 0) << log_of(devices_[i], "burn");

    runs.clear();
    for (const auto &d : devices_)
        runs.push_back(quillo(d, "read", {"-s", "-R", "0 " + hex(d.image.size()) + " " + d.dir + "/back.bin"}));
    for (int i = 0; i < DEVICES; ++i) {
        const Device &d = devices_[i];
        SCOPED_TRACE("device " + std::to_string(i));
        EXPECT_EQ(runs[i]->wait(), 0) << log_of(d, "read");
        EXPECT_TRUE(qt::read_bytes(d.dir + "/back.bin") == d.image) << "the read-back differs";
        EXPECT_TRUE(d.sim->ap_flash(0, static_cast<uint32_t>(d.image.size())) == d.image) << "the flash differs";
        // Nothing of another image: the byte after the image is still erased.
        EXPECT_EQ(d.sim->ap_flash(static_cast<uint32_t>(d.image.size()), 1), std::vector<uint8_t>{0xFF});
        EXPECT_EQ(d.sim->events("image"),
                  rb::Strings{"image id=0x444b4249 stor=ap addr=0x0 size=" + std::to_string(d.image.size()) + " ok=1"});
    }
}

TEST_F(ManyDevices, ASecondQuilloOnAPortInUseFailsAtOnceAndLeavesTheFirstUnharmed) {
    // Line-rate pacing keeps the first burn on the line for about a second.
    const Device &d = add_device(qt::pattern_bytes(64 * 1024, 0xF1257u), {"--line-rate"});
    const rb::RecordWatch watch(d.dir + "/sim/events.log");
    auto first = quillo(d, "first", {"-b", "AP"});
    ASSERT_TRUE(watch.wait_for("dl_sync", 1, rb::Clock::now() + std::chrono::seconds(30)));

    const auto second = qt::run_quillo({"-p", d.sim->port(), "-c", d.cfg, "-b", "AP"});
    // The first still holds the line when the second has given up.
    EXPECT_EQ(first->pid() > 0 && kill(first->pid(), 0) == 0, true);
    EXPECT_FALSE(watch.has("image"));
    EXPECT_EQ(second.status, 255) << second.out;
    EXPECT_EQ(qt::log_messages(second.out, "ERROR"), rb::Strings{"Open com port fail, port = " + d.sim->port()});
    EXPECT_EQ(qt::log_messages(second.out, "INFO"), rb::Strings{"Burn action start, type = AP"});

    EXPECT_EQ(first->wait(), 0) << log_of(d, "first");
    EXPECT_TRUE(qt::log_messages(log_of(d, "first"), "ERROR").empty()) << log_of(d, "first");
    EXPECT_TRUE(d.sim->ap_flash(0, static_cast<uint32_t>(d.image.size())) == d.image);
    EXPECT_EQ(d.sim->events("dl_sync").size(), 2u);  // the first run's two syncs, no more
    EXPECT_EQ(d.sim->events("image").size(), 1u);
}

}  // namespace
