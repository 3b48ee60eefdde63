// Line noise: which bits a seed flips, at which rate, in which direction.
#include <gtest/gtest.h>

#include <vector>

#include "noise.h"

namespace {

using sim::LineDir;
using sim::LineNoise;
using sim::NoiseOptions;

struct Flip {
    LineDir dir;
    uint64_t bit;
    bool operator==(const Flip &) const = default;
};

// Runs `chunks` of zero bytes through the noise, all at `baud`; the flips and
// the bytes as they came out.
struct Noisy {
    std::vector<Flip> flips;
    std::vector<uint8_t> out;
};
Noisy run(const NoiseOptions &o, const std::vector<std::size_t> &chunks, uint32_t baud, LineDir dir = LineDir::ToDevice) {
    Noisy r;
    LineNoise noise(o, [&](LineDir d, uint64_t bit) { r.flips.push_back({d, bit}); });
    for (const std::size_t n : chunks) {
        std::vector<uint8_t> bytes(n, 0);
        noise.apply(bytes, baud, dir);
        r.out.insert(r.out.end(), bytes.begin(), bytes.end());
    }
    return r;
}

std::size_t set_bits(const std::vector<uint8_t> &b) {
    std::size_t n = 0;
    for (const uint8_t v : b) n += static_cast<std::size_t>(__builtin_popcount(v));
    return n;
}

}  // namespace

TEST(SimNoise, ASeedFlipsTheSameBitsHoweverTheBytesAreBatched) {
    const NoiseOptions o{0.001, 0, 7};
    const Noisy whole = run(o, {100000}, 921600);
    const Noisy pieces = run(o, {1, 4107, 12, 65536, 30344}, 921600);
    EXPECT_EQ(whole.flips, pieces.flips);
    EXPECT_EQ(whole.out, pieces.out);
    // Each flip is one bit of the output, and their number is near 800 of 800,000 bits.
    EXPECT_EQ(set_bits(whole.out), whole.flips.size());
    EXPECT_GT(whole.flips.size(), 650u);
    EXPECT_LT(whole.flips.size(), 950u);
    EXPECT_NE(run({0.001, 0, 8}, {100000}, 921600).flips, whole.flips) << "another seed, other bits";
}

TEST(SimNoise, DirectionsAreIndependentStreams) {
    const NoiseOptions o{0.01, 0, 3};
    const Noisy to_device = run(o, {5000}, 115200, LineDir::ToDevice);
    const Noisy to_host = run(o, {5000}, 115200, LineDir::ToHost);
    ASSERT_FALSE(to_host.flips.empty());
    EXPECT_EQ(to_host.flips.front().dir, LineDir::ToHost);
    EXPECT_NE(to_device.out, to_host.out);
    // Traffic one way leaves the other way's flips where they were.
    Noisy mixed;
    LineNoise noise(o, [&](LineDir d, uint64_t bit) {
        if (d == LineDir::ToHost) mixed.flips.push_back({d, bit});
    });
    for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> junk(777, 0);
        noise.apply(junk, 115200, LineDir::ToDevice);
        std::vector<uint8_t> answer(1000, 0);
        noise.apply(answer, 115200, LineDir::ToHost);
    }
    EXPECT_EQ(mixed.flips, to_host.flips);
}

TEST(SimNoise, NoneAtZeroOrAtAnotherRateEveryBitAtOne) {
    EXPECT_TRUE(run({0, 0, 1}, {65536}, 921600).flips.empty());
    const Noisy other_rate = run({0.5, 921600, 1}, {65536}, 115200);
    EXPECT_TRUE(other_rate.flips.empty());
    EXPECT_EQ(set_bits(other_rate.out), 0u);
    EXPECT_GT(run({0.5, 921600, 1}, {4096}, 921600).flips.size(), 15000u);
    EXPECT_EQ(run({1, 0, 1}, {16}, 9600).out, std::vector<uint8_t>(16, 0xFF));

    // Bits at another rate do not count: the stream resumes where it stopped.
    std::vector<Flip> flips;
    LineNoise noise({0.01, 921600, 9}, [&](LineDir d, uint64_t bit) { flips.push_back({d, bit}); });
    for (const uint32_t baud : {921600u, 115200u, 921600u}) {
        std::vector<uint8_t> bytes(2000, 0);
        noise.apply(bytes, baud, LineDir::ToDevice);
    }
    EXPECT_EQ(flips, run({0.01, 921600, 9}, {4000}, 921600).flips);
}
