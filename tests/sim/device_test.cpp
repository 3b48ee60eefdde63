// The device state machine driven directly, from the host's side of the line:
// a whole download through the boot ROM and the agent, and the faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device.h"
#include "host_wire.h"
#include "test_support.h"

namespace {

using sim::Clock;
using namespace wire;

// Plays the host against a Device without a serial line or real waiting. The helpers build on each
// other: send delivers bytes, burst and command wrap it, and transfer, boot_agent and burn run
// whole sequences. Tests check the answers, the flash contents and the event log.
class SimDeviceTest : public ::testing::Test {
protected:
    // Builds a fresh device from command line options, so tests choose faults the way a user does.
    // The flash sizes are set before parsing and are the small ones the tests calculate with.
    void start(std::vector<std::string> args = {}) {
        std::vector<std::string> argv_s = {"quillo-sim"};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char *> argv;
        // These pointers refer into argv_s, which must not change or go away until parse_options
        // has returned.
        for (auto &s : argv_s) argv.push_back(s.data());
        std::string error;
        sim::Options o;
        o.ap_size = AP_SIZE;
        o.cp_size = CP_SIZE;
        ASSERT_EQ(sim::parse_options(int(argv.size()), argv.data(), o, error), sim::ParseResult::Run) << error;
        ASSERT_TRUE(flash.open("", o.ap_size, o.cp_size, error)) << error;
        events = std::make_unique<sim::EventLog>(o.faults);
        ASSERT_TRUE(events->open(dir.file("events.log"), error)) << error;
        // Output is appended, not assigned, so an answer written in several pieces still arrives
        // whole in out.
        dev = std::make_unique<sim::Device>(o, flash, *events, [this](std::span<const uint8_t> b) {
            out.insert(out.end(), b.begin(), b.end());
        });
    }

    // The device goes first because it was built on the event log. The old log file is removed so
    // that recorded() sees events of the new run alone. It also works as the first start of a
    // test, when there is nothing to drop yet.
    void restart(std::vector<std::string> args) {
        dev.reset();
        events.reset();
        std::filesystem::remove(dir.file("events.log"));
        start(std::move(args));
    }

