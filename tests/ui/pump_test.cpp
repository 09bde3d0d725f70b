// The pump on a fake clock: virtual time follows real time, at most 250 ms a step, and keys
// and menu commands land at the virtual time of their arrival.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <vector>

#include "ui_harness.h"

namespace quorvax::test {
namespace {

TEST(PumpClock, FormLoadIsVirtualZeroWhateverTheRealClockReads) {
    Harness h;
    h.clock.t = 123456;
    h.pump.start();
    EXPECT_EQ(h.game().now(), 0);
    EXPECT_EQ(h.game().Lives, 3);  // Form Load ran
    EXPECT_EQ(h.game().Stage_no, 1);
    // Ufo_mov asks for 1 ms; the floor makes it 16.
    EXPECT_EQ(h.pump.wake_in_ms(), 16);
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
        Harness h;
        h.pump.start();
        for (std::size_t i = 0; i < c.real.size(); ++i) {
            h.clock.t = c.real[i];
            h.pump.wake();
            EXPECT_EQ(h.game().now(), c.virtual_[i]) << "wake " << i;
            EXPECT_EQ(h.pump.wake_in_ms(), c.wake_in[i]) << "wake " << i;
        }
    }
}

TEST(PumpClock, ArmsTheWakeForTheEarliestDueTimer) {
    Harness h;
    h.pump.start();
    h.pump.key(13);
    h.clock.t = 100;
    h.pump.key(13);  // Timer4 is due at 1100, between two Ufo_mov ticks
    h.run_until(1090);
    EXPECT_EQ(h.game().now(), 1088);
    EXPECT_EQ(h.pump.wake_in_ms(), 12);  // Timer4 at 1100, not Ufo_mov at 1104
}

// The second Return arrives at real 100 while the pump has not woken since 0: it must be
// handled at virtual 100, so Timer4 falls due at 1100 and not at 1000.
TEST(PumpClock, KeysAndMenuCommandsLandAtTheirArrivalTime) {
    Harness h;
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

TEST(PumpClock, EndStopsEverythingAndSaysSoOnce) {
    Harness h;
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

}  // namespace
}  // namespace quorvax::test
