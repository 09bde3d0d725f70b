// A reproducible random source for long play: the same seed gives the same rolls, and a
// reseed "from the clock" mixes in the virtual time, so a whole run replays from one number.
#pragma once

#include <cstdint>

#include "core/random_source.h"

namespace quorvax::robust {

// SplitMix64: tiny, fast and the same on every machine.
inline std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uniform in [0, 1) from 53 random bits.
inline double unit(std::uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

class SeededRandom final : public quorvax::RandomSource {
public:
    // edge_share: the part of rolls (in 1/1024) that return 0 or the largest double below 1,
    // the two ends of the range, where a roll's floor is most likely to go wrong. calm: the
    // other rolls stay at 1/7 or above, so that only those edge rolls fire or send a saucer,
    // and a game lasts long enough to reach the fast stages.
    explicit SeededRandom(std::uint64_t seed, unsigned edge_share = 0, bool calm = false)
        : seed_(seed), state_(seed), edge_share_(edge_share), calm_(calm) {}

    double next() override {
        const std::uint64_t bits = splitmix64(state_);
        if ((bits & 1023) < edge_share_) return (bits >> 10) & 1 ? 0.0 : 0x1.fffffffffffffp-1;
        const double r = unit(bits);
        return calm_ ? 1.0 / 7 + r * (6.0 / 7) * (1 - 0x1.0p-52) : r;
    }

    void reseed_from_clock(std::int64_t virtual_ms) override {
        state_ = seed_ ^ (static_cast<std::uint64_t>(virtual_ms) * 0xD1B54A32D192ED03ull);
    }

private:
    std::uint64_t seed_;
    std::uint64_t state_;
    unsigned edge_share_;
    bool calm_;
};

}  // namespace quorvax::robust
