// The 272-byte image header, captured from the data frame the host sends.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "pty_peer.h"

using pt::Bytes;
using pt::hex;
using pt::to_hex;

namespace {

// Fields not set here are value-initialised, and a case overrides just what it is about. The 32
// digest bytes all differ, running from A0 to BF, so a shifted or shortened copy would show up in
// the comparison.
stImgHeaderInfo base_info() {
    stImgHeaderInfo info{};
    info.type = BTYPE_AP;
    for (uint8_t i = 0; i < 32; ++i) info.hashV[i] = static_cast<uint8_t>(0xA0 + i);
    info.imgSize = 200000;
    info.addr = 0x00100000;
    info.hType = HTYPE_NOHASH;
    info.bDlBoot = true;
    return info;
}

// Does no range check, so off + len must lie within b. The image test asserts a size of 272 before
// its first call.
Bytes slice(const Bytes &b, std::size_t off, std::size_t len) { return Bytes(b.begin() + off, b.begin() + off + len); }

// The hex text sets both the expected bytes and how many are compared, so a case can pin the
// single byte at offset 24 and leave its neighbours unchecked.
struct Expect {
    std::size_t offset;
    const char *bytes;
};

struct Case {
    const char *name;
    std::function<void(stImgHeaderInfo &)> change;
    std::vector<Expect> expect;
};

}  // namespace

