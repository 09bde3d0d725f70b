// The pump on a fake clock: virtual time follows real time, at most 250 ms a step, and keys
// and menu commands land at the virtual time of their arrival. Each pump: the one that wakes
// for every due tick, and the one the game runs, which wakes only where a tick could change
// something.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ui_harness.h"

namespace quorvax::test {
namespace {

// The pump alone, its timer stood in for by the test.
struct PumpRig {
    explicit PumpRig(Pump::Wakes wakes) : pump(clock, rng, measurer, nullptr, wakes) {
        QObject::connect(&pump, &Pump::stepped, [this] {
            wake_at = pump.wake_in_ms() < 0 ? -1 : clock.t + pump.wake_in_ms();
        });
    }
    const Game& game() const { return pump.game(); }
    void run_until(std::int64_t real) {
        while (wake_at >= 0 && wake_at <= real) {
            clock.t = std::max(clock.t, wake_at);
            pump.wake();
        }
        clock.t = std::max(clock.t, real);
    }

    FakeClock clock;
    QueuedRandom rng;
    GlyphMeasurer measurer;
    Pump pump;
    std::int64_t wake_at = -1;
};

constexpr Pump::Wakes both_pumps[] = {Pump::Wakes::every_tick, Pump::Wakes::when_needed};
const char* name(Pump::Wakes w) { return w == Pump::Wakes::every_tick ? "every tick" : "sleeping"; }

TEST(PumpClock, FormLoadIsVirtualZeroWhateverTheRealClockReads) {
    for (const Pump::Wakes wakes : both_pumps) {
        SCOPED_TRACE(name(wakes));
        PumpRig h(wakes);
        h.clock.t = 123456;
        h.pump.start();
        EXPECT_EQ(h.game().now(), 0);
        EXPECT_EQ(h.game().Lives, 3);  // Form Load ran
        EXPECT_EQ(h.game().Stage_no, 1);
        if (wakes == Pump::Wakes::every_tick) {
            // Ufo_mov asks for 1 ms; the floor makes it 16.
            EXPECT_EQ(h.pump.wake_in_ms(), 16);
        } else {
            // On the title screen no tick can change anything: nothing is armed.
            EXPECT_EQ(h.pump.wake_in_ms(), -1);
        }
    }
}

struct WakeCase {
    const char* name;
    std::vector<std::int64_t> real;      // real clock at each wake, from 0 at start
    std::vector<std::int64_t> virtual_;  // game time after each wake
    std::vector<int> wake_in;            // the wait armed after each wake
};

TEST(PumpClock, EachWakeAdvancesByTheRealTimeElapsedCappedAt250) {
    const WakeCase cases[] = {
        {"on time", {16, 32, 48}, {16, 32, 48}, {16, 16, 16}},
        {"late, two ticks due", {40}, {40}, {8}},
        {"early, nothing due", {10, 16}, {10, 16}, {6, 16}},
        // A wake that finds the clock unmoved waits a frame before looking again.
        {"stalled, resumes where it stopped", {10000, 10000, 10006}, {250, 250, 256}, {6, 16, 16}},
        {"stalled twice", {300, 700}, {250, 500}, {6, 12}},
        {"clock steps back, then on", {100, 50, 66}, {100, 100, 116}, {12, 16, 12}},
    };
    for (const WakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PumpRig h(Pump::Wakes::every_tick);
        h.pump.start();
        for (std::size_t i = 0; i < c.real.size(); ++i) {
            h.clock.t = c.real[i];
            h.pump.wake();
            EXPECT_EQ(h.game().now(), c.virtual_[i]) << "wake " << i;
            EXPECT_EQ(h.pump.wake_in_ms(), c.wake_in[i]) << "wake " << i;
        }
    }
}

// The sleeping pump from Return, Return at real 0: Timer4 due at 1000, Ufo_mov's last idle
// tick before it at 992; then Timer3 and Tmr_ziki every 20 ms.
TEST(PumpClock, TheSleepingPumpWakesForTheFirstChangeCappedAt250PastTheLastIdleTick) {
    const WakeCase cases[] = {
        {"on time", {1000, 1020, 1040}, {1000, 1020, 1040}, {20, 20, 20}},
        {"early, nothing due", {500, 1000}, {500, 1000}, {500, 20}},
        // Stalled over the wake: 250 ms on from 992, Timer3 and Tmr_ziki next due at 1260.
        {"stalled, resumes where it stopped", {10000, 10000, 10018}, {1242, 1242, 1260}, {18, 18, 20}},
        {"clock steps back, then on", {500, 300, 316}, {500, 500, 516}, {500, 500, 484}},
    };
    for (const WakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PumpRig h(Pump::Wakes::when_needed);
        h.pump.start();
        h.pump.key(13);
        h.pump.key(13);
        EXPECT_EQ(h.pump.wake_in_ms(), 1000);
        for (std::size_t i = 0; i < c.real.size(); ++i) {
            h.clock.t = c.real[i];
            h.pump.wake();
            EXPECT_EQ(h.game().now(), c.virtual_[i]) << "wake " << i;
            EXPECT_EQ(h.pump.wake_in_ms(), c.wake_in[i]) << "wake " << i;
        }
    }
}

TEST(PumpClock, ArmsTheWakeForTheEarliestDueTimer) {
    PumpRig h(Pump::Wakes::every_tick);
    h.pump.start();
    h.pump.key(13);
    h.clock.t = 100;
    h.pump.key(13);  // Timer4 is due at 1100, between two Ufo_mov ticks
    h.run_until(1090);
    EXPECT_EQ(h.game().now(), 1088);
    EXPECT_EQ(h.pump.wake_in_ms(), 12);  // Timer4 at 1100, not Ufo_mov at 1104
}

TEST(PumpClock, TheSleepingPumpArmsTheWakeForTheFirstChange) {
    PumpRig h(Pump::Wakes::when_needed);
    h.pump.start();
    h.pump.key(13);
    h.clock.t = 100;
    h.pump.key(13);  // Timer4 is due at 1100; Ufo_mov's ticks before it change nothing
    EXPECT_EQ(h.pump.wake_in_ms(), 1000);
    h.run_until(1099);
    EXPECT_EQ(h.game().now(), 100);  // asleep since the key
    h.run_until(1100);
    EXPECT_EQ(h.game().now(), 1100);
    EXPECT_TRUE(h.game().timer(Game::Timer3).Enabled);
    EXPECT_EQ(h.game().due(Game::Ufo_mov), 1104);  // its phase kept through the sleep
    EXPECT_EQ(h.pump.wake_in_ms(), 20);             // Timer3's first scroll tick
}

// The second Return arrives at real 100 while the pump has not woken since 0: it must be
// handled at virtual 100, so Timer4 falls due at 1100 and not at 1000.
TEST(PumpClock, KeysAndMenuCommandsLandAtTheirArrivalTime) {
    for (const Pump::Wakes wakes : both_pumps) {
        SCOPED_TRACE(name(wakes));
        PumpRig h(wakes);
        h.pump.start();
        h.clock.t = 40;
        h.pump.menu_start();
        EXPECT_EQ(h.game().now(), 40);
        EXPECT_EQ(h.game().Game_mode, 2);
        h.clock.t = 100;
        h.pump.key(13);
        EXPECT_EQ(h.game().now(), 100);
        EXPECT_EQ(h.game().Game_mode, 1);
        EXPECT_TRUE(h.game().timer(Game::Timer4).Enabled);

        h.run_until(1099);
        EXPECT_FALSE(h.game().timer(Game::Timer3).Enabled);
        h.run_until(1100);
        EXPECT_EQ(h.game().now(), 1100);
        EXPECT_TRUE(h.game().timer(Game::Timer3).Enabled);  // Timer4's tick started the scroll
    }
}

TEST(PumpClock, EndStopsEverythingAndSaysSoOnce) {
    for (const Pump::Wakes wakes : both_pumps) {
        SCOPED_TRACE(name(wakes));
        PumpRig h(wakes);
        QSignalSpy finished(&h.pump, &Pump::finished);
        h.pump.start();
        h.run_until(500);
        h.pump.menu_end();
        EXPECT_TRUE(h.game().ended());
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(h.pump.wake_in_ms(), -1);

        const std::int64_t then = h.game().now();
        h.clock.t = 900;
        h.pump.wake();
        h.pump.key(13);
        h.pump.menu_start();
        h.pump.menu_end();
        EXPECT_EQ(h.game().now(), then);
        EXPECT_EQ(h.game().Game_mode, 0);
        EXPECT_EQ(finished.count(), 1);
    }
}

// A stream that keeps what each flush had let through.
class FlushLog final : public std::stringbuf {
public:
    std::vector<std::string> flushed;

protected:
    int sync() override {
        flushed.push_back(str());
        return 0;
    }
};

// --play's dumps reach their stream as the played script makes them, each line whole and
// flushed at once, as the runner's: a reader of a file or a pipe sees them while the window is
// still open, never a buffer's worth cut inside a line.
TEST(PumpPlayback, EachDumpIsFlushedWholeAsItHappens) {
    const script::Script played = script::parse_script("key 13\nwait 100\ndump\nwait 250\ndump\ndump\n");
    ASSERT_TRUE(played.ok());
    BasicHarness<ScriptedRandom> h;
    FlushLog log;
    std::ostream out(&log);
    h.pump.play(played, h.rng, out);
    h.start();
    h.run_until(99);
    EXPECT_EQ(log.flushed, std::vector<std::string>{});
    h.run_until(100);
    ASSERT_EQ(log.flushed.size(), 1u);
    EXPECT_EQ(log.flushed[0].rfind("{\"t\": 100, ", 0), 0u) << log.flushed[0].substr(0, 40);
    h.run_until(350);
    ASSERT_EQ(log.flushed.size(), 3u);
    for (std::size_t i = 0; i < log.flushed.size(); ++i) {
        SCOPED_TRACE("flush " + std::to_string(i + 1));
        const std::string& seen = log.flushed[i];
        EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), static_cast<long>(i + 1));
        EXPECT_EQ(seen.back(), '\n') << "a line cut short";
    }
    EXPECT_EQ(log.flushed[2].rfind(log.flushed[1], 0), 0u);
}

}  // namespace
}  // namespace quorvax::test
