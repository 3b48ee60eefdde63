// CRC-32, CRC-8 and SHA-256 against independent check values and digests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crc.h"
#include "sha256.h"
#include "utils.h"

namespace {

// Pins the checksum routines to fixed expected values, so a slip in a table, in the byte order or
// in the padding shows as a mismatch. Small helpers build message bytes and turn digests into
// lower-case hex, the form of the expected strings. SHA-256 is reached by two paths,
// init/update/final and the single call sha256_calc, and the vector test holds both to the same
// digests.
std::vector<uint8_t> bytes_of(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string hex_of(const uint8_t *p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

// Takes the streaming path: init must come first and final last, because the context carries the
// unfinished block and the length from call to call.
std::string digest_of(const std::vector<uint8_t> &msg) {
    SHA256_CTX ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, msg.data(), static_cast<uint32_t>(msg.size()));
    uint8_t hash[32];
    sha256_final(&ctx, hash);
    return hex_of(hash, sizeof hash);
}

// Bytes 0, 1, 2, ... n-1: messages around the padding boundaries.
std::vector<uint8_t> counting_bytes(std::size_t n) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

TEST(Crc32, CheckValuesAndPinnedFrame) {
    const auto digits = bytes_of("123456789");
    EXPECT_EQ(crc32(digits.data(), 9), 0xCBF43926u);
    EXPECT_EQ(crc32(digits.data(), 0), 0u);
    // A negative count gives 0 like an empty input, rather than being read as a huge unsigned
    // length.
    EXPECT_EQ(crc32(digits.data(), -1), 0u);

    // A CMD_DOWNLOAD_DATA head; its CRC goes on the wire as B3 5B C3 EA.
    const uint8_t head[] = {0x20, 0x00, 0xCD, 0x32, 0x00, 0x00, 0x00, 0x00};
    const uint32_t crc = crc32(head, sizeof head);
    EXPECT_EQ(crc, 0xEAC35BB3u);
    uint8_t wire[4];
    std::memcpy(wire, &crc, sizeof wire);  // the host is little-endian, like the line
    EXPECT_EQ(hex_of(wire, 4), "b35bc3ea");
}

TEST(Crc32, TableIsTheReflectedStandardTable) {
    EXPECT_EQ(crc32_table[0], 0x00000000u);
    EXPECT_EQ(crc32_table[1], 0x77073096u);
    // Entry 128 is the reflected polynomial itself: 0x80 shifts right seven times to reach 1, and
    // the eighth step shifts that bit out and XORs the polynomial in.
    EXPECT_EQ(crc32_table[128], 0xEDB88320u);
    EXPECT_EQ(crc32_table[255], 0x2D02EF8Du);
}

TEST(Crc8, CheckValuesAndPinnedLengthFields) {
    const auto digits = bytes_of("123456789");
    EXPECT_EQ(crc8(digits.data(), 9), 0xA1);
    EXPECT_EQ(crc8(digits.data(), 0), 0x00);
    const uint8_t len4[] = {0x04, 0x00, 0x00};
    const uint8_t len8[] = {0x08, 0x00, 0x00};
    EXPECT_EQ(crc8(len4, 3), 0x9E);
    EXPECT_EQ(crc8(len8, 3), 0x25);
    // The largest count: bytes 0..254.
    const auto all = counting_bytes(255);
    EXPECT_EQ(crc8(all.data(), 255), 0xBE);
}

struct DigestCase {
    const char *name;
    std::vector<uint8_t> message;
    const char *digest;
};

// Padding adds at least 9 bytes, a 0x80 marker and an 8-byte length. So 55 + 9 = 64 still fits one
// block, 56 + 9 = 65 spills into a second, and a 64-byte message needs a whole further block for
// its padding.
TEST(Sha256, StandardVectorsAndPaddingEdges) {
    const DigestCase cases[] = {
        {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", bytes_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"million a", std::vector<uint8_t>(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"55 bytes: one final block", counting_bytes(55),
         "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59"},
        {"56 bytes: two final blocks", counting_bytes(56),
         "da2ae4d6b36748f2a318f23e7ab1dfdf45acdc9d049bd80e59de82a60895f562"},
        {"63 bytes", counting_bytes(63), "29af2686fd53374a36b0846694cc342177e428d1647515f078784d69cdb9e488"},
        {"64 bytes", counting_bytes(64), "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"},
        {"65 bytes", counting_bytes(65), "4bfd2c8b6f1eec7a2afeb48b934ee4b2694182027e6d0fc075074f2fabb31781"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(digest_of(c.message), c.digest) << c.name;
        // sha256_calc writes nothing for a zero length, so one_shot would stay uninitialised; the
        // empty message is checked through the streaming path alone.
        if (c.message.empty()) continue;
        uint8_t one_shot[32];
        sha256_calc(c.message.data(), static_cast<uint32_t>(c.message.size()), one_shot);
        EXPECT_EQ(hex_of(one_shot, 32), c.digest) << c.name << " (sha256_calc)";
    }
}

TEST(Sha256, PiecewiseUpdateGivesTheSameDigest) {
    std::vector<uint8_t> msg(1000);
    for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 7 + 3);
    const char *expected = "1e9bc38cbf860b9ec31918b065f9b52476c549a782e0e7990bed8ce3868d2371";

    // Each row adds up to 1000. The cuts fall on and beside the 64-byte block edge: 1 + 63 fills a
    // block exactly, 64 passes one whole, 65 leaves a byte over. The zero pieces must change
    // nothing.
    const std::vector<std::vector<uint32_t>> splits = {
        {1, 63, 64, 65, 807}, {63, 1, 1, 935}, {64, 64, 872}, {0, 500, 0, 500}, {999, 1}};
    for (const auto &pieces : splits) {
        SHA256_CTX ctx;
        sha256_init(&ctx);
        uint32_t off = 0;
        for (const uint32_t n : pieces) {
            sha256_update(&ctx, msg.data() + off, n);
            off += n;
        }
        ASSERT_EQ(off, msg.size());
        uint8_t hash[32];
        sha256_final(&ctx, hash);
        EXPECT_EQ(hex_of(hash, 32), expected) << "first piece " << pieces.front();
    }
}

TEST(Sha256Calc, NothingToDigestLeavesTheBufferUntouched) {
    const uint8_t data[] = {1, 2, 3};
    uint8_t hash[32];
    // The fill value makes a write visible: with a zero length or null data the caller's buffer
    // keeps its old bytes, and no error is returned in it.
    std::memset(hash, 0x5A, sizeof hash);
    sha256_calc(data, 0, hash);
    sha256_calc(nullptr, 3, hash);
    for (const uint8_t b : hash) ASSERT_EQ(b, 0x5A);
    sha256_calc(data, 3, nullptr);  // must not crash
}

}  // namespace
