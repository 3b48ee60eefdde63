// The protocol end to end against the simulated device over a real pty: the
// agent download, image burns, erase, memory read, reset, and the faults the
// device can be told to make.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "package.h"
#include "test_support.h"
#include "utils.h"
#include "win_comm.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint32_t DL_BAUD = 115200;
// Used twice and must stay one value: agent_info() puts it into the download parameters, and
// start_agent() reopens the port at it once the agent boot is down.
constexpr uint32_t AG_BAUD = 921600;
// The first burn test also spells this size out as text in its expected agent_boot event, so a new
// value has to be entered there too.
constexpr uint32_t AGENT_SIZE = 3000;

// The host side of every test here: one port, the log on standard output.
SerialPort g_host_port{stdout_log()};
// Stands after g_host_port because objects at namespace scope are initialised in order of
// declaration within a file. The tests share this one line, so a port left open by one test would
// reach into the next.
const Link line{g_host_port, stdout_log(), ignored_progress()};

// A simulated device with its own folder and an agent-boot file.
class Device {
public:
    // The simulator is started with the path of dir_, so the folder has to exist first; the order
    // of the members below sees to that. The agent file is written once the simulator object
    // exists and before any download asks for it.
    explicit Device(std::vector<std::string> args = {}) : sim_(dir_.path().string(), args) {
        agent_ = dir_.file("agent.bin");
        qt::write_bytes(agent_, qt::pattern_bytes(AGENT_SIZE, 7));
    }
    // Closes the host side while the simulator is still alive, since members are destroyed after
    // this body. It also runs when start_agent() failed and had closed the port itself, so
    // free_port is then called a second time.
    ~Device() { free_port(line); }

    // DL-boot handshake and agent download at the DL rate, then the port
    // reopened at the rate the agent boot was told.
    int32_t start_agent(uint32_t timeout_ms = 50) {
        if (init_port(line, sim_.port().c_str(), DL_BAUD, timeout_ms) != 0) return -1;
        // The && keeps the order: burn_agboot is tried only after the handshake succeeded. A
        // failure of either one becomes -1, so the caller cannot tell which step it was.
        const bool ok = burn_sync(line, SYNC_HANDSHAKE_DLBOOT, SYNC_REPEAT, true) == 0 &&
                        burn_agboot(line, &agent_info(), true) == 0;
        const int32_t rc = ok ? 0 : -1;
        // Closed on both paths before the result is looked at: a failed download leaves no open
        // port behind, and a good one needs the port free to open it at the new rate.
        free_port(line);
        if (rc != 0) return -1;
        return init_port(line, sim_.port().c_str(), AG_BAUD, timeout_ms);
    }

    const stAgDlInfo &agent_info() {
        // Starts from zeroes on each call, so nothing of an earlier call remains. The caller gets
        // a reference to the member, which the next call overwrites; a test that wants different
        // parameters has to copy it first.
        info_ = stAgDlInfo{};
        copy_text(info_.path, agent_);
        info_.baud = AG_BAUD;
        info_.type = HTYPE_NOHASH;
        info_.ctrlMaigc = 5;
        info_.apSize = 8;
        info_.cpSize = 4;
        return info_;
    }

    // Writes an image file and returns its path.
    std::string image(std::size_t size, uint32_t seed = 11) {
        // The name is made from the size alone. Two images of equal size on one Device share a
        // file, and the second replaces the first even when its seed differs.
        const std::string path = dir_.file("image-" + std::to_string(size) + ".bin");
        qt::write_bytes(path, qt::pattern_bytes(size, seed));
        return path;
    }

    // Gives a path without writing anything there; the missing-file case below depends on that.
    std::string file(const std::string &name) const { return dir_.file(name); }
    const qt::SimDevice &sim() const { return sim_; }

    // The sizes of the device's `transfer` events of one stage.
    std::vector<uint32_t> transfers(const std::string &stage) const {
        std::vector<uint32_t> sizes;
        // The closing " size=" ends the stage name, so a stage whose name merely begins with this
        // one does not match. For "transfer stage=agent size=272" the text behind the prefix is
        // "272", and stoul would stop at the first character that is not a digit.
        const std::string prefix = "transfer stage=" + stage + " size=";
        for (const auto &e : sim_.events("transfer"))
            if (e.rfind(prefix, 0) == 0) sizes.push_back(static_cast<uint32_t>(std::stoul(e.substr(prefix.size()))));
        return sizes;
    }

private:
    // Declared before sim_ on purpose: members are built in this order and destroyed in reverse,
    // so the simulator gets an existing folder and is gone before that folder is.
    qt::TempDir dir_;
    qt::SimDevice sim_;
    std::string agent_;
    stAgDlInfo info_{};
};

