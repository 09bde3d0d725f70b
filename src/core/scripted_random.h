// The game's seeded random generator, in the window, the runner and the tests alike: the
// clock-seeded generator until it is given a seed, then every roll follows from the seed.
//
//   clock  (until the first rng seed) seeded from the real clock, like the game;
//   seed N the generator, and every later reseed "from the clock", seeded from N and the
//          virtual time of the seeding, so a run replays exactly;
//   fixed  every roll returns R;
//   queued values (rng next) come first, in order; once they are used up the mode in force
//   goes on from where it stood, as if they had never been there.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <vector>

#include "core/random_source.h"

namespace quorvax {

class ScriptedRandom final : public RandomSource {
public:
    ScriptedRandom();

    double next() override;
    void reseed_from_clock(std::int64_t virtual_ms) override;

    // rng seed N, given at virtual time virtual_ms; drops the queue.
    void seed(std::uint64_t n, std::int64_t virtual_ms);
    // rng fixed R; drops the queue.
    void fix(double r);
    // rng next R1 R2 ...; replaces the queue.
    void queue(std::vector<double> rolls);

private:
    void seed_engine(std::int64_t virtual_ms);

    std::optional<std::uint64_t> seed_n_;  // once given, every reseed follows it
    std::optional<double> fixed_;          // rng fixed R in force
    std::deque<double> queue_;
    std::mt19937_64 engine_;
};

// The engine's seed for seed N at virtual time virtual_ms.
std::uint64_t mix_seed(std::uint64_t n, std::int64_t virtual_ms);

}  // namespace quorvax
