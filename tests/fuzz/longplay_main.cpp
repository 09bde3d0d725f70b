// quorvax-longplay: the long run of the long-play test, for `make longplay`.
//
//   quorvax-longplay [--seed N] [--seeds K] [--hours H | --minutes M] [--bulk]
//   quorvax-longplay --marathon CLEARS [--seed N]
//
// Plays seeds N .. N+K-1, each for the given virtual time, checking every invariant at every
// tick (--bulk: at the end of each wait only); or runs one game through CLEARS stages with
// the "g" key (past 32767, the last stage). Prints one line a seed; on a breach prints the
// seed, step and state, and exits with status 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "long_play.h"

int main(int argc, char** argv) {
    using namespace quorvax::robust;
    std::uint64_t seed = 1;
    std::uint64_t seeds = 1;
    std::int64_t virtual_ms = 3'600'000;
    bool every_tick = true;
    std::int64_t clears = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(arg, "--bulk") == 0) {
            every_tick = false;
        } else if (value && std::strcmp(arg, "--seed") == 0) {
            seed = std::strtoull(value, nullptr, 10), ++i;
        } else if (value && std::strcmp(arg, "--seeds") == 0) {
            seeds = std::strtoull(value, nullptr, 10), ++i;
        } else if (value && std::strcmp(arg, "--marathon") == 0) {
            clears = std::strtoll(value, nullptr, 10), ++i;
        } else if (value && std::strcmp(arg, "--hours") == 0) {
            virtual_ms = static_cast<std::int64_t>(std::strtod(value, nullptr) * 3'600'000), ++i;
        } else if (value && std::strcmp(arg, "--minutes") == 0) {
            virtual_ms = static_cast<std::int64_t>(std::strtod(value, nullptr) * 60'000), ++i;
        } else {
            std::fprintf(stderr, "usage: %s [--seed N] [--seeds K] [--hours H | --minutes M] [--bulk] | --marathon CLEARS [--seed N]\n", argv[0]);
            return 2;
        }
    }
    for (std::uint64_t s = seed; s < seed + seeds; ++s) {
        const auto start = std::chrono::steady_clock::now();
        const PlayReport r = clears > 0 ? marathon({s, clears}) : long_play({s, virtual_ms, every_tick});
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!r.ok) {
            std::printf("%s\n", r.failure.c_str());
            return 1;
        }
        std::printf("seed %llu: %.1f virtual h in %.1f s, %lld steps, %lld checks; %lld games, %lld ended, "
                    "%lld lives lost, %lld game overs, %lld clears (stage %lld), %lld saucers, "
                    "%lld bunker hits, fastest pace %lld ms\n",
                    static_cast<unsigned long long>(s), r.virtual_ms / 3.6e6, wall,
                    static_cast<long long>(r.steps), static_cast<long long>(r.checks),
                    static_cast<long long>(r.reach.games), static_cast<long long>(r.reach.ends),
                    static_cast<long long>(r.reach.lives_lost), static_cast<long long>(r.reach.game_overs),
                    static_cast<long long>(r.reach.stage_clears), static_cast<long long>(r.reach.max_stage),
                    static_cast<long long>(r.reach.saucer_hits), static_cast<long long>(r.reach.bunker_hits),
                    static_cast<long long>(r.reach.fastest_pace));
        std::fflush(stdout);
    }
    return 0;
}