    // Sends bytes 1 ms after the previous ones; returns what the device answered.
    Bytes send(const Bytes &b, uint32_t baud = 0) {
        // Clearing first means that the result holds just what these bytes caused.
        out.clear();
        now += std::chrono::milliseconds(1);
        // A baud of 0 stands for the rate of the current stage. It is chosen before the bytes are
        // delivered, because they may themselves change the stage.
        dev->on_bytes(b, baud ? baud : (dev->stage() == sim::Stage::Agent ? AG_BAUD : DL_BAUD), now);
        return out;
    }
    // The device answers a handshake once per pair of words, so one of the two results is normally
    // empty. Named variables fix the order of the two sends, which the arguments of a single call
    // would not.
    Bytes burst(const Bytes &word) {
        Bytes first = send(word);
        Bytes second = send(word);
        return cat(first, second);
    }
    // Sends one boot command and parses its answer. A missing answer fails the test but returns a
    // default Answer, so the caller can go on.
    Answer command(uint8_t cmd, uint8_t index = 0, const Bytes &data = {}) {
        // The framing is remembered before sending. The done command that completes the agent
        // moves the device to the agent stage, yet its answer still has DL framing.
        const bool agent = dev->stage() == sim::Stage::Agent;
        const auto a = parse_answer(send(host_frame(cmd, index, data, agent)), agent);
        EXPECT_TRUE(a) << "no well-formed answer to 0x" << std::hex << int(cmd);
        return a.value_or(Answer{});
    }
    // LPC frames exist only in the agent's framing, so the stage is not asked.
    Answer lpc(uint8_t cmd, const Bytes &data = {}) {
        const auto a = parse_answer(send(lpc_frame(cmd, data)), true);
        EXPECT_TRUE(a) << "no well-formed LPC answer to 0x" << std::hex << int(cmd);
        return a.value_or(Answer{});
    }
    // Version, selection and check must all succeed before the device accepts an announcement. The
    // selection answer carries the id of what the device wants next, which shows whether it
    // expects a header or the image behind it.
    void base_info(uint32_t expect_id) {
        EXPECT_EQ(command(0x20).state, 0);
        const Answer sel = command(0x21);
        EXPECT_EQ(sel.state, 0);
        ASSERT_EQ(sel.data.size(), 4u);
        EXPECT_EQ(get32(sel.data, 0), expect_id);
        EXPECT_EQ(command(0x22).state, 0);
    }
    // One transfer as the host runs it: announcement and block pairs, then done.
    uint8_t transfer(const Bytes &data) {
        uint32_t remaining = uint32_t(data.size());
        uint16_t block = 0;
        while (remaining != 0) {
            // Each round announces all that is left, not the size of the next block. With grants
            // of 4096, a transfer of 10000 bytes announces 10000, 5904 and 1808.
            const Answer head = command(0x31, 0, le32(remaining));
            if (head.state != 0 || head.data.size() != 4) return head.state;
            // The grant may be larger than the remainder, so it is capped, or the slice below
            // would run past the end of data.
            const uint32_t grant = std::min(get32(head.data, 0), remaining);
            const auto off = data.size() - remaining;
            const Bytes piece(data.begin() + long(off), data.begin() + long(off + grant));
            // The index on the wire has eight bits, so it wraps to 0 after block 255. The expected
            // acknowledgement, index + 1, is cut to eight bits in the same way.
            const Answer ack = command(0x32, uint8_t(block), piece);
            if (ack.state != 0) return ack.state;
            EXPECT_EQ(ack.index, uint8_t(block + 1));
            remaining -= grant;
            ++block;
        }
        // The done answer carries the verdict on an agent image: 0 if it matched its digest, 1 if
        // not. For headers and flash images it stays 0 even when they are wrong.
        return command(0x3A).state;
    }
    // Takes the device from the boot ROM to the running agent in two transfers, first the header
    // that describes the agent, then the agent itself. Each needs its own handshake and base_info,
    // and the id expected in base_info shows that the device moved on.
    void boot_agent(uint32_t baud = AG_BAUD) {
        ASSERT_EQ(burst(DL_WORD), cat(DL_WORD, {0x00}));
        base_info(HEAD_ID);
        ASSERT_EQ(transfer(image_header(AGBOOT_ID, 0, agent, baud)), 0);
        ASSERT_EQ(burst(DL_WORD).size(), 5u);
        base_info(AGBOOT_ID);
        ASSERT_EQ(transfer(agent), 0);
        ASSERT_EQ(dev->stage(), sim::Stage::Agent);
    }
    // burn_image as the host runs it, with chunks of at most 64 KiB.
    uint32_t burn(uint32_t id, uint32_t addr, const Bytes &image, bool cp = false) {
        // Burning starts with LPC commands, changes to boot framing for header and chunks, and
        // ends with an LPC status query. The matching handshake word announces the change to LPC
        // and to the boot commands.
        EXPECT_EQ(burst(LPC_WORD), LPC_WORD);
        EXPECT_EQ(lpc(0x42, cp ? cat(le32(id), {0x01, 0xE1}) : le32(id)).state, 0);
        EXPECT_EQ(burst(AB_WORD), AB_WORD);
        // The device answers this second burst like the first. One is enough to go on, as the
        // tests that write out this sequence by hand show.
        EXPECT_EQ(burst(AB_WORD), AB_WORD);
        base_info(HEAD_ID);
        EXPECT_EQ(transfer(image_header(id, addr, image, 0)), 0);
        // Every chunk is a transfer of its own, with a new handshake, a new selection and block
        // numbers from 0. An image of 0x18000 bytes goes out as 0x10000 and then 0x8000.
        for (std::size_t off = 0; off < image.size(); off += 0x10000) {
            EXPECT_EQ(burst(AB_WORD), AB_WORD);
            base_info(id);
            const std::size_t n = std::min<std::size_t>(0x10000, image.size() - off);
            EXPECT_EQ(transfer(Bytes(image.begin() + long(off), image.begin() + long(off + n))), 0);
        }
        const Answer st = lpc(0x44);
        EXPECT_EQ(st.data.size(), 4u);
        // All bits set marks a missing or malformed status, so it cannot pass for success.
        return st.data.size() == 4 ? get32(st.data, 0) : 0xFFFFFFFF;
    }
    // Looks into the flash model directly, past the protocol, so that a fault in the read command
    // cannot hide a fault in burning.
    Bytes ap(uint32_t off, uint32_t len) {
        Bytes b(len);
        EXPECT_TRUE(flash.read(sim::Storage::Ap, off, b));
        return b;
    }
    // Returns the logged lines in order, filtered by event name. The name must be the whole line
    // or be followed by a space, so "image" would not match a longer word. It may include the
    // first fields, as in "block stage=agent".
    std::vector<std::string> recorded(const std::string &name = "") const {
        std::vector<std::string> r;
        for (const auto &l : qt::lines_of(qt::read_text(dir.file("events.log"))))
            if (name.empty() || l == name || l.rfind(name + " ", 0) == 0) r.push_back(l);
        return r;
    }

