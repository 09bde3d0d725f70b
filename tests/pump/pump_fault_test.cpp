// The pump under clock faults. The pump's timer runs on its own time; the clock it is handed
// may stall with the process, stand still, or jump either way. Whatever it reads, virtual
// time moves forward by at most 250 ms a step, the pump never arms a wait of 0 (a spin), the
// game keeps every invariant, and on the title screen it wakes at most about 70 times a second.
#include <gtest/gtest.h>

#include <QObject>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixed_measurer.h"
#include "invariants.h"
#include "seeded_random.h"
#include "ui/clock.h"
#include "ui/pump.h"

namespace quorvax::robust {
namespace {

class FakeClock final : public Clock {
public:
    std::int64_t now_ms() const override { return t; }
    std::int64_t t = 0;
};

// The pump with a fake clock. `tt` is the time of the pump's own timer: a wake comes when tt
// reaches the armed wait; `reading` turns tt into what the clock says (a fault model).
struct Rig {
    FakeClock clock;
    SeededRandom rng{11};
    FixedMeasurer measurer;
    Pump pump{clock, rng, measurer};
    std::function<std::int64_t(std::int64_t)> reading = [](std::int64_t tt) { return tt; };
    std::int64_t tt = 0;
    std::int64_t wake_at = -1;  // in tt; -1: no wake armed
    std::int64_t wakes = 0;
    std::int64_t shortest_wait = INT64_MAX;
    std::int64_t longest_step = 0;  // the most virtual time one event moved the game on
    std::int64_t last_virtual = 0;
    std::vector<std::string> breaches;
    Watcher watcher{Watcher::Steps::catch_up};

    Rig() {
        QObject::connect(&pump, &Pump::stepped, [this] { after_event(); });
    }

    void after_event() {
        const int wait = pump.wake_in_ms();
        if (wait >= 0) shortest_wait = std::min<std::int64_t>(shortest_wait, wait);
        wake_at = wait < 0 ? -1 : tt + wait;
        const std::int64_t now = pump.game().now();
        longest_step = std::max(longest_step, now - last_virtual);
        if (now < last_virtual) breaches.push_back("virtual time went back at tt=" + std::to_string(tt));
        last_virtual = now;
        for (const std::string& b : watcher.check(pump.game(), Pump::floor_ms))
            breaches.push_back(b + " at tt=" + std::to_string(tt) + ": " + summary(pump.game()));
    }

    void start() {
        clock.t = reading(tt);
        pump.start();
    }
    // The timer's time runs on to `until`, the pump waking wherever its timer is armed.
    void run_until(std::int64_t until) {
        while (wake_at >= 0 && wake_at <= until) {
            tt = std::max(tt, wake_at);
            clock.t = reading(tt);
            ++wakes;
            pump.wake();
        }
        tt = std::max(tt, until);
        clock.t = reading(tt);
    }
    // The process is frozen for ms: no wake in between; the clock moved on meanwhile.
    void freeze(std::int64_t ms) {
        tt += ms;
        clock.t = reading(tt);
    }
    void key(char16_t code) {
        clock.t = reading(tt);
        pump.key(code);
    }
};

// Stage 1 from the title, in play from tt 1100 on.
void start_playing(Rig& r) {
    r.start();
    r.run_until(100);
    r.key(13);
    r.key(13);
    r.run_until(1200);
    ASSERT_TRUE(r.pump.game().timer(TimerId::Tmr_teki).Enabled);
}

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
    for (std::int64_t stop_at : {5000, 5001, 5008, 5015}) {
        Rig r;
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
    for (const Jump& j : jumps) {
        SCOPED_TRACE(j.what);
        Rig r;
        start_playing(r);
        r.run_until(6000);
        const std::int64_t before = r.pump.game().now();
        // From the jump on the clock runs at its pace; a clock at its limit stays there.
        r.reading = [to = j.to](std::int64_t tt) {
            std::int64_t reading = 0;
            if (__builtin_add_overflow(to, tt - 6000, &reading)) return to > 0 ? INT64_MAX : INT64_MIN;
            return reading;
        };
        r.longest_step = 0;
        r.run_until(8000);
        EXPECT_LE(r.longest_step, Pump::max_step_ms);
        EXPECT_GE(r.pump.game().now(), before);
        EXPECT_LE(r.pump.game().now(), before + Pump::max_step_ms + 2000);
        EXPECT_GE(r.shortest_wait, 1);
        EXPECT_TRUE(r.breaches.empty()) << r.breaches.front();
    }
}

// A seeded stream of every fault at once, with keys and menu commands in between.
TEST(PumpFaults, RandomClockFaultsKeepTheGameSound) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rig r;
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
                case 6:
                    r.clock.t = r.reading(r.tt);
                    r.pump.menu_start();
                    break;
                default: r.run_until(r.tt + static_cast<std::int64_t>(x >> 8) % 3000); break;
            }
            ASSERT_TRUE(r.breaches.empty()) << "step " << step << ": " << r.breaches.front();
            ASSERT_LE(r.longest_step, Pump::max_step_ms) << "step " << step;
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

}  // namespace
}  // namespace quorvax::robust
