// Long play: a reproducible random player drives the core for virtual hours while every
// invariant is checked after every event and every timer tick.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fixed_measurer.h"
#include "game/game.h"
#include "seeded_random.h"

namespace quorvax::robust {

// One move of the player: an input to the game, or, when floor_ms is set, a new timer floor.
struct Step {
    Input input;
    std::int32_t floor_ms = 0;

    static Step floor(std::int64_t ms) { return {Input::wait(0), static_cast<std::int32_t>(ms)}; }
    bool is_wait() const { return floor_ms == 0 && input.kind == Input::Kind::wait; }
};

// The step as a line of a replay script: "key 54", "wait 120", "menu start", "floor 16".
std::string describe(const Step& step);

// Keys (every 16-bit code, the play keys most often, held keys repeating), menu commands,
// waits from a millisecond to minutes, and now and then a new timer floor. Its habits, such
// as how often it gives a stage up with "g" or how often it aims, come from the seed as well.
class Player {
public:
    explicit Player(std::uint64_t seed);
    // The next step; an aiming player looks at the game to steer under a target and fire.
    Step next(const Game& g);

private:
    Step aim(const Game& g);
    std::uint64_t pick() { return splitmix64(state_); }
    std::int64_t below(std::int64_t n) { return static_cast<std::int64_t>(pick() % static_cast<std::uint64_t>(n)); }
    std::int64_t wait_ms();

    std::uint64_t state_;
    unsigned give_up_;   // weight of "g" among the keys, in 1/1000
    unsigned patience_;  // how often the player waits between keys, in 1/100
    unsigned aiming_;    // how often a play key is aimed rather than random, in 1/100
    unsigned long_waits_;  // how many waits last minutes, in 1/1000
    std::uint16_t held_key_ = 0;
    int repeats_left_ = 0;
    bool repeat_wait_next_ = false;
    bool react_ = false;
};

// One game with its own seeded random source and fixed-width measurer, on a timer floor.
class Table {
public:
    Table(std::uint64_t seed, std::int32_t floor_ms, unsigned edge_share, bool calm = false);

    Game& game() { return *game_; }
    std::int32_t floor_bound() const { return floor_bound_; }

    // Runs one step. A wait is cut at every due tick when every_tick is set, and after_tick
    // runs after each piece; it returns false to stop the wait there.
    template <class AfterTick>
    bool run(const Step& step, bool every_tick, AfterTick&& after_tick);

private:
    SeededRandom rng_;
    FixedMeasurer measurer_;
    std::unique_ptr<Game> game_;
    std::int32_t floor_bound_;
};

// What a run got to see, so that a test can tell that play went deep enough.
struct Reach {
    std::int64_t games = 0, ends = 0, lives_lost = 0, game_overs = 0, stage_clears = 0;
    std::int64_t score_rises = 0, saucer_hits = 0, bunker_hits = 0, max_stage = 1, floors = 0;
    std::int64_t fastest_pace = 801;

    void add(const Reach& r);
};

struct PlayOptions {
    std::uint64_t seed = 1;
    std::int64_t virtual_ms = 3'600'000;
    bool every_tick = true;  // check inside waits at every tick, not only at their end
};

struct PlayReport {
    bool ok = true;
    std::string failure;  // seed, step, event, state and the broken rules
    std::int64_t steps = 0;
    std::int64_t checks = 0;
    std::int64_t virtual_ms = 0;  // summed over every game of the run
    Reach reach;
};

PlayReport long_play(const PlayOptions& options);

// One game run through stage after stage with the "g" key, no enemy fire, every tick
// checked: each stage is given up 0..200 ms into its play, but stage 3 only after
// slow_stage3_ms, when the formation's pace has fallen under 200 ms, so that stage 4 and
// every later one run at the fastest pace. Goes on until `clears` stages have been cleared.
struct MarathonOptions {
    std::uint64_t seed = 1;
    std::int64_t clears = 40;
    std::int64_t slow_stage3_ms = 35'000;
};

PlayReport marathon(const MarathonOptions& options);

template <class AfterTick>
bool Table::run(const Step& step, bool every_tick, AfterTick&& after_tick) {
    Game& g = *game_;
    if (step.floor_ms > 0) {
        g.set_floor(step.floor_ms);
        if (g.floor() > floor_bound_) floor_bound_ = g.floor();
        return true;
    }
    if (!step.is_wait()) {
        g.apply(step.input);
        return true;
    }
    const std::int64_t target = g.now() + step.input.value;
    if (!every_tick || g.ended()) {  // an ended program's clock stands still
        g.apply(step.input);
        return after_tick();
    }
    while (g.now() < target) {
        const std::int64_t due = g.next_due();
        const std::int64_t to = due < target ? due : target;
        g.apply(Input::wait(to - g.now()));
        if (!after_tick()) return false;
    }
    return true;
}

}  // namespace quorvax::robust