    // Members are destroyed in reverse order, so the device goes before the log and flash it was
    // built on, and the directory with the log file goes last.
    qt::TempDir dir;
    sim::Flash flash;
    std::unique_ptr<sim::EventLog> events;
    std::unique_ptr<sim::Device> dev;
    Bytes out;
    // The device is told the time through this value, which send moves on. Timeouts can therefore
    // be tested without sleeping.
    Clock::time_point now = Clock::now();
    const Bytes agent = qt::pattern_bytes(10000, 7);
};

TEST_F(SimDeviceTest, DownloadsTheAgentAndBurnsReadsErasesAndResets) {
    start();
    boot_agent();
    EXPECT_EQ(recorded("header"),
              std::vector<std::string>{"header stage=rom id=0x4f424d49 size=10000 addr=0x0 baud=921600 ok=1 rsvd0=0x0 dlctrl=0x0"});
    EXPECT_EQ(recorded("agent_boot"), std::vector<std::string>{"agent_boot size=10000 ok=1"});
    // The boot ROM granted 4096 bytes or what remained.
    EXPECT_EQ(recorded("block").size(), 1u + 3u);
    // After two blocks of 4096 bytes, 10000 - 8192 = 1808 bytes are left for index 2.
    EXPECT_EQ(recorded("block").back(), "block stage=rom index=2 size=1808");

    // At 0x18000 bytes the image needs two chunks, yet the log below must show a single image
    // event for it.
    const Bytes image = qt::pattern_bytes(0x18000, 9);
    EXPECT_EQ(burn(AP_ID, 0x8000, image), 0u);
    EXPECT_EQ(ap(0x8000, uint32_t(image.size())), image);
    // The byte just before the image still has its erased value, so nothing was written too low.
    EXPECT_EQ(ap(0x7FFF, 1), Bytes{0xFF});
    EXPECT_EQ(recorded("image"), std::vector<std::string>{"image id=0x444b4249 stor=ap addr=0x8000 size=98304 ok=1"});
    EXPECT_EQ(recorded("burn_status"), std::vector<std::string>{"burn_status status=0"});

    const Bytes cp_image = qt::pattern_bytes(300, 3);
    EXPECT_EQ(burn(CP_ID, 0x100, cp_image, true), 0u);
    Bytes cp(300);
    ASSERT_TRUE(flash.read(sim::Storage::Cp, 0x100, cp));
    EXPECT_EQ(cp, cp_image);
    EXPECT_EQ(ap(0x100, 4), Bytes(4, 0xFF)) << "the CP image stays out of the AP flash";

    EXPECT_EQ(burst(LPC_WORD), LPC_WORD);
    // Reads and erases take the length first, then the address; the CP flash
    // appears at its base address.
    Answer rd = lpc(0x21, cat(le32(240), le32(0x8000)));
    EXPECT_EQ(rd.state, 0);
    EXPECT_EQ(rd.data, Bytes(image.begin(), image.begin() + 240));
    rd = lpc(0x21, cat(le32(16), le32(CP_BASE + 0x100)));
    EXPECT_EQ(rd.data, Bytes(cp_image.begin(), cp_image.begin() + 16));
    EXPECT_EQ(lpc(0x10, cat(le32(0x10000), le32(0x10000))).state, 0);
    // The image fills 0x8000 to 0x20000. Erasing 0x10000 bytes at 0x10000 clears its upper part,
    // and the next line checks that the part below was left alone.
    EXPECT_EQ(ap(0x10000, 0x10000), Bytes(0x10000, 0xFF));
    EXPECT_EQ(ap(0x8000, 16), Bytes(image.begin(), image.begin() + 16));
    EXPECT_EQ(recorded("erase"), std::vector<std::string>{"erase addr=0x10000 len=0x10000"});

    const Answer rst = lpc(0xAA);
    EXPECT_EQ(rst.state, 0);
    EXPECT_EQ(std::string(rst.data.begin(), rst.data.end()), "ZzZzZzZz");
    // The reset is answered in the agent's framing first, and the stage has changed by the time
    // send returns.
    EXPECT_EQ(dev->stage(), sim::Stage::Rom);
    // Back in the boot ROM at the DL rate, expecting a header again.
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    base_info(HEAD_ID);
}

TEST_F(SimDeviceTest, RefusesWhatFallsOutsideTheModel) {
    start();
    boot_agent();
    EXPECT_EQ(burst(LPC_WORD), LPC_WORD);
    // Each range breaks one limit and must be refused with state 1. In the last row 0xFFFFFFFF +
    // CP_BASE + 1 wraps in 32 bits to CP_BASE, so an end computed in 32 bits would look valid.
    const struct {
        const char *what;
        uint8_t cmd;
        uint32_t len, addr;
    } cases[] = {
        {"read longer than 255", 0x21, 256, 0},
        {"read past the AP flash", 0x21, 16, AP_SIZE - 8},
        {"read between the flashes", 0x21, 4, AP_SIZE},
        {"read past the CP flash", 0x21, 16, CP_BASE + CP_SIZE - 8},
        {"erase past the AP flash", 0x10, 0x10000, AP_SIZE - 0x8000},
        {"erase with a wrapping length", 0x10, 0xFFFFFFFF, CP_BASE + 1},
    };
    for (const auto &c : cases) EXPECT_EQ(lpc(c.cmd, cat(le32(c.len), le32(c.addr))).state, 1) << c.what;
    EXPECT_TRUE(recorded("erase").empty());

    // An image whose end lies outside the flash, and one whose digest is wrong.
    EXPECT_EQ(burn(AP_ID, AP_SIZE - 0x100, qt::pattern_bytes(0x200)), 1u);
    // The image starts at 0x3ff00 and would end at 0x40100, 0x100 bytes past the flash. Its
    // transfers are all accepted, and the failure shows in this event and in the burn status.
    EXPECT_EQ(recorded("image").back(), "image id=0x444b4249 stor=ap addr=0x3ff00 size=512 ok=0");

    EXPECT_EQ(burst(LPC_WORD), LPC_WORD);
    EXPECT_EQ(lpc(0x42, le32(AP_ID)).state, 0);
    EXPECT_EQ(burst(AB_WORD), AB_WORD);
    base_info(HEAD_ID);
    Bytes image = qt::pattern_bytes(1000);
    EXPECT_EQ(transfer(image_header(AP_ID, 0, image, 0)), 0);
    // The header above was built from the undamaged image, so its digest no longer fits. The flip
    // must stay after that call.
    image[10] ^= 1;
    EXPECT_EQ(burst(AB_WORD), AB_WORD);
    base_info(AP_ID);
    // Unlike the boot ROM with a bad agent, the running agent accepts the done command here and
    // reports the mismatch through the burn status.
    EXPECT_EQ(transfer(image), 0);
    const Answer st = lpc(0x44);
    EXPECT_EQ(get32(st.data, 0), 1u);
}

TEST_F(SimDeviceTest, ChecksBlocksAgainstTheGrantAndTheCounter) {
    start();
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    base_info(HEAD_ID);
    const Bytes header = image_header(AGBOOT_ID, 0, agent, AG_BAUD);
    EXPECT_EQ(get32(command(0x31, 0, le32(272)).data, 0), 272u);
    // Wrong index, wrong length, wrong checksum: refused, acknowledged with index + 1.
    EXPECT_EQ(command(0x32, 1, header).state, 1);
    EXPECT_EQ(command(0x32, 0, Bytes(header.begin(), header.begin() + 100)).state, 1);
    Bytes bad = host_frame(0x32, 0, header, false);
    // The last byte belongs to the checksum, so header and payload stay correct and the checksum
    // alone is the reason for refusal.
    bad.back() ^= 1;
    auto a = parse_answer(send(bad), false);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->state, 1);
    EXPECT_EQ(a->index, 1);
    EXPECT_EQ(command(0x32, 0, header).state, 0);
    // A repeat of the acknowledged block (its answer was lost) is acknowledged
    // again without being taken twice.
    EXPECT_EQ(command(0x32, 0, header).state, 0);
    EXPECT_EQ(command(0x3A).state, 0);
    // The size stays 272. Had the repeat been taken as new data, it would be 544.
    EXPECT_EQ(recorded("transfer"), std::vector<std::string>{"transfer stage=rom size=272"});
    EXPECT_NE(recorded("header").back().find(" ok=1 "), std::string::npos);
}