// Reduces the INFO messages to the percentages. The prefix is 18 characters long, so "Current
// progress: 16%" becomes "16%"; other messages are skipped and the order is kept.
std::vector<std::string> progress_lines(const std::string &out) {
    std::vector<std::string> lines;
    for (const auto &m : qt::log_messages(out, "INFO"))
        if (m.rfind("Current progress: ", 0) == 0) lines.push_back(m.substr(18));
    return lines;
}

using Strings = std::vector<std::string>;
using Sizes = std::vector<uint32_t>;

}  // namespace

TEST(DeviceE2E, AgentDownloadBurnReadBackAndReset) {
    Device dev;
    ASSERT_EQ(dev.start_agent(), 0);
    EXPECT_EQ(dev.sim().events("dl_sync").size(), 2u) << "before the header and before the agent boot";
    EXPECT_EQ(dev.sim().events("agent_boot"), Strings{"agent_boot size=3000 ok=1"});
    // Two transfers go to the boot ROM: a header of 272 bytes, then the agent file itself.
    EXPECT_EQ(dev.transfers("rom"), (Sizes{272, AGENT_SIZE}));
    EXPECT_TRUE(dev.sim().events("wrong_baud").empty());

    const std::string img = dev.image(200000);
    // Capturing starts after the agent download, so its messages are not in the text. The result
    // is stored and the capture ended before the assertion, which lets a failure print the log.
    testing::internal::CaptureStdout();
    const int32_t rc = burn_image(line, BTYPE_AP, img.c_str(), 0x8000, STYPE_AP_FLASH, 0, false, false, true);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0) << out;
    // Behind the 272-byte header the first chunk runs only to the next 64 KiB boundary: 0x10000 -
    // 0x8000 = 32768. Two full chunks follow, and 200000 - 32768 - 2 * 65536 = 36160 bytes are
    // left for the last.
    EXPECT_EQ(dev.transfers("agent"), (Sizes{272, 32768, 65536, 65536, 36160}));
    // One line per data chunk, rounded down: 32768 of 200000 is 16.38 percent, 98304 is 49.15 and
    // 163840 is 81.92. The header does not count.
    EXPECT_EQ(progress_lines(out), (Strings{"16%", "49%", "81%", "100%"}));
    EXPECT_TRUE(qt::contains_line(qt::log_messages(out, "INFO"), "imgType = 1, imgSize = 200000, addr = 0x8000"));
    EXPECT_EQ(dev.sim().events("image"), Strings{"image id=0x444b4249 stor=ap addr=0x8000 size=200000 ok=1"});
    EXPECT_EQ(dev.sim().events("burn_one"), Strings{"burn_one id=0x444b4249 stor=ap"});
    EXPECT_EQ(dev.sim().ap_flash(0x8000, 200000), qt::read_bytes(img));

    // Read back across the burned region, in pieces of 240.
    const std::string copy = dev.file("copy.bin");
    testing::internal::CaptureStdout();
    ASSERT_EQ(read_mem(line, 0x8000, 500, copy.c_str()), 0);
    const auto info = qt::log_messages(testing::internal::GetCapturedStdout(), "INFO");
    EXPECT_EQ(dev.sim().events("read"),
              (Strings{"read addr=0x8000 len=0xf0", "read addr=0x80f0 len=0xf0", "read addr=0x81e0 len=0x14"}));
    // Held in a variable so that both iterators of the comparison come from the same vector; two
    // calls of read_bytes would give iterators into different ones.
    const Bytes image_bytes = qt::read_bytes(img);
    EXPECT_EQ(qt::read_bytes(copy), Bytes(image_bytes.begin(), image_bytes.begin() + 500));
    // The remaining count drops by a full 240 for every piece, the short last one included: 500,
    // 260, 20, then 20 - 240 = -220. The addresses are decimal here, 32768 being 0x8000.
    const Strings want_lines = {"Lpc handshake", "tmpAddr = 32768, len = 240", "LOG1", "remain = 260",
                                "tmpAddr = 33008, len = 240", "LOG1", "remain = 20",
                                "tmpAddr = 33248, len = 20", "LOG1", "remain = -220"};
    EXPECT_EQ(info, want_lines);

    EXPECT_EQ(sys_reset(line), 0);
    EXPECT_EQ(dev.sim().events("reset").size(), 1u);
}

