// The window's side of the pump: what it adds to the pump is its timer, armed with the wait the
// pump gives back, and the window's input, read against the real clock and forwarded. The rules
// of time themselves are the pump's (tests/pump).
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>
#include <vector>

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


// With starts held, only a command that starts a game from the title is held, and one held
// and then released at the same reading leaves the game exactly as the command given at once:
// the hold moves no time. Every other key and command goes through as before.
TEST(WindowPump, HeldStartsAreOnlyTheTitlesAndMoveNoTime) {
    using Start = WindowPump::StartCommand;
    const struct {
        const char* what;
        std::function<void(WindowPump&)> before;  // up to the command
        std::function<void(WindowPump&)> command;
        bool held;
    } cases[] = {
        {"Return on the title", [](WindowPump&) {}, [](WindowPump& p) { p.key(13); }, true},
        {"ゲームスタート on the title", [](WindowPump&) {}, [](WindowPump& p) { p.menu_start(); }, true},
        {"Return on the score-table screen",
         [](WindowPump& p) { p.release_start(WindowPump::StartCommand::menu); },
         [](WindowPump& p) { p.key(13); }, false},
        {"a key on the title", [](WindowPump&) {}, [](WindowPump& p) { p.key(u'4'); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig held, given;
        held.pump.hold_starts(true);
        std::vector<Start> starts;
        QObject::connect(&held.pump, &WindowPump::start_held, [&](Start s) { starts.push_back(s); });
        for (Rig* r : {&held, &given}) {
            r->clock.t = 1000;
            r->pump.start();
            r->clock.t = 1700;
            c.before(r->pump);
            r->clock.t = 2345;
            c.command(r->pump);
        }
        ASSERT_EQ(starts.size(), c.held ? 1u : 0u);
        if (c.held) {
            EXPECT_EQ(held.pump.game().Game_mode, 0);  // not handed to the game yet
            held.pump.release_start(starts[0]);
        }
        EXPECT_EQ(held.pump.game().snapshot(), given.pump.game().snapshot());
        EXPECT_EQ(held.pump.wake_in_ms(), given.pump.wake_in_ms());
    }
}

// restart() puts a new game in place, waiting for start(), drawn by the window from then on.
TEST(WindowPump, RestartBeginsANewGameFromFormLoad) {
    Harness h;
    h.start();
    h.clock.t = 500;
    h.type(Qt::Key_Return);
    h.type(Qt::Key_Return);
    h.run_until(3000);
    ASSERT_EQ(h.game().Game_mode, 1);
    h.pump.restart();
    EXPECT_FALSE(h.pump.pump().started());
    EXPECT_EQ(h.pump.wake_in_ms(), -1);
    h.pump.start();
    EXPECT_EQ(h.game().now(), 0);
    EXPECT_EQ(h.game().Game_mode, 0);
    EXPECT_TRUE(h.window.start_action()->isEnabled());
    // The window draws the new game: the title, as a window just opened shows it.
    Harness fresh;
    fresh.start();
    EXPECT_EQ(h.window.view()->frame_image(), fresh.window.view()->frame_image());
}

}  // namespace
}  // namespace quorvax::test