TEST_F(SimDeviceTest, AsksForTheHeaderAgainAfterAFailedCheckOrAnAbandonedAgent) {
    start();
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    base_info(HEAD_ID);
    Bytes header = image_header(AGBOOT_ID, 0, agent, AG_BAUD);
    // The flipped bit lies in the field logged as dlctrl, which turns from 0x0 to 0x1, and the
    // digest no longer fits.
    header[80] ^= 1;
    // The done answer does not reveal the bad header. The host notices at the next selection,
    // which asks for HEAD_ID again and not for AGBOOT_ID.
    EXPECT_EQ(transfer(header), 0);
    EXPECT_EQ(recorded("header").back(), "header stage=rom id=0x4f424d49 size=10000 addr=0x0 baud=921600 ok=0 rsvd0=0x0 dlctrl=0x1");
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    base_info(HEAD_ID);

    // A good header, then an agent that does not match its digest.
    EXPECT_EQ(transfer(image_header(AGBOOT_ID, 0, agent, AG_BAUD)), 0);
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    base_info(AGBOOT_ID);
    Bytes wrong = agent;
    wrong[5000] ^= 1;
    EXPECT_EQ(transfer(wrong), 1);
    EXPECT_EQ(recorded("agent_boot"), std::vector<std::string>{"agent_boot size=10000 ok=0"});
    EXPECT_EQ(dev->stage(), sim::Stage::Rom);
    // A refused agent, or one cut short, sends the boot ROM back to the header.
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    base_info(HEAD_ID);
    EXPECT_EQ(transfer(image_header(AGBOOT_ID, 0, agent, AG_BAUD)), 0);
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    base_info(AGBOOT_ID);
    EXPECT_EQ(command(0x31, 0, le32(10000)).state, 0);
    // Only the first 4096 of the announced 10000 bytes arrive. The handshake that follows gives up
    // the transfer, and the good header before it counts no longer.
    EXPECT_EQ(command(0x32, 0, Bytes(agent.begin(), agent.begin() + 4096)).state, 0);
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    base_info(HEAD_ID);
}

