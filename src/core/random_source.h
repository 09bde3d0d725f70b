// The game's one source of chance: uniform numbers in [0, 1), reseeded "from the clock".
#pragma once

#include <cstdint>

namespace quorvax {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // A uniform number r with 0 <= r < 1.
    virtual double next() = 0;
    // Reseed from the clock; virtual_ms is the game's own time, for sources that replay.
    virtual void reseed_from_clock(std::int64_t virtual_ms) = 0;
};

}  // namespace quorvax
