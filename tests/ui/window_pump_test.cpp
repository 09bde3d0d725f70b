// The window's side of the pump: what it adds to the pump is its timer, armed with the wait the
// pump gives back, and the window's input, read against the real clock and forwarded. The rules
// of time themselves are the pump's (tests/pump).
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ui_harness.h"

namespace quorvax::test {
namespace {

// The adapter alone, its timer stood in for by the test.
struct Rig {
    Rig() {
        QObject::connect(&pump, &WindowPump::stepped, [this] { ++steps; });
    }
    FakeClock clock;
    QueuedRandom rng;
    GlyphMeasurer measurer;
    WindowPump pump{clock, rng, measurer};
    int steps = 0;
};

// The timer is armed with exactly the pump's answer at every event, and stopped when the
// answer is "no wake". The same events on a bare pump give the reference answers.
TEST(WindowPump, ArmsItsTimerWithThePumpsWait) {
    Rig r;
    QueuedRandom rng;
    GlyphMeasurer measurer;
    Pump bare(rng, measurer);

    r.clock.t = 5000;
    r.pump.start();
    EXPECT_EQ(bare.start(5000), Pump::no_wake);
    EXPECT_EQ(r.pump.wake_in_ms(), -1);  // the title screen sleeps
    r.clock.t = 5040;
    r.pump.key(13);
    r.clock.t = 5100;
    r.pump.key(13);
    bare.key(13, 5040);
    const std::int64_t wait = bare.key(13, 5100);
    EXPECT_EQ(wait, 1000);
    EXPECT_EQ(r.pump.wake_in_ms(), wait);
    r.clock.t = 6100;
    r.pump.wake();
    EXPECT_EQ(r.pump.wake_in_ms(), bare.wake(6100));
    EXPECT_EQ(r.pump.game().snapshot(), bare.game().snapshot());
    EXPECT_EQ(r.steps, 4);  // the window is told after every event
}

// Keys from the view and the menu's actions reach the game at the clock's reading.
TEST(WindowPump, ForwardsTheWindowsInputAtItsArrival) {
    Harness h;
    h.start();
    h.clock.t = 40;
    h.window.start_action()->trigger();
    EXPECT_EQ(h.game().now(), 40);
    EXPECT_EQ(h.game().Game_mode, 2);
    h.clock.t = 100;
    h.type(Qt::Key_Return);
    EXPECT_EQ(h.game().now(), 100);
    EXPECT_EQ(h.game().Game_mode, 1);
    h.run_until(1100);
    EXPECT_EQ(h.game().now(), 1100);
    EXPECT_TRUE(h.game().timer(Game::Timer3).Enabled);
}

TEST(WindowPump, EndStopsTheTimerAndSaysSoOnce) {
    Rig r;
    QSignalSpy finished(&r.pump, &WindowPump::finished);
    r.pump.start();
    r.pump.key(13);
    r.clock.t = 500;
    r.pump.menu_end();
    EXPECT_TRUE(r.pump.game().ended());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(r.pump.wake_in_ms(), -1);
    r.clock.t = 900;
    r.pump.wake();
    r.pump.key(13);
    r.pump.menu_end();
    EXPECT_EQ(r.pump.game().now(), 500);
    EXPECT_EQ(finished.count(), 1);
}

}  // namespace
}  // namespace quorvax::test
