// The device's codec against the published byte strings of both framings.
#include <gtest/gtest.h>

#include <vector>

#include "codec.h"

namespace {

using sim::Framing;
using sim::UnitKind;
using Bytes = std::vector<uint8_t>;

// One host frame as raw bytes, next to what parse_unit must report for it. The wire member holds
// the whole frame with its check bytes, while data holds the payload alone.
struct FrameCase {
    const char *name;
    Framing framing;
    Bytes wire;
    UnitKind kind;
    uint8_t cmd;
    Bytes data;
};

// The tests below pick entries by position (0, 2, 4 and 5), so new cases belong at the end. Both
// framings share the eight-byte head with a little-endian length from byte 4. Agent frames close
// with four check bytes. In DL framing the 0x32 block closes with a plain sum of head and data:
// 0x32 + 0xCD + 0x32 + 0x02 + 0xAA + 0xBB = 0x298, sent as 98 02 00 00.
const FrameCase HOST_FRAMES[] = {
    {"version agent", Framing::Agent, {0x20, 0x00, 0xCD, 0x32, 0x00, 0x00, 0x00, 0x00, 0xB3, 0x5B, 0xC3, 0xEA},
     UnitKind::BootFrame, 0x20, {}},
    {"version dl", Framing::DlBoot, {0x20, 0x00, 0xCD, 0x32, 0x00, 0x00, 0x00, 0x00}, UnitKind::BootFrame, 0x20, {}},
    {"data head 272 agent", Framing::Agent,
     {0x31, 0x00, 0xCD, 0x32, 0x04, 0x00, 0x00, 0x9E, 0x10, 0x01, 0x00, 0x00, 0x13, 0xE2, 0x4E, 0xAC},
     UnitKind::BootFrame, 0x31, {0x10, 0x01, 0x00, 0x00}},
    {"data head 272 dl", Framing::DlBoot, {0x31, 0x00, 0xCD, 0x32, 0x04, 0x00, 0x00, 0x00, 0x10, 0x01, 0x00, 0x00},
     UnitKind::BootFrame, 0x31, {0x10, 0x01, 0x00, 0x00}},
    {"data AA BB dl", Framing::DlBoot,
     {0x32, 0x00, 0xCD, 0x32, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0x98, 0x02, 0x00, 0x00}, UnitKind::BootFrame, 0x32,
     {0xAA, 0xBB}},
    {"lpc burn status", Framing::Agent, {0x44, 0x00, 0x4C, 0xB3, 0x00, 0x00, 0x00, 0x00, 0xAD, 0xAB, 0x08, 0xE7},
     UnitKind::LpcFrame, 0x44, {}},
    {"lpc erase 0x10000 at 0x20000", Framing::Agent,
     {0x10, 0x00, 0x4C, 0xB3, 0x08, 0x00, 0x00, 0x25, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x38, 0x70,
      0x6F, 0x84},
     UnitKind::LpcFrame, 0x10, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00}},
};

TEST(SimCodec, ParsesHostFramesOfBothFramings) {
    for (const auto &c : HOST_FRAMES) {
        SCOPED_TRACE(c.name);
        Bytes in = c.wire;
        in.push_back(0x5A);  // the next unit's first byte must stay unread
        const auto u = sim::parse_unit(in, c.framing);
        ASSERT_EQ(u.kind, c.kind);
        // The input is one byte longer than the frame, so a size equal to the wire length proves
        // that the parser stops at the frame's end.
        EXPECT_EQ(u.size, c.wire.size());
        EXPECT_EQ(u.frame.cmd, c.cmd);
        EXPECT_TRUE(u.frame.check_ok);
        EXPECT_EQ(Bytes(u.frame.data.begin(), u.frame.data.end()), c.data);
        // Every shorter prefix is incomplete, never misread.
        for (std::size_t n = 0; n < c.wire.size(); ++n)
            EXPECT_EQ(sim::parse_unit(std::span(c.wire).first(n), c.framing).kind, UnitKind::NeedMore) << n;
    }
}

