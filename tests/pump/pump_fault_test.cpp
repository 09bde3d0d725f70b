// The pump under clock faults. The pump's timer runs on its own time; the clock it is handed
// may stall with the process, stand still, or jump either way. Whatever it reads, virtual
// time moves forward by at most 250 ms a step (the sleeping pump: at most 250 ms past the last
// idle tick before a change), the pump never arms a wait of 0 (a spin), the game keeps every
// invariant, and on the title screen the pump that wakes for every tick wakes at most about
// 70 times a second, the sleeping one not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <string>

#include "pump_rig.h"

namespace quorvax::robust {
namespace {

TEST(PumpFaults, AStallResumesWithoutABurstOfTicks) {
    for (bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "in play" : "on the title screen");
        Rig r;
        if (playing) {
            start_playing(r);
        } else {
            r.start();
        }
        r.run_until(4000);
        r.wakes = 0;
        r.run_until(5000);
        const std::int64_t usual = r.wakes;  // wakes in a second without a fault
        const std::int64_t before = r.pump.game().now();
        r.freeze(7000);
        r.wakes = 0;
        r.run_until(r.tt + 1);  // the late wake
        EXPECT_EQ(r.wakes, 1);
        EXPECT_LE(r.pump.game().now() - before, Pump::max_step_ms);
        // From there on the game goes at the real pace, the seven seconds simply lost.
        r.wakes = 0;
        r.run_until(r.tt + 1000);
        EXPECT_LE(r.wakes, usual + 2);
        EXPECT_NEAR(static_cast<double>(r.pump.game().now() - before), 250.0 + 1000.0, 17.0);
        EXPECT_TRUE(r.breaches.empty()) << r.breaches.front();
    }
}

TEST(PumpFaults, AStandingClockMovesNothingAndNeverSpins) {
    for (const Pump::Wakes wakes : {Pump::Wakes::every_tick, Pump::Wakes::when_needed})
    for (std::int64_t stop_at : {5000, 5001, 5008, 5015}) {
        SCOPED_TRACE(wakes == Pump::Wakes::every_tick ? "every tick" : "sleeping");
        Rig r(wakes);
        r.reading = [stop_at](std::int64_t tt) { return std::min(tt, stop_at); };
        start_playing(r);
        r.run_until(stop_at + 100);  // the first wake after the stop catches up to it
        const std::int64_t frozen = r.pump.game().now();
        EXPECT_LE(frozen, stop_at);
        r.wakes = 0;
        r.shortest_wait = INT64_MAX;
        r.run_until(stop_at + 10'100);
        EXPECT_EQ(r.pump.game().now(), frozen) << "stopped at " << stop_at;
        EXPECT_GE(r.shortest_wait, 1) << "stopped at " << stop_at;
        // A stuck clock is looked at once a frame, not once a millisecond.
        EXPECT_LE(r.wakes, 10'000 / Pump::floor_ms + 1) << "stopped at " << stop_at;
        r.key(54);  // keys still act, at the frozen time
        EXPECT_EQ(r.pump.game().now(), frozen);
        EXPECT_TRUE(r.breaches.empty()) << r.breaches.front();
    }
}

// Jumps of the clock, forward and back, small and absurd: at most 250 ms a step, never back.
TEST(PumpFaults, AJumpingClockStepsAtMost250AndNeverBack) {
    struct Jump {
        const char* what;
        std::int64_t to;  // what the clock reads after the jump
    };
    const Jump jumps[] = {
        {"an hour on", 3'600'000 + 6000},
        {"thirty years on", 1'000'000'000'000},
        {"an hour back", 6000 - 3'600'000},
        {"back to zero", 0},
    };
    for (const Pump::Wakes wakes : {Pump::Wakes::every_tick, Pump::Wakes::when_needed})
    for (const Jump& j : jumps) {
        SCOPED_TRACE(wakes == Pump::Wakes::every_tick ? "every tick" : "sleeping");
        SCOPED_TRACE(j.what);
        Rig r(wakes);
        start_playing(r);
        r.run_until(6000);
        // The sleeping pump last looked at event_tt; by 6000 its time has run on by as much.
        const std::int64_t looked = r.pump.game().now();
        const std::int64_t before = looked + (6000 - r.event_tt);
        if (wakes == Pump::Wakes::every_tick) {
            ASSERT_EQ(r.event_tt, 6000);
        }
        // From the jump on the clock runs at its pace; a clock at its limit stays there.
        r.reading = [to = j.to](std::int64_t tt) {
            std::int64_t reading = 0;
            if (__builtin_add_overflow(to, tt - 6000, &reading)) return to > 0 ? INT64_MAX : INT64_MIN;
            return reading;
        };
        r.longest_step = 0;
        r.run_until(8000);
        if (wakes == Pump::Wakes::every_tick) {
            EXPECT_LE(r.longest_step, Pump::max_step_ms);
        }
        EXPECT_LE(r.overrun, 0);
        EXPECT_GE(r.pump.game().now(), looked);
        EXPECT_LE(r.pump.game().now(), before + Pump::max_step_ms + 2000);
        EXPECT_GE(r.shortest_wait, 1);
        EXPECT_TRUE(r.breaches.empty()) << r.breaches.front();
    }
}

// A seeded stream of every fault at once, with keys and menu commands in between.
TEST(PumpFaults, RandomClockFaultsKeepTheGameSound) {
    for (const Pump::Wakes wakes : {Pump::Wakes::every_tick, Pump::Wakes::when_needed})
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(wakes == Pump::Wakes::every_tick ? "every tick" : "sleeping");
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rig r(wakes);
        std::uint64_t s = seed;
        std::int64_t offset = 0;  // the clock's reading minus tt
        bool still = false;
        std::int64_t still_at = 0;
        r.reading = [&](std::int64_t tt) { return still ? still_at : tt + offset; };
        r.start();
        for (int step = 0; step < 3000 && !r.pump.game().ended(); ++step) {
            const std::uint64_t x = splitmix64(s);
            switch (x % 10) {
                case 0: r.freeze(static_cast<std::int64_t>(x >> 8) % 20'000); break;
                case 1:
                    still = !still;
                    still_at = r.tt + offset;
                    break;
                case 2: offset += static_cast<std::int64_t>((x >> 8) % 7'200'001) - 3'600'000; break;
                case 3: r.key(static_cast<char16_t>(x >> 16)); break;
                case 4: case 5: r.key(std::array<char16_t, 5>{13, 52, 54, 32, 103}[(x >> 8) % 5]); break;
                case 6: r.menu_start(); break;
                default: r.run_until(r.tt + static_cast<std::int64_t>(x >> 8) % 3000); break;
            }
            ASSERT_TRUE(r.breaches.empty()) << "step " << step << ": " << r.breaches.front();
            if (wakes == Pump::Wakes::every_tick) {
                ASSERT_LE(r.longest_step, Pump::max_step_ms) << "step " << step;
            }
            ASSERT_LE(r.overrun, 0) << "step " << step;
            ASSERT_GE(r.shortest_wait, 1) << "step " << step;
        }
        EXPECT_GT(r.pump.game().now(), 10'000);
    }
}

TEST(PumpFaults, TheTitleScreenWakesAtMost70TimesASecond) {
    Rig r;
    r.start();
    r.run_until(60'000);
    EXPECT_EQ(r.pump.game().Game_mode, 0);
    EXPECT_LE(r.wakes, 70 * 60);
    EXPECT_GE(r.wakes, 60 * 60);  // and it does run: Ufo_mov at the 16 ms floor
}

// Where no tick can change anything, the sleeping pump arms nothing; Ufo_mov's phase still
// follows the clock, and keys land at the virtual time of their arrival.
TEST(PumpFaults, TheSleepingPumpSleepsOnTheTitleAndScoreTable) {
    Rig r(Pump::Wakes::when_needed);
    r.start();
    EXPECT_EQ(r.wake_at, -1);
    r.run_until(60'000);
    EXPECT_EQ(r.wakes, 0);
    r.key(13);
    EXPECT_EQ(r.pump.game().Game_mode, 2);
    EXPECT_EQ(r.pump.game().now(), 60'000);
    EXPECT_EQ(r.pump.game().due(TimerId::Ufo_mov), 60'016);  // 60000 is 3750 periods of 16
    EXPECT_EQ(r.wake_at, -1);
    r.run_until(120'005);
    EXPECT_EQ(r.wakes, 0);
    r.key(13);  // STAGE 1 START: Timer4 a second on
    EXPECT_EQ(r.pump.game().due(TimerId::Ufo_mov), 120'016);
    EXPECT_EQ(r.wake_at, 121'005);
    r.run_until(121'005);
    EXPECT_EQ(r.wakes, 1);
    EXPECT_TRUE(r.pump.game().timer(TimerId::Timer3).Enabled);
    EXPECT_TRUE(r.breaches.empty()) << r.breaches.front();
}

// A stall over the armed wake: virtual time runs to the last idle tick the pump would have
// woken for, and 250 ms on from there. A stall while nothing is armed holds nothing up.
TEST(PumpFaults, TheSleepingPumpStallsLikeThePumpThatWakesForEveryTick) {
    Rig r(Pump::Wakes::when_needed);
    r.start();
    r.run_until(100);
    r.key(13);
    r.key(13);  // Timer4 at 1100; Ufo_mov's last tick before it at 1088
    r.run_until(1099);
    EXPECT_EQ(r.wakes, 0);
    r.freeze(7000);
    r.run_until(r.tt);
    EXPECT_EQ(r.wakes, 1);
    EXPECT_EQ(r.pump.game().now(), 1088 + Pump::max_step_ms);
    EXPECT_TRUE(r.pump.game().timer(TimerId::Timer3).Enabled);  // Timer4 ticked at 1100

    Rig idle(Pump::Wakes::when_needed);
    idle.start();
    idle.run_until(100);
    idle.freeze(7000);
    idle.key(13);
    EXPECT_EQ(idle.pump.game().now(), 7100);
    EXPECT_TRUE(r.breaches.empty()) << r.breaches.front();
    EXPECT_TRUE(idle.breaches.empty()) << idle.breaches.front();
}

}  // namespace
}  // namespace quorvax::robust