TEST(DeviceE2E, ReadMemRangeBoundaries) {
    // pieces is the number of read commands the device must see. last_remain is null when no piece
    // is read and hence no remaining count is logged.
    struct Case {
        uint32_t size;
        std::size_t pieces;
        const char *last_remain;
    };
    // Size 0 sends no read, 480 is exactly two pieces of 240 and must not cause an empty third,
    // and size 1 ends at 1 - 240 = -239.
    for (const Case c : {Case{0, 0, nullptr}, Case{480, 2, "remain = 0"}, Case{1, 1, "remain = -239"}}) {
        SCOPED_TRACE(c.size);
        // A new device for each size, so the event count below starts at zero and the flash is
        // still erased.
        Device dev;
        ASSERT_EQ(dev.start_agent(), 0);
        const std::string copy = dev.file("copy.bin");
        testing::internal::CaptureStdout();
        EXPECT_EQ(read_mem(line, 0x2000, c.size, copy.c_str()), 0);
        const auto info = qt::log_messages(testing::internal::GetCapturedStdout(), "INFO");
        EXPECT_EQ(dev.sim().events("read").size(), c.pieces);
        EXPECT_EQ(qt::read_bytes(copy), Bytes(c.size, 0xFF)) << "erased flash, the file created even when empty";
        if (c.last_remain) {
            EXPECT_EQ(info.back(), c.last_remain);
        }
    }
}

