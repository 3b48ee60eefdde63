// Sync handshakes against a scripted peer: bursts of two words until the
// echo comes, at most 50 attempts.
#include <gtest/gtest.h>

#include "pty_peer.h"

using pt::Bytes;
using pt::hex;
using pt::to_hex;

namespace {

// One word sent twice: the eight bytes the peer reads as one attempt.
const char *const DL_BURST = "00 D3 02 2B 00 D3 02 2B";
const char *const AB_BURST = "AA D3 02 2B AA D3 02 2B";

}  // namespace

TEST_F(PeerTest, DlBootHandshakeNeedsEchoAndZeroByte) {
    struct Case {
        const char *name;
        std::vector<const char *> answers;  // one per burst
    };
    // A row with two answers expects a second burst. In the second row the echo is right but the
    // fifth byte is 01, so the host must send again and succeeds on 00.
    const Case cases[] = {
        {"echo and zero byte", {"00 D3 02 2B 00"}},
        {"fifth byte 01 fails the attempt", {"00 D3 02 2B 01", "00 D3 02 2B 00"}},
        {"no fifth byte: the echo decides", {"00 D3 02 2B"}},
        {"wrong echo", {"00 D3 02 2C 00", "00 D3 02 2B 00"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        auto rc = host([] { return burn_sync(line, SYNC_HANDSHAKE_DLBOOT, SYNC_REPEAT, true); });
        for (const char *a : c.answers) {
            // Reading the whole burst before answering keeps answer and attempt in step: the n-th
            // answer can only meet the n-th burst.
            EXPECT_EQ(to_hex(peer.read(8)), to_hex(hex(DL_BURST)));
            peer.write(hex(a));
        }
        EXPECT_EQ(rc.get(), 0);
        // The log is collected after rc.get(), when the host call has returned and written its
        // lines.
        const auto info = qt::log_messages(testing::internal::GetCapturedStdout(), "INFO");
        EXPECT_EQ(info, (std::vector<std::string>{"Dl boot handshake", "DlBoot Success."}));
        // Silence here shows that success ended the sending, with no burst beyond the scripted
        // answers.
        EXPECT_TRUE(peer.drain(std::chrono::milliseconds(50)).empty());
    }
}

TEST_F(PeerTest, AgentHandshakeSucceedsUpToTheFiftiethAttempt) {
    struct Case {
        int answered_at;  // burst that gets the right echo; 0: never
        int32_t rc;
    };
    for (const Case c : {Case{1, 0}, Case{50, 0}, Case{0, -1}}) {
        SCOPED_TRACE(c.answered_at);
        testing::internal::CaptureStdout();
        auto rc = host([] { return burn_sync(line, SYNC_HANDSHAKE_AGBOOT, SYNC_REPEAT, false); });
        int bursts = 0;
        // The loop ends on an empty read, that is, when no burst came for 300 ms, either because
        // the echo was accepted or because the host gave up. A gap between bursts longer than that
        // would end the count early.
        for (Bytes b = peer.read(8); !b.empty(); b = peer.read(8, std::chrono::milliseconds(300))) {
            ++bursts;
            EXPECT_EQ(to_hex(b), to_hex(hex(AB_BURST)));
            // The LPC word is no answer to the agent-boot handshake.
            peer.write(hex(bursts == c.answered_at ? "AA D3 02 2B" : "CD D3 02 2B"));
        }
        EXPECT_EQ(rc.get(), c.rc);
        // For answered_at 0 no answer ever matches, so the count must stop at the limit of 50.
        EXPECT_EQ(bursts, c.answered_at ? c.answered_at : 50);
        const auto info = qt::log_messages(testing::internal::GetCapturedStdout(), "INFO");
        EXPECT_EQ(info, std::vector<std::string>{"Ab handshake"});
    }
}

TEST_F(PeerTest, SilentPeerGetsFiftyBurstsOfTwoWords) {
    reopen(2);
    set_debug(1);
    testing::internal::CaptureStdout();
    auto rc = host([] { return burn_sync(line, SYNC_HANDSHAKE_LPC, SYNC_REPEAT, false); });
    Bytes all;
    while (rc.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) all = pt::cat(all, peer.drain(std::chrono::milliseconds(20)));
    EXPECT_EQ(rc.get(), -1);
    // The future can turn ready after the last drain in the loop, so bytes sent just before the
    // return are collected here.
    all = pt::cat(all, peer.drain(std::chrono::milliseconds(20)));
    const std::string out = testing::internal::GetCapturedStdout();
    // 50 bursts of two 4-byte words make 400 bytes. The assertion stops the test on any other
    // size, so the loop below never slices past the end.
    ASSERT_EQ(all.size(), 100u * 4u);
    for (std::size_t i = 0; i < all.size(); i += 4) ASSERT_EQ(to_hex(Bytes(all.begin() + i, all.begin() + i + 4)), "CD D3 02 2B");
    EXPECT_TRUE(qt::contains_line(qt::log_messages(out, "DEBUG"), "Sync 50 times and fail"));
}

TEST(Handshake, FailedWriteEndsAtOnce) {
    free_port(line);  // no port: every write fails
    set_debug(1);
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    // Called directly on the test's thread, since there is no peer to play meanwhile.
    EXPECT_EQ(burn_sync(line, SYNC_HANDSHAKE_AGBOOT, SYNC_REPEAT, false), -1);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string out = testing::internal::GetCapturedStdout();
    // Switched off before the checks, so later tests don't inherit debug output.
    set_debug(0);
    EXPECT_LT(took, std::chrono::milliseconds(100)) << "a single attempt";
    EXPECT_TRUE(qt::contains_line(qt::log_messages(out, "DEBUG"), "Sync data send fail, handshake type = 1"));
}

// The image download runs both agent-boot handshakes even when the first one
// failed, and then gives up.
TEST_F(PeerTest, ImageDownloadRunsTheSecondAgentHandshakeAfterAFailedFirst) {
    reopen(2);
    auto rc = host(
        [] { return burn_image(line, BTYPE_AP, "/nonexistent/image.bin", 0, STYPE_AP_FLASH, 0, false, false, true); });
    EXPECT_EQ(to_hex(peer.read(8)), "CD D3 02 2B CD D3 02 2B");
    peer.write(hex("CD D3 02 2B"));
    const Bytes burn_one = peer.read_frame(true);
    // Stops here on a short frame, before its first byte is read.
    ASSERT_GE(burn_one.size(), 8u);
    EXPECT_EQ(burn_one[0], LPC_BURN_ONE);
    // The last answer the peer gives; from here on both agent handshakes meet silence.
    peer.write(pt::ack(burn_one, {}, true));
    Bytes all;
    while (rc.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        all = pt::cat(all, peer.drain(std::chrono::milliseconds(20)));
    EXPECT_EQ(rc.get(), -1);
    all = pt::cat(all, peer.drain(std::chrono::milliseconds(20)));
    ASSERT_EQ(all.size(), 2u * 50u * 8u) << "two handshakes of 50 bursts";
    // With 800 bytes in all, every word being AA D3 02 2B shows that nothing else was sent between
    // or after the two handshakes.
    for (std::size_t i = 0; i < all.size(); i += 4) ASSERT_EQ(to_hex(Bytes(all.begin() + i, all.begin() + i + 4)), "AA D3 02 2B");
}
