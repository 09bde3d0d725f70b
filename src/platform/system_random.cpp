/*
 * Draws doubles in [0, 1) from a 64-bit Mersenne Twister, seeded from the real high-resolution
 * clock.
 */
#include "platform/system_random.h"

#include <chrono>

namespace quorvax {

SystemRandom::SystemRandom() { reseed_from_clock(0); }

double SystemRandom::next() {
    // 53 random bits scaled into [0, 1): never 1.
    return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}

// The virtual time is unused; each reseed reads the real clock.
void SystemRandom::reseed_from_clock(std::int64_t) {
    const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    engine_.seed(static_cast<std::uint64_t>(ticks));
}

}  // namespace quorvax
