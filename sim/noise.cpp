#include "noise.h"

#include <cmath>
#include <limits>

namespace sim {

namespace {

// The generator and its seeding are specified bit for bit by the standard,
// so a seed names the same flips on every build.
std::mt19937_64 seeded(uint64_t seed, uint32_t dir) {
    std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32), dir};
    return std::mt19937_64(seq);
}

}  // namespace

LineNoise::LineNoise(const NoiseOptions &opts, FlipSink sink)
    : opts_(opts), sink_(std::move(sink)), to_device_{seeded(opts.seed, 0)}, to_host_{seeded(opts.seed, 1)} {
    if (opts_.ber <= 0) return;
    to_device_.next_flip = gap(to_device_);
    to_host_.next_flip = gap(to_host_);
}

// Bits up to the next flip: geometric, drawn by inversion so that one draw
// covers a whole stretch of clean bits.
uint64_t LineNoise::gap(Stream &s) const {
    if (opts_.ber >= 1) return 0;
    const double u = static_cast<double>(s.rng() >> 11) * 0x1.0p-53;  // [0, 1)
    const double g = std::floor(std::log1p(-u) / std::log1p(-opts_.ber));
    return g >= 1e18 ? std::numeric_limits<uint64_t>::max() / 2 : static_cast<uint64_t>(g);
}

void LineNoise::apply(std::span<uint8_t> bytes, uint32_t baud, LineDir dir) {
    if (opts_.ber <= 0 || (opts_.rate != 0 && baud != opts_.rate)) return;
    Stream &s = dir == LineDir::ToDevice ? to_device_ : to_host_;
    const uint64_t end = s.position + static_cast<uint64_t>(bytes.size()) * 8;
    while (s.next_flip < end) {
        const uint64_t at = s.next_flip - s.position;
        bytes[at / 8] ^= static_cast<uint8_t>(1u << (at % 8));
        if (sink_) sink_(dir, s.next_flip);
        s.next_flip += 1 + gap(s);
    }
    s.position = end;
}

}  // namespace sim