TEST_F(PeerTest, ImageHeaderBytes) {
    const Case cases[] = {
        {"image at a 64 KiB boundary, no dribble download", [](stImgHeaderInfo &) {},
         {{0, "01 00 00 10 48 4D 49 54 07 05 18 20 00 00 00 00 01 00 00 00"},
          {20, "EE 00 00 00 04 00 00 00 00 00 00 00"},
          {64, "49 42 4B 44 00 00 10 00 00 00 01 04 40 0D 03 00"},
          {80, "00 00 00 00"}}},
        {"agent boot: baud 921600, flash sizes, pull-up", [](stImgHeaderInfo &i) {
             i.type = BTYPE_AGBOOT;
             i.addr = 0;
             // Baud travels at offset 22 in units of 100 with the top bit set: 921600 / 100 = 9216
             // = 0x2400, which becomes 0xA400 and is sent low byte first as 00 A4.
             i.baud = 921600;
             i.ctrlMaigc = 5;
             i.cpSize = 4;
             i.apSize = 8;
             i.pullupQspi = 1;
             i.dribble_dld_en = 1;
         },
         {{20, "EE 00 00 A4 01"}, {64, "49 4D 42 4F 00 00 00 00 00 00 01 04"}, {80, "45 08 00 11"}}},
        {"baud 115200", [](stImgHeaderInfo &i) { i.baud = 115200; }, {{22, "80 84"}}},
        {"baud divided by 100 modulo 0x8000", [](stImgHeaderInfo &i) { i.baud = 4000000; }, {{22, "40 9C"}}},
        {"control values cut to their fields", [](stImgHeaderInfo &i) {
             // The first two values keep four bits each, F and 4, and share the byte 4F. 300 is
             // 0x12C and keeps 2C. The last byte is the sum of the cut values: 0x0F + 0x04 + 0x2C
             // = 0x3F.
             i.ctrlMaigc = 0x1F;
             i.cpSize = 0x14;
             i.apSize = 300;
         },
         {{80, "4F 2C 00 3F"}}},
        {"check sum wraps modulo 256", [](stImgHeaderInfo &i) {
             i.ctrlMaigc = 0xF;
             i.cpSize = 0xF;
             // 15 + 15 + 255 = 285 = 0x11D, of which the check byte keeps 1D.
             i.apSize = 0xFF;
         },
         {{80, "FF FF 00 1D"}}},
        {"dribble download on, aligned address", [](stImgHeaderInfo &i) { i.dribble_dld_en = 1; }, {{24, "02"}}},
        {"dribble download on, address low bits 0x8000", [](stImgHeaderInfo &i) {
             i.dribble_dld_en = 1;
             i.addr = 0x00108000;
         },
         {{24, "06"}, {68, "00 80 10 00"}}},
        {"USB: no dribble bits", [](stImgHeaderInfo &i) {
             i.dribble_dld_en = 1;
             i.addr = 0x00108000;
             i.bUsb = true;
             // The same unaligned address gives 06 without USB. Here 01 is left, the bit that the
             // agent-boot case also shows with pullupQspi at 1.
             i.pullupQspi = 3;
         },
         {{24, "01"}}},
        {"software hash type", [](stImgHeaderInfo &i) { i.hType = HTYPE_SWHASH; }, {{20, "AA"}}},
        {"agent-boot framing", [](stImgHeaderInfo &i) { i.bDlBoot = false; }, {{0, "01 00 00 10"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stImgHeaderInfo info = base_info();
        c.change(info);
        // The call waits for answers that this thread has to write, so it runs in a thread of its
        // own. It holds info by reference, which must stay alive until rc.get() returns.
        auto rc = host([&] { return package_image_head(line, &info); });
        // The CRC framing is used exactly when bDlBoot is false; a wrong choice would misjudge
        // where frames end. Granting 4096 bytes covers the 272 announced, so one announcement is
        // expected.
        const pt::TransferLog log =
            pt::serve_transfer(peer, !info.bDlBoot, [](uint32_t, std::size_t) { return 4096u; });
        ASSERT_EQ(rc.get(), 0);
        ASSERT_EQ(log.announced, std::vector<uint32_t>{272});
        ASSERT_EQ(log.data.size(), 272u);
        const Bytes &h = log.data;
        for (const auto &e : c.expect) {
            const Bytes want = hex(e.bytes);
            EXPECT_EQ(to_hex(slice(h, e.offset, want.size())), to_hex(want)) << "at offset " << e.offset;
        }
        // The image digest travels whatever the hash type, and the header
        // carries a digest of itself taken with that field zero.
        EXPECT_EQ(slice(h, 96, 32), Bytes(info.hashV, info.hashV + 32));
        Bytes zeroed = h;
        std::fill(zeroed.begin() + 32, zeroed.begin() + 64, 0);
        uint8_t self[32] = {};
        sha256_calc(zeroed.data(), 272, self);
        EXPECT_EQ(slice(h, 32, 32), Bytes(self, self + 32));
        EXPECT_EQ(slice(h, 128, 144), Bytes(144, 0)) << "signature, key and reserved area stay zero";
    }
}

TEST(ImageHeader, InitFillsTheConstantFields) {
    stImgHead h;
    // Filling with a non-zero pattern first makes the zero checks below meaningful: a field that
    // init_image_header skipped would still read 5A.
    std::memset(&h, 0x5A, sizeof h);
    init_image_header(&h);
    EXPECT_EQ(h.verinfo.vVal, 0x10000001u);
    EXPECT_EQ(h.verinfo.id, 0x54494D48u);
    EXPECT_EQ(h.verinfo.dtm, 0x20180507u);
    EXPECT_EQ(h.imgnum, 1u);
    EXPECT_EQ(h.ctlinfo.hashtype, 0xEE);
    // In memory these are the bytes 49 4D 42 4F, the id expected for the agent-boot image. The AP
    // cases expect another id at offset 64, so package_image_head must replace this default.
    EXPECT_EQ(h.imgbody.id, 0x4F424D49u);
    EXPECT_EQ(h.imgbody.ldloc, 0x04010000u);
    EXPECT_EQ(h.rsvdarea.rsvdAreaId, 0u);
    EXPECT_EQ(h.imgbody.pubkey[63], 0);
    // Has no assertion: the test passes if the call returns without crashing.
    init_image_header(nullptr);
}

TEST(ImageHeader, FileDigestStreamsTheWholeFile) {
    qt::TempDir dir;
    const std::string path = dir.file("image.bin");
    // 196625 bytes, 17 more than three 64 KiB blocks, so the length is no round multiple and a
    // digest that missed the tail would differ.
    const Bytes data = qt::pattern_bytes(3 * 65536 + 17);
    qt::write_bytes(path, data);
    uint8_t got[32] = {}, want[32] = {};
    sha256_calc(data.data(), static_cast<uint32_t>(data.size()), want);
    ASSERT_EQ(get_img_sh256_value(path.c_str(), got), 0);
    EXPECT_EQ(Bytes(got, got + 32), Bytes(want, want + 32));
    EXPECT_EQ(get_img_sh256_value(dir.file("missing.bin").c_str(), got), -1);
}