// How much is skipped depends on which check fails: a bad trailer drops the frame, a bad head
// drops one byte, and a bad DL sum still delivers the frame.
TEST(SimCodec, RejectsDamagedFrames) {
    const Bytes version = HOST_FRAMES[0].wire;
    Bytes bad_crc32 = version;
    bad_crc32.back() ^= 0x01;
    // The length is intact, so the whole damaged frame is skipped.
    auto u = sim::parse_unit(bad_crc32, Framing::Agent);
    EXPECT_EQ(u.kind, UnitKind::Garbage);
    EXPECT_EQ(u.size, version.size());

    Bytes bad_crc8 = HOST_FRAMES[2].wire;
    bad_crc8[7] ^= 0x01;
    u = sim::parse_unit(bad_crc8, Framing::Agent);
    EXPECT_EQ(u.kind, UnitKind::Garbage);
    // Byte 7 guards the head, which includes the length. When it fails, the length cannot be used
    // to skip, so the search resumes one byte further on.
    EXPECT_EQ(u.size, 1u);

    Bytes bad_sum = HOST_FRAMES[4].wire;
    // Byte 10 is the low byte of the sum, 0x98, and becomes 0x99. The frame is still handed over
    // with check_ok false, which lets the device answer with a refusal instead of staying quiet.
    bad_sum[10] ^= 0x01;
    u = sim::parse_unit(bad_sum, Framing::DlBoot);
    EXPECT_EQ(u.kind, UnitKind::BootFrame);
    EXPECT_FALSE(u.frame.check_ok);

    // The boot ROM knows no LPC frames; an oversized length is garbage.
    EXPECT_EQ(sim::parse_unit(HOST_FRAMES[5].wire, Framing::DlBoot).kind, UnitKind::Garbage);
    // The length bytes 00 00 02 mean 0x20000. The head alone must be enough to reject it, or the
    // parser would wait for 131072 bytes.
    const Bytes huge = {0x32, 0x00, 0xCD, 0x32, 0x00, 0x00, 0x02, 0x00};
    EXPECT_EQ(sim::parse_unit(huge, Framing::DlBoot).kind, UnitKind::Garbage);
}

// The three words differ only in their first byte and share D3 02 2B.
TEST(SimCodec, TellsHandshakeWordsFromTheResetFrame) {
    const Bytes ab = {0xAA, 0xD3, 0x02, 0x2B};
    auto u = sim::parse_unit(ab, Framing::Agent);
    ASSERT_EQ(u.kind, UnitKind::Handshake);
    EXPECT_EQ(u.handshake, sim::Handshake::Ab);
    const Bytes lpc = {0xCD, 0xD3, 0x02, 0x2B};
    EXPECT_EQ(sim::parse_unit(lpc, Framing::Agent).handshake, sim::Handshake::Lpc);
    const Bytes dl = {0x00, 0xD3, 0x02, 0x2B};
    EXPECT_EQ(sim::parse_unit(dl, Framing::DlBoot).handshake, sim::Handshake::Dl);
    // LPC_SYS_RST shares its first byte with the agent-boot word.
    const Bytes reset = {0xAA, 0x00, 0x4C, 0xB3, 0x00, 0x00, 0x00, 0x00};
    // The second byte, 0x00 instead of 0xD3, rules out the handshake word. These eight bytes are a
    // head without its four check bytes, hence NeedMore.
    EXPECT_EQ(sim::parse_unit(reset, Framing::Agent).kind, UnitKind::NeedMore);
}

TEST(SimCodec, BuildsAnswersOfBothFramings) {
    // Only command and index are given here, and the CD 32 in the expected bytes comes from the
    // defaults of AnswerHead. The LPC case further down has to pass 4C B3 itself.
    const sim::AnswerHead data_head{0x31, 0x00};
    const Bytes grant = {0x00, 0x10, 0x00, 0x00};
    EXPECT_EQ(sim::build_answer(data_head, 0, grant, Framing::Agent),
              (Bytes{0x31, 0x00, 0xCD, 0x32, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x5D, 0x62, 0x42, 0x53}));
    EXPECT_EQ(sim::build_answer({0x20, 0x00}, 0, {}, Framing::Agent),
              (Bytes{0x20, 0x00, 0xCD, 0x32, 0x00, 0x00, 0xB0, 0xA3, 0xA6, 0x15}));
    EXPECT_EQ(sim::build_answer({0x32, 0x01}, 0, {}, Framing::Agent),
              (Bytes{0x32, 0x01, 0xCD, 0x32, 0x00, 0x00, 0x90, 0x29, 0xD8, 0x66}));
    const Bytes status = {0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(sim::build_answer({0x44, 0x00, 0x4C, 0xB3}, 0, status, Framing::Agent),
              (Bytes{0x44, 0x00, 0x4C, 0xB3, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0xF3, 0xEB, 0xF4, 0xEE}));
    // DL-boot answers end after their data.
    EXPECT_EQ(sim::build_answer({0x20, 0x00}, 0, {}, Framing::DlBoot), (Bytes{0x20, 0x00, 0xCD, 0x32, 0x00, 0x00}));
}

}  // namespace