TEST_F(SimDeviceTest, AnswersEachHandshakeBurstOnceAndOnlyInItsStage) {
    start();
    EXPECT_TRUE(send(host_frame(0x20, 0, {}, false)).empty()) << "command before the handshake";
    EXPECT_TRUE(burst(AB_WORD).empty()) << "the boot ROM knows only the DL word";
    EXPECT_EQ(cat(send(DL_WORD), send(DL_WORD)), cat(DL_WORD, {0x00}));
    // Two bursts in one read: two answers.
    EXPECT_EQ(send(cat(cat(DL_WORD, DL_WORD), cat(DL_WORD, DL_WORD))), cat(cat(DL_WORD, {0}), cat(DL_WORD, {0})));
    // One sync comes from the single burst and two from the double one. The unanswered AB burst
    // leaves no event here.
    EXPECT_EQ(recorded("dl_sync").size(), 3u);
}

// The host's sequence is checked, not only its frames: a host that skips a
// step must not get through.
TEST_F(SimDeviceTest, RefusesMalformedAndOutOfOrderCommands) {
    start();
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    EXPECT_EQ(command(0x20, 1).state, 1) << "index in a frame that is not a block";
    EXPECT_EQ(command(0x21, 0, le32(0)).state, 1) << "data in a selection";
    EXPECT_EQ(command(0x3A).state, 1) << "done without a transfer";
    EXPECT_EQ(command(0x31, 0, le32(272)).state, 1) << "announcement before version, selection and check";
    // The refusals above did not cost the handshake, since the proper sequence goes through
    // without a new one.
    base_info(HEAD_ID);
    EXPECT_EQ(command(0x31, 0, le32(0)).state, 1) << "empty transfer";
    ASSERT_EQ(transfer(image_header(AGBOOT_ID, 0, agent, AG_BAUD)), 0);
    EXPECT_EQ(command(0x3A).state, 0) << "a repeated done is answered again";
    // A finished transfer ends the session. Until the next DL burst the device ignores commands
    // instead of refusing them.
    EXPECT_TRUE(send(host_frame(0x20, 0, {}, false)).empty()) << "next transfer without its handshake";
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    base_info(AGBOOT_ID);
    ASSERT_EQ(transfer(agent), 0);

    EXPECT_EQ(burst(LPC_WORD), LPC_WORD);
    // The frame is built by hand because the lpc helper takes no index. The last argument replaces
    // the third head byte and makes it an LPC frame.
    const Answer status = parse_answer(send(host_frame(0x44, 1, {}, true, 0x4C)), true).value_or(Answer{});
    EXPECT_EQ(status.state, 1) << "LPC frame with an index";
    EXPECT_EQ(lpc(0xAA, {0x00}).state, 1) << "reset with data";
    EXPECT_EQ(dev->stage(), sim::Stage::Agent);

    // An image header that names another image than burn-one announced.
    EXPECT_EQ(lpc(0x42, le32(AP_ID)).state, 0);
    EXPECT_EQ(burst(AB_WORD), AB_WORD);
    base_info(HEAD_ID);
    // One byte more than the largest chunk, to test the limit from both sides below.
    const Bytes image = qt::pattern_bytes(0x10001);
    ASSERT_EQ(transfer(image_header(CP_ID, 0, image, 0)), 0);
    EXPECT_EQ(burst(AB_WORD), AB_WORD);
    // The header for the wrong image was acknowledged but not kept, so the device asks for a
    // header again.
    base_info(HEAD_ID);
    // With the right header, a chunk above 64 KiB is refused.
    ASSERT_EQ(transfer(image_header(AP_ID, 0, image, 0)), 0);
    EXPECT_EQ(burst(AB_WORD), AB_WORD);
    base_info(AP_ID);
    EXPECT_EQ(command(0x31, 0, le32(0x10001)).state, 1);
    // Exactly 0x10000 is still allowed, and the refusal just before it leaves the device ready for
    // a new announcement.
    EXPECT_EQ(command(0x31, 0, le32(0x10000)).state, 0);
}