TEST(DeviceE2E, ChunksFollowTheAddressAlignment) {
    // usb and skip_align go straight to burn_image; either one turns off the shorter first chunk.
    // chunks lists the data transfers without the header.
    struct Case {
        const char *name;
        uint32_t size, addr;
        bool usb, skip_align;
        Sizes chunks;
        Strings progress;
    };
    // The first two cases cut 200000 bytes into 3 * 65536 + 3392 although 0x8000 is not on a 64
    // KiB boundary. The 40000 bytes stay whole even though they cross the boundary at 0x10000,
    // because an image that fits one chunk is not split for alignment. From 0x20000 the chunks are
    // full at once: 140000 = 2 * 65536 + 8928.
    const Case cases[] = {
        {"USB", 200000, 0x8000, true, false, {65536, 65536, 65536, 3392}, {"32%", "65%", "98%", "100%"}},
        {"alignment skipped", 200000, 0x8000, false, true, {65536, 65536, 65536, 3392}, {"32%", "65%", "98%", "100%"}},
        {"fits one chunk", 40000, 0x8000, false, false, {40000}, {"100%"}},
        {"aligned address", 140000, 0x20000, false, false, {65536, 65536, 8928}, {"46%", "93%", "100%"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Device dev;
        ASSERT_EQ(dev.start_agent(), 0);
        const std::string img = dev.image(c.size);
        testing::internal::CaptureStdout();
        const int32_t rc =
            burn_image(line, BTYPE_AP, img.c_str(), c.addr, STYPE_AP_FLASH, 1, c.usb, c.skip_align, true);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, 0) << out;
        // The 272-byte header is transferred ahead of the data in each case, so it is put before
        // the expected chunks.
        Sizes want = {272};
        want.insert(want.end(), c.chunks.begin(), c.chunks.end());
        EXPECT_EQ(dev.transfers("agent"), want);
        EXPECT_EQ(progress_lines(out), c.progress);
        EXPECT_EQ(dev.sim().ap_flash(c.addr, c.size), qt::read_bytes(img));
    }
}

// Checks the routing at both ends: the identifier and storage named in the burn command, and the
// flash in which the bytes arrive.
TEST(DeviceE2E, CpImageGoesToTheCpFlash) {
    Device dev;
    ASSERT_EQ(dev.start_agent(), 0);
    const std::string img = dev.image(70000, 5);
    ASSERT_EQ(burn_image(line, BTYPE_CP, img.c_str(), 0x10000, STYPE_CP_FLASH, 0, false, false, true), 0);
    EXPECT_EQ(dev.sim().events("burn_one"), Strings{"burn_one id=0x43504249 stor=cp"});
    EXPECT_EQ(dev.sim().cp_flash(0x10000, 70000), qt::read_bytes(img));
}

TEST(DeviceE2E, EraseSplitsBlockRangesOnly) {
    struct Case {
        const char *name;
        enEraseType type;
        uint32_t addr, size;
        Strings erases;
    };
    // 0x28000 is two blocks of 0x10000 and a rest of 0x8000, so a block erase takes three
    // commands, while a chip erase passes the same range on in one. With size 0 the call still
    // succeeds and sends no erase.
    const Case cases[] = {
        {"block erase in 64 KiB pieces", ETYPE_BLOCK, 0, 0x28000,
         {"erase addr=0x0 len=0x10000", "erase addr=0x10000 len=0x10000", "erase addr=0x20000 len=0x8000"}},
        {"chip erase at once", ETYPE_CHIP, 0, 0x28000, {"erase addr=0x0 len=0x28000"}},
        {"nothing to erase", ETYPE_BLOCK, 0x1000, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Device dev;
        ASSERT_EQ(dev.start_agent(), 0);
        EXPECT_EQ(erase_flash(line, c.type, c.addr, c.size), 0);
        // One handshake covers the whole range, however many pieces follow; it takes place even
        // when there is nothing to erase.
        EXPECT_EQ(dev.sim().events("lpc_sync").size(), 1u);
        EXPECT_EQ(dev.sim().events("erase"), c.erases);
    }
}

// ---------------------------------------------------------------------------
// Faults: none may crash, hang or end in a false success.
// ---------------------------------------------------------------------------
TEST(DeviceFaults, ImageBurnUnderFaults) {
    // rc and image_event are separate verdicts. When the burn status reports failure, the device
    // has taken the image intact, ok=1, yet the host must return -1.
    struct Case {
        const char *name;
        Strings args;
        int32_t rc;
        const char *image_event;  // the device's verdict on the image, or null when it never ends
        const char *debug_sign;   // a DEBUG message that shows the fault struck, or null
    };
    // The grant of 6000 lets the agent boot through, because a first grant at or above the whole
    // size sends everything in one piece. The 10000-byte image takes 6000, and the second grant of
    // 6000 then exceeds the 4000 left. In the hang-up case the remaining count is still 10000, as
    // it drops only when a chunk is complete.
    const Case cases[] = {
        {"refusals that give way", {"--refuse", "sel:3:3"}, 0, "ok=1", "Protocal rsp head fail"},
        {"corrupted CRC, retried", {"--corrupt-crc", "burn-one:1:2"}, 0, "ok=1", "Crc32 check fail, recv crc = "},
        {"wrong echo, retried", {"--wrong-echo", "data-head:4:3"}, 0, "ok=1", "Protocal rsp head fail"},
        {"handshakes answered from the fifth burst", {"--handshake-from", "5"}, 0, "ok=1", nullptr},
        {"burn status reports failure", {"--burn-status", "1"}, -1, "ok=1", nullptr},
        {"burn status CRC always corrupted", {"--corrupt-crc", "burn-status:1:10"}, -1, "ok=1",
         "Lpc get burn status 10 times and fail"},
        {"wrong echo to every block size", {"--wrong-echo", "data-head:4:10"}, -1, nullptr,
         "Package_data_head 10 times and fail"},
        {"grant beyond the remaining count", {"--grant-exact", "6000"}, -1, nullptr,
         "package_data -> bad block size, tbSize = 6000, remain = 4000"},
        {"hang-up mid-transfer", {"--hangup-after", "block:5"}, -1, nullptr, "Burn image fail, remain = 10000"},
        {"silent after the LPC handshake", {"--silent-after", "lpc_sync"}, -1, nullptr,
         "Lpc burn one 10 times and fail"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Device dev(c.args);
        // Short read time-outs: every budget that the faults exhaust ends quickly.
        ASSERT_EQ(dev.start_agent(20), 0);
        const std::string img = dev.image(10000);
        const auto start = Clock::now();
        // Switched on after start_agent(), so a matching DEBUG message comes from the burn and not
        // from the download, which some of these faults strike as well.
        set_debug(1);
        testing::internal::CaptureStdout();
        const int32_t rc = burn_image(line, BTYPE_AP, img.c_str(), 0x100000, STYPE_AP_FLASH, 0, false, false, true);
        const std::string out = testing::internal::GetCapturedStdout();
        // Debug output is shared state. It is switched off before the first check that can leave
        // the test, so that later tests do not run with it.
        set_debug(0);
        EXPECT_EQ(rc, c.rc);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
        if (c.debug_sign) {
            EXPECT_NE(out.find(c.debug_sign), std::string::npos) << c.debug_sign;
        }
        const Strings images = dev.sim().events("image");
        if (c.image_event) {
            // Has to be an ASSERT: the next line reads images[0], which does not exist in an empty
            // vector.
            ASSERT_EQ(images.size(), 1u);
            EXPECT_NE(images[0].find(c.image_event), std::string::npos) << images[0];
        } else {
            EXPECT_TRUE(images.empty());
        }
        if (c.rc == 0) {
            EXPECT_EQ(dev.sim().ap_flash(0x100000, 10000), qt::read_bytes(img));
        }
    }
}

TEST(DeviceFaults, BlocksOf16CoverTheWholeImage) {
    // The 272-byte header goes out in 17 such blocks first, and the block index starts again at 0
    // for the image. Its 313th and last block has index 312, which is 56 in eight bits.
    Device dev({"--grant-agent", "16"});
    ASSERT_EQ(dev.start_agent(), 0);
    const std::string img = dev.image(5000);
    ASSERT_EQ(burn_image(line, BTYPE_AP, img.c_str(), 0x100000, STYPE_AP_FLASH, 0, false, false, true), 0);
    const Strings blocks = dev.sim().events("block");
    EXPECT_EQ(blocks.back(), "block stage=agent index=56 size=8") << "5000 = 312 * 16 + 8, index mod 256";
    EXPECT_EQ(dev.sim().ap_flash(0x100000, 5000), qt::read_bytes(img));
}

TEST(DeviceFaults, AgentDownloadFailures) {
    struct Case {
        const char *name;
        Strings args;
    };
    // A grant of 0 has to end the transfer, since blocks of no bytes would never finish it. Ten
    // refusals use up all the attempts that the done command has.
    const Case cases[] = {
        {"grant 0", {"--grant-exact", "0"}},
        {"done refused ten times", {"--refuse", "done:1:10"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Device dev(c.args);
        EXPECT_EQ(dev.start_agent(), -1);
        // The return value alone would not show how far the download came; the missing event
        // proves that the agent was not started.
        EXPECT_TRUE(dev.sim().events("agent_boot").empty());
    }
}

// An empty or missing file is found out after the header selection, before
// any header goes out.
TEST(DeviceFaults, EmptyOrMissingFilesSendNoHeader) {
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing" : "empty");
        Device dev;
        const std::string none = dev.file("none.bin");
        if (!missing) qt::write_bytes(none, {});

        // A copy, so the path of the bad file stays out of the Device. The later start_agent()
        // fills its own parameters anew and finds the real agent file.
        stAgDlInfo ag = dev.agent_info();
        copy_text(ag.path, none);
        // Opened by hand because start_agent() would download the good agent file.
        ASSERT_EQ(init_port(line, dev.sim().port().c_str(), DL_BAUD, 50), 0);
        ASSERT_EQ(burn_sync(line, SYNC_HANDSHAKE_DLBOOT, SYNC_REPEAT, true), 0);
        EXPECT_EQ(burn_agboot(line, &ag, true), -1);
        EXPECT_TRUE(dev.sim().events("header").empty());
        // start_agent() opens the port itself, so this session has to be closed first.
        free_port(line);

        // The boot ROM still waits for a header: the agent boot goes down now.
        ASSERT_EQ(dev.start_agent(), 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(burn_image(line, BTYPE_AP, none.c_str(), 0x100000, STYPE_AP_FLASH, 0, false, false, true), -1);
        const auto info = qt::log_messages(testing::internal::GetCapturedStdout(), "INFO");
        // The log stops after the handshakes, which shows that the burn ended before the line with
        // type, size and address.
        EXPECT_EQ(info, (Strings{"Lpc handshake", "Ab handshake", "Ab handshake"})) << "no imgType line";
        EXPECT_EQ(dev.sim().events("header").size(), 1u) << "only the agent boot's header";
    }
}

TEST(DeviceFaults, SilentDeviceBudgetsEndInBoundedTime) {
    Device dev({"--silent"});
    // A read time-out of 2 ms keeps the sum small: 64 attempts of 8 reads make about one second,
    // well within the limit of five.
    ASSERT_EQ(init_port(line, dev.sim().port().c_str(), DL_BAUD, 2), 0);
    const auto start = Clock::now();
    EXPECT_EQ(burn_sync(line, SYNC_HANDSHAKE_DLBOOT, SYNC_REPEAT, true), -1);
    EXPECT_EQ(package_get_version(line, true), -1);
    EXPECT_EQ(at_command(line, "AT"), -1);
    // 50 handshake attempts, 10 commands and 4 AT attempts of 8 reads of 2 ms each.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST(DeviceFaults, ShortReadKeepsTheEarlierPieces) {
    Device dev({"--short-read", "200:2"});
    ASSERT_EQ(dev.start_agent(), 0);
    const std::string copy = dev.file("copy.bin");
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_mem(line, 0x1000, 500, copy.c_str()), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(qt::contains_line(qt::log_messages(out, "INFO"), "LOG2"));
    // The second piece starts at 0x1000 + 240 = 4336 and brings 200 of its 240 bytes. Those 200
    // are not written, so the file ends after the first piece.
    EXPECT_TRUE(qt::contains_line(qt::log_messages(out, "ERROR"), "ReadMem fail, addr = 4336, size = 240, readLen = 200"));
    EXPECT_EQ(qt::read_bytes(copy), Bytes(240, 0xFF)) << "the first piece, erased flash";
    EXPECT_EQ(dev.sim().events("read").size(), 2u) << "a short piece is not asked again";
}

TEST(DeviceFaults, AtCommandResetsTheApplication) {
    Device dev({"--app"});
    ASSERT_EQ(init_port(line, dev.sim().port().c_str(), DL_BAUD, 20), 0);
    // The port stays open across the reset, and the boot ROM handshake below runs over the same
    // session.
    EXPECT_EQ(at_command(line, "AT+RESET"), 0);
    EXPECT_EQ(dev.sim().events("at"), Strings{"at cmd=AT+RESET"});
    EXPECT_EQ(burn_sync(line, SYNC_HANDSHAKE_DLBOOT, SYNC_REPEAT, true), 0) << "the device is in the boot ROM now";
}

// Bytes that come behind an accepted answer or a handshake's echo are dropped
// with it: the next exchange reads a clean answer at its first attempt, so
// the device takes every command once.
TEST(DeviceFaults, StrayBytesBehindAnAnswerCostNoAttempt) {
    enum class Op { Burn, Erase, Read };
    struct Case {
        const char *name;
        Strings args;
        Op op;
        const char *event;  // the device's record of the command that follows
        std::size_t count;
    };
    // Each count is what a run without retries needs: 0x28000 bytes are three erase pieces, 720
    // bytes are three reads of 240, and a burn asks for its status once. A repeated command would
    // raise the count.
    const Case cases[] = {
        {"behind the LPC handshake's echo", {"--stray", "lpc-sync"}, Op::Erase, "erase", 3},
        {"behind an erase answer", {"--stray", "erase:1:2"}, Op::Erase, "erase", 3},
        {"behind a read answer", {"--stray", "read:1:2"}, Op::Read, "read", 3},
        {"behind every done answer", {"--stray", "done:1:10"}, Op::Burn, "burn_status", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Device dev(c.args);
        ASSERT_EQ(dev.start_agent(20), 0);
        const std::string img = dev.image(10000);
        const std::string copy = dev.file("copy.bin");
        set_debug(1);
        testing::internal::CaptureStdout();
        // Starts as a failure, so a case that ran no operation could not pass.
        int32_t rc = -1;
        switch (c.op) {
        case Op::Burn:
            rc = burn_image(line, BTYPE_AP, img.c_str(), 0x100000, STYPE_AP_FLASH, 0, false, false, true);
            break;
        case Op::Erase: rc = erase_flash(line, ETYPE_BLOCK, 0, 0x28000); break;
        case Op::Read: rc = read_mem(line, 0x2000, 720, copy.c_str()); break;
        }
        const auto debug = qt::log_messages(testing::internal::GetCapturedStdout(), "DEBUG");
        set_debug(0);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(dev.sim().events(c.event).size(), c.count) << "no command asked twice";
        EXPECT_FALSE(qt::contains_line(debug, "Protocal rsp head fail"));
        if (c.op == Op::Read) {
            // The comparison covers the length too, so stray bytes that slipped into the file
            // would show.
            EXPECT_EQ(qt::read_bytes(copy), Bytes(720, 0xFF));
        }
    }
}
