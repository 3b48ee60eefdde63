// Line noise (--noise-ber): every bit on the line flips with a probability,
// in both directions, optionally only while the line runs at one rate. The
// flips are drawn from a generator seeded by --seed, one stream per direction
// that advances only over the bits that are exposed, so a run that sends the
// same bytes sees the same flips however the bytes are batched.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <span>

namespace sim {

inline constexpr uint64_t DEFAULT_NOISE_SEED = 1;

struct NoiseOptions {
    double ber = 0;     // probability that a bit flips; 0: no noise
    uint32_t rate = 0;  // only at this rate; 0: at every rate
    uint64_t seed = DEFAULT_NOISE_SEED;
};

enum class LineDir { ToDevice, ToHost };

class LineNoise {
public:
    // Called once per flipped bit with its direction and its index among the
    // exposed bits of that direction (from 0).
    using FlipSink = std::function<void(LineDir, uint64_t bit)>;

    LineNoise(const NoiseOptions &opts, FlipSink sink);

    // Flips bits of `bytes` in place when the line runs at `baud`.
    void apply(std::span<uint8_t> bytes, uint32_t baud, LineDir dir);

private:
    struct Stream {
        std::mt19937_64 rng;
        uint64_t position = 0;  // exposed bits so far
        uint64_t next_flip = 0;
    };
    uint64_t gap(Stream &s) const;

    NoiseOptions opts_;
    FlipSink sink_;
    Stream to_device_;
    Stream to_host_;
};

}  // namespace sim
