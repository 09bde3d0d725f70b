/*
 * Rolls come from the queue first, then from a fixed value, then from the 64-bit Mersenne engine.
 * seed_engine seeds that engine from mix_seed once a seed N has been given, and from the real
 * clock before then.
 */
#include "core/scripted_random.h"

#include <chrono>

namespace quorvax {

namespace {

// SplitMix64's finaliser: nearby inputs give unrelated outputs.
std::uint64_t scramble(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

std::uint64_t mix_seed(std::uint64_t n, std::int64_t virtual_ms) {
    // Scrambling twice makes the same N at different virtual times give unrelated engine seeds.
    return scramble(scramble(n) ^ static_cast<std::uint64_t>(virtual_ms));
}

ScriptedRandom::ScriptedRandom() { seed_engine(0); }

double ScriptedRandom::next() {
    if (!queue_.empty()) {
        const double r = queue_.front();
        queue_.pop_front();
        return r;
    }
    if (fixed_) return *fixed_;
    // 53 random bits scaled into [0, 1): never 1.
    return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}

void ScriptedRandom::reseed_from_clock(std::int64_t virtual_ms) { seed_engine(virtual_ms); }

void ScriptedRandom::seed(std::uint64_t n, std::int64_t virtual_ms) {
    // Clearing fixed_ means seed undoes an earlier fix. fix leaves seed_n_ alone, so a later
    // reseed still follows N.
    fixed_.reset();
    seed_n_ = n;
    queue_.clear();
    seed_engine(virtual_ms);
}

void ScriptedRandom::fix(double r) {
    fixed_ = r;
    queue_.clear();
}

void ScriptedRandom::queue(std::vector<double> rolls) {
    queue_.assign(rolls.begin(), rolls.end());
}

void ScriptedRandom::seed_engine(std::int64_t virtual_ms) {
    if (seed_n_) {
        engine_.seed(mix_seed(*seed_n_, virtual_ms));
    } else {
        const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
        engine_.seed(static_cast<std::uint64_t>(ticks));
    }
}

}  // namespace quorvax
