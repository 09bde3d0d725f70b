// The game's random source: a 64-bit Mersenne Twister reseeded from the real clock.
#pragma once

#include <random>

#include "platform/random_source.h"

namespace quorvax {

class SystemRandom final : public RandomSource {
public:
    SystemRandom();
    double next() override;
    void reseed_from_clock(std::int64_t virtual_ms) override;

private:
    std::mt19937_64 engine_;
};

}  // namespace quorvax