// Triggers also fire on an event that no answered unit follows.
TEST_F(SimDeviceTest, TriggersOnAWrongRateEvent) {
    for (const char *option : {"--silent-after", "--hangup-after"}) {
        SCOPED_TRACE(option);
        restart({option, "wrong_baud"});
        // This burst at 9600 baud is never answered, but its wrong_baud event is enough to fire
        // the trigger.
        EXPECT_TRUE(send(DL_WORD, 9600).empty());
        EXPECT_TRUE(burst(DL_WORD).empty());
        // Both options make the device mute, but only the hang-up option also asks for the line to
        // be closed.
        EXPECT_EQ(dev->hangup_due(), std::string(option) == "--hangup-after");
    }
}

TEST_F(SimDeviceTest, DropsTrafficAtTheWrongRateOncePerStretch) {
    start();
    EXPECT_TRUE(send(DL_WORD, 9600).empty());
    // Same wrong rate again, so no second event. The good burst that follows ends the stretch, and
    // 57600 then starts a new one.
    EXPECT_TRUE(send(DL_WORD, 9600).empty());
    EXPECT_EQ(burst(DL_WORD).size(), 5u);
    EXPECT_TRUE(send(DL_WORD, 57600).empty());
    EXPECT_EQ(recorded("wrong_baud"), (std::vector<std::string>{"wrong_baud stage=rom expected=115200 actual=9600",
                                                                "wrong_baud stage=rom expected=115200 actual=57600"}));
    // The agent runs at the rate its header announced, not at the DL rate.
    boot_agent();
    EXPECT_TRUE(send(LPC_WORD, DL_BAUD).empty());
    EXPECT_EQ(recorded("wrong_baud").back(), "wrong_baud stage=agent expected=921600 actual=115200");
}

TEST_F(SimDeviceTest, DropsAStalePartialFrame) {
    start();
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    const Bytes version = host_frame(0x20, 0, {}, false);
    EXPECT_TRUE(send(Bytes(version.begin(), version.begin() + 5)).empty());
    // Five bytes of an eight-byte head are pending. The later time is passed in directly, and the
    // deadline must be gone once the partial frame is dropped. If those bytes stayed, they would
    // run into the next frame and spoil it.
    dev->on_idle(now + sim::PARTIAL_TIMEOUT);
    EXPECT_FALSE(dev->idle_deadline());
    EXPECT_EQ(parse_answer(send(version), false)->state, 0);
}

TEST_F(SimDeviceTest, AnswersAnAtLineThenEntersTheBootRom) {
    start({"--app"});
    // While the application runs, even the right word at the right rate gets no answer.
    EXPECT_TRUE(send(DL_WORD).empty());
    const std::string at = "AT+RESET\r\n";
    // The AT line is accepted at 9600 baud, a rate that the boot ROM would drop as wrong.
    EXPECT_EQ(send(Bytes(at.begin(), at.end()), 9600), (Bytes{'\r', '\n', 'O', 'K', '\r', '\n'}));
    EXPECT_EQ(recorded("at"), std::vector<std::string>{"at cmd=AT+RESET"});
    EXPECT_EQ(dev->stage(), sim::Stage::Rom);
    EXPECT_EQ(burst(DL_WORD).size(), 5u);
}

// Faults chosen on the command line, each seen on the answer it changes.
TEST_F(SimDeviceTest, RefusesDamagesAndMisechoesChosenCommands) {
    // A fault names a command, then optionally its first occurrence and a count, both 1 by
    // default. With "version:2:2" the second and third version commands are refused, and the first
    // and fourth succeed.
    start({"--refuse", "version:2:2", "--wrong-echo", "sel", "--corrupt-crc", "burn-status", "--refuse", "data"});
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    EXPECT_EQ(command(0x20).state, 0);
    EXPECT_EQ(command(0x20).state, 1);
    EXPECT_EQ(command(0x20).state, 1);
    EXPECT_EQ(command(0x20).state, 0);
    const Answer sel = command(0x21);
    EXPECT_EQ(sel.state, 0);
    // The damaged echo differs from the proper 0xCD in one bit, while the state still reports
    // success.
    EXPECT_EQ(sel.order, 0xCC);
    EXPECT_EQ(command(0x21).order, 0xCD);
    EXPECT_EQ(command(0x22).state, 0);
    // The refused block is not taken: its repeat with the same index is.
    EXPECT_EQ(command(0x31, 0, le32(272)).state, 0);
    const Bytes header = image_header(AGBOOT_ID, 0, agent, AG_BAUD);
    EXPECT_EQ(command(0x32, 0, header).state, 1);
    EXPECT_EQ(command(0x32, 0, header).state, 0);
    EXPECT_EQ(command(0x3A).state, 0);
    EXPECT_EQ(burst(DL_WORD).size(), 5u);
    base_info(AGBOOT_ID);
    EXPECT_EQ(transfer(agent), 0);
    EXPECT_EQ(burst(LPC_WORD), LPC_WORD);
    auto st = parse_answer(send(lpc_frame(0x44, {})), true);
    ASSERT_TRUE(st);
    // The answer still parses, so the host has to look at the checksum result. The next status
    // answer is intact again because the fault applies once.
    EXPECT_FALSE(st->crc_ok);
    EXPECT_TRUE(parse_answer(send(lpc_frame(0x44, {})), true)->crc_ok);
}

TEST_F(SimDeviceTest, RefusesErasesAndReadsAtAChosenAddressEveryTime) {
    start({"--refuse-addr", "480"});
    boot_agent();
    EXPECT_EQ(burst(LPC_WORD), LPC_WORD);
    // This read covers 240 to 479 and ends just below the refused address.
    EXPECT_EQ(lpc(0x21, cat(le32(240), le32(240))).state, 0);
    EXPECT_EQ(lpc(0x21, cat(le32(240), le32(480))).state, 1);
    EXPECT_EQ(lpc(0x21, cat(le32(240), le32(480))).state, 1);
    EXPECT_EQ(lpc(0x10, cat(le32(0x1000), le32(480))).state, 1);
    EXPECT_EQ(lpc(0x10, cat(le32(0x1000), le32(0x1000))).state, 0);
    // The refused commands leave neither read nor erase events, so just the accepted one of each
    // kind is listed.
    EXPECT_EQ(recorded("read"), std::vector<std::string>{"read addr=0xf0 len=0xf0"});
    EXPECT_EQ(recorded("erase"), std::vector<std::string>{"erase addr=0x1000 len=0x1000"});
}

TEST_F(SimDeviceTest, ShapesHandshakeAnswers) {
    struct Case {
        std::vector<std::string> args;
        std::vector<Bytes> bursts;  // the answer to each DL burst in turn
    };
    const Bytes none;
    const Bytes good = cat(DL_WORD, {0x00});
    // Events and commands are counted differently: "--silent-after dl_sync:2" still answers the
    // second burst and then falls silent, while "--silent-at dl-sync:2" already swallows it. The
    // wrong echo turns the second byte 0xD3 into 0x2C, and the corrupt sync changes the closing
    // 0x00 to 0x01.
    const std::vector<Case> cases = {
        {{"--drop-dl-fifth"}, {DL_WORD}},
        {{"--handshake-from", "3"}, {none, none, good, none, none, good}},  // every handshake anew
        {{"--wrong-echo", "dl-sync"}, {{0x00, 0x2C, 0x02, 0x2B, 0x00}, good}},
        {{"--corrupt-crc", "dl-sync:2"}, {good, cat(DL_WORD, {0x01})}},
        {{"--refuse", "dl-sync"}, {none, good}},
        {{"--silent"}, {none, none}},
        {{"--silent-after", "dl_sync:2"}, {good, good, none}},
        {{"--short-answer", "dl-sync"}, {{0x00, 0xD3, 0x02}, good}},
        {{"--silent-at", "dl-sync:2"}, {good, none, none}},
        {{"--stray", "dl-sync"}, {cat(good, {0xA5, 0x5A, 0xA5}), good}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        // Each case needs a new device, because silence and occurrence counts would carry over.
        restart(c.args);
        for (const auto &want : c.bursts) EXPECT_EQ(burst(DL_WORD), want);
    }
}

TEST_F(SimDeviceTest, GrantsShortReadsAndReportsWhatItIsTold) {
    start({"--grant-exact", "100", "--short-read", "10:2", "--burn-status", "7", "--grant-agent", "512"});
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    base_info(HEAD_ID);
    EXPECT_EQ(get32(command(0x31, 0, le32(272)).data, 0), 100u);
    // A grant above the remainder but below the whole transfer cannot be honoured.
    command(0x32, 0, Bytes(100, 1));
    command(0x31, 0, le32(172));
    command(0x32, 1, Bytes(100, 1));
    // After two blocks of 100 bytes, 72 of the 272 are left, but the device still grants 100.
    EXPECT_EQ(get32(command(0x31, 0, le32(72)).data, 0), 100u);
    // A full block of 100 bytes would overrun the transfer and is refused. Index 2 stays open for
    // the block of 72.
    EXPECT_EQ(command(0x32, 2, Bytes(100, 1)).state, 1);
    EXPECT_EQ(command(0x32, 2, Bytes(72, 1)).state, 0);

    restart({"--short-read", "10:2", "--burn-status", "7", "--grant-agent", "512"});
    boot_agent();
    EXPECT_EQ(recorded("block").size(), 4u);  // the ROM still grants 4096
    const Bytes image = qt::pattern_bytes(2000);
    // The status is the configured 7 although the image event below reports ok=1, so the option
    // changes the report and not the burning.
    EXPECT_EQ(burn(AP_ID, 0, image), 7u);
    EXPECT_EQ(recorded("image").back(), "image id=0x444b4249 stor=ap addr=0x0 size=2000 ok=1");
    // The header fits into one block. The 2000 bytes take four at 512 each, the last one holding
    // 464.
    EXPECT_EQ(recorded("block stage=agent").size(), 1u + 4u);
    EXPECT_EQ(burst(LPC_WORD), LPC_WORD);
    EXPECT_EQ(lpc(0x21, cat(le32(240), le32(0))).data.size(), 240u);
    // "10:2" cuts the second read to 10 bytes, so the answer ends at offset 250 instead of 480.
    EXPECT_EQ(lpc(0x21, cat(le32(240), le32(240))).data, Bytes(image.begin() + 240, image.begin() + 250));
}

TEST_F(SimDeviceTest, GoesSilentHangsUpOrAnswersShortAtTheChosenCommand) {
    start({"--silent-at", "version:2"});
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    EXPECT_EQ(command(0x20).state, 0);
    EXPECT_TRUE(send(host_frame(0x20, 0, {}, false)).empty());
    EXPECT_EQ(recorded("silent"), std::vector<std::string>{"silent cmd=version"});
    // Silence lasts: after the chosen command even a handshake gets no answer.
    EXPECT_TRUE(burst(DL_WORD).empty());

    restart({"--hangup-at", "sel"});
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    EXPECT_EQ(command(0x20).state, 0);
    EXPECT_FALSE(dev->hangup_due());
    // The command at which the device hangs up is not answered.
    EXPECT_TRUE(send(host_frame(0x21, 0, {}, false)).empty());
    EXPECT_TRUE(dev->hangup_due());

    // The version answer of the boot ROM, 6 head bytes and 4 data bytes, loses its last.
    restart({"--short-answer", "version", "--late", "sel"});
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    // The length byte still says 4 although three data bytes follow, so the host sees a cut answer
    // and not a shorter valid one.
    EXPECT_EQ(send(host_frame(0x20, 0, {}, false)), (Bytes{0x20, 0x00, 0xCD, 0x32, 0x00, 0x04, 0x01, 0x00, 0x00}));
    EXPECT_EQ(command(0x20).data.size(), 4u);
    EXPECT_EQ(get32(command(0x21).data, 0), HEAD_ID);  // late, and whole

    // Stray bytes behind a whole answer, and an answer held as long as told.
    restart({"--stray", "version", "--late", "sel:1:1:30"});
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    EXPECT_EQ(send(host_frame(0x20, 0, {}, false)),
              (Bytes{0x20, 0x00, 0xCD, 0x32, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00, 0xA5, 0x5A, 0xA5}));
    // The delay passes in real time inside send, so it is measured with the real clock and not
    // with the fixture's now.
    const auto asked = Clock::now();
    EXPECT_EQ(get32(command(0x21).data, 0), HEAD_ID);
    EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(30));
}

TEST_F(SimDeviceTest, HangsUpAfterTheChosenEvent) {
    // Blocks are counted across transfers. The header is the first, so the trigger fires on the
    // first block of the agent.
    start({"--hangup-after", "block:2"});
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    base_info(HEAD_ID);
    ASSERT_EQ(transfer(image_header(AGBOOT_ID, 0, agent, AG_BAUD)), 0);
    ASSERT_EQ(burst(DL_WORD).size(), 5u);
    base_info(AGBOOT_ID);
    EXPECT_EQ(get32(command(0x31, 0, le32(10000)).data, 0), 4096u);
    EXPECT_FALSE(dev->hangup_due());
    // The block that fires the trigger is still acknowledged, and the line is lost after that. The
    // next announcement, for the remaining 10000 - 4096 = 5904 bytes, gets no answer.
    EXPECT_EQ(command(0x32, 0, Bytes(agent.begin(), agent.begin() + 4096)).state, 0);
    EXPECT_TRUE(dev->hangup_due());
    EXPECT_TRUE(send(host_frame(0x31, 0, le32(5904), false)).empty());
}

}  // namespace
