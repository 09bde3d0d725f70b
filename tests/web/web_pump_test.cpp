// The page's pump on exact milliseconds: the window's rules (16 ms floor, 250 ms a step at
// most, sleep until the next due tick), the hidden tab, and the session script that replays
// whatever the page fed the core. Plus the float text the page's state dump uses.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "../fuzz/fixed_measurer.h"
#include "game/game.h"
#include "core/scheduler.h"
#include "script/executor.h"
#include "core/scripted_random.h"
#include "script/state_dump.h"
#include "web/float_text.h"
#include "web/web_pump.h"

namespace quorvax::web {
namespace {

constexpr double t0 = 5000;  // the browser's clock at load

class Pump : public ::testing::Test {
protected:
    robust::FixedMeasurer measurer;
    WebPump pump{42, measurer};
};

TEST_F(Pump, NothingHappensBeforeStart) {
    EXPECT_EQ(pump.key(13, t0), WebPump::no_wake);
    EXPECT_EQ(pump.menu_start(t0), WebPump::no_wake);
    EXPECT_EQ(pump.wake(t0), WebPump::no_wake);
    EXPECT_EQ(pump.game().Game_mode, 0);
    EXPECT_EQ(pump.script(), "rng seed 42\nfloor 16\n");
}

// Return twice from load at t0: the first stage's banner is up and the game runs.
void to_play(WebPump& pump) {
    pump.start(t0);
    pump.key(13, t0);
    pump.key(13, t0);
}

TEST_F(Pump, TheTitleScreenSleepsUntilAKeyAndAllThatTimeCounts) {
    EXPECT_EQ(pump.start(t0), WebPump::no_wake);
    EXPECT_EQ(pump.game().now(), 0);
    EXPECT_EQ(pump.game().floor(), WebPump::floor_ms);
    EXPECT_EQ(pump.key(13, t0 + 60'000.9), WebPump::no_wake);  // whole milliseconds
    EXPECT_EQ(pump.game().now(), 60'000);
    EXPECT_EQ(pump.game().Game_mode, 2);
}

TEST_F(Pump, InPlayItSleepsUntilTheFirstTickThatCanChangeTheState) {
    pump.start(t0);
    pump.key(13, t0);
    int wait = pump.key(13, t0);
    std::int64_t real = 0;
    for (int step = 0; step < 200; ++step) {
        const std::int64_t now = pump.game().now();
        ASSERT_EQ(wait, std::max<std::int64_t>(1, pump.game().quiet_until() - now));
        real += wait;  // the browser's timer fires on time
        wait = pump.wake(t0 + static_cast<double>(real));
        ASSERT_EQ(pump.game().now(), real);
    }
    EXPECT_GT(pump.game().now(), 1500);  // past the banner, into the march
}

TEST_F(Pump, AWakeHeldUpGoesAtMost250MsPastTheLastIdleTick) {
    struct Case {
        const char* what;
        std::int64_t play_ms;  // how long the game ran before the late wake
        double late_ms;        // real time from there to the wake
    };
    const Case cases[] = {
        {"during the banner, on time", 0, 5},
        {"during the banner, a second late", 0, 1000},
        {"during the banner, an hour late", 0, 3.6e6},
        {"in the march, a second late", 3000, 1000},
        {"in the march, an hour late", 3000, 3.6e6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        robust::FixedMeasurer m;
        WebPump p(7, m);
        p.start(t0);
        p.key(13, t0);
        p.key(13, t0);
        for (std::int64_t t = 1; t <= c.play_ms; ++t) p.wake(t0 + static_cast<double>(t));
        const std::int64_t now = p.game().now();
        const std::int64_t quiet = p.game().quiet_until();
        const std::int64_t idle = p.game().last_idle_tick();
        p.wake(t0 + static_cast<double>(now) + c.late_ms);
        const auto elapsed = static_cast<std::int64_t>(c.late_ms);
        const std::int64_t moved = p.game().now() - now;
        // All the time the page chose to sleep counts; past that, 250 ms beyond the last idle
        // tick, so never more than 250 ms past the first tick that changes anything.
        EXPECT_EQ(moved, elapsed <= quiet - now ? elapsed
                                                : std::min(elapsed, idle - now + WebPump::max_step_ms));
        EXPECT_LE(now + moved, quiet + WebPump::max_step_ms);
    }
}

TEST_F(Pump, AClockThatStandsOrStepsBackMovesNothing) {
    for (double real : {t0, t0 - 500, std::nan("")}) {
        robust::FixedMeasurer m;
        WebPump p(7, m);
        to_play(p);
        EXPECT_GE(p.wake(real), WebPump::floor_ms);
        EXPECT_EQ(p.game().now(), 0);
    }
}

TEST_F(Pump, KeysAndMenusFirstCatchUpThenAct) {
    pump.start(t0);
    pump.key(13, t0 + 100);
    EXPECT_EQ(pump.game().now(), 100);
    EXPECT_EQ(pump.game().Game_mode, 2);
    EXPECT_FALSE(pump.game().Gstart.Enabled);
    pump.key(13, t0 + 400);
    EXPECT_EQ(pump.game().now(), 400);
    const std::string before = script::dump_json(pump.game());
    pump.menu_help(t0 + 400);
    EXPECT_EQ(script::dump_json(pump.game()), before);
    EXPECT_EQ(pump.menu_end(t0 + 410), WebPump::no_wake);
    EXPECT_TRUE(pump.ended());
    EXPECT_EQ(pump.game().now(), 410);
    // Frozen: nothing moves any more.
    EXPECT_EQ(pump.wake(t0 + 5000), WebPump::no_wake);
    EXPECT_EQ(pump.key(52, t0 + 5000), WebPump::no_wake);
    EXPECT_EQ(pump.game().now(), 410);
    EXPECT_EQ(pump.script(),
              "rng seed 42\nfloor 16\nwait 100\nkey 13\nwait 300\nkey 13\nmenu help\nwait 10\n"
              "menu end\n");
}

TEST_F(Pump, AHiddenTabResumesWhereItStopped) {
    to_play(pump);
    for (std::int64_t t = 1; t <= 3000; ++t) pump.wake(t0 + static_cast<double>(t));
    pump.pause(t0 + 3010);  // hidden: no wakes until shown again
    const std::int64_t hidden_at = pump.game().now();
    EXPECT_EQ(hidden_at, 3010);
    const std::int64_t quiet = pump.game().quiet_until();
    const std::int64_t idle = pump.game().last_idle_tick();
    pump.wake(t0 + 63'010);  // shown a minute later
    EXPECT_EQ(pump.game().now(), idle + WebPump::max_step_ms);
    EXPECT_LE(pump.game().now(), quiet + WebPump::max_step_ms);
}

// Any session on the page, replayed by the runner's script engine, ends in the same state.
TEST(Replay, TheSessionScriptReplaysThePageExactly) {
    for (std::uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        std::mt19937_64 chance(seed);
        auto roll = [&](int n) { return static_cast<int>(chance() % static_cast<unsigned>(n)); };
        robust::FixedMeasurer measurer;
        WebPump pump(chance(), measurer);
        double real = 1e6 * static_cast<double>(roll(1000)) / 7.0;
        int wait = pump.start(real);
        const std::uint16_t keys[] = {13, 13, 52, 54, 32, 32, 103, 9, 0xD83D, 0xDE00};
        for (int step = 0; step < 4000 && !pump.ended(); ++step) {
            // The browser's timer fires late, early or not at all; events come in between.
            real += wait < 0 ? 16.0 : wait + roll(20) - 3 + roll(100) / 100.0;
            switch (roll(40)) {
                case 0: pump.menu_start(real); break;
                case 3: pump.menu_help(real); break;
                case 1: pump.pause(real); real += roll(5000); break;
                case 2: if (step > 3000) pump.menu_end(real); break;
                default:
                    if (roll(4) == 0) pump.key(keys[roll(10)], real);
                    break;
            }
            wait = pump.wake(real);
        }
        // Built as the runner builds it: the script's "floor 16", given before the first tick,
        // is the floor it starts with, as the page's game does.
        ScriptedRandom rng;
        Game replayed(rng, measurer, 1);
        replayed.Form_Load();
        std::ostringstream out, err;
        ASSERT_EQ(script::run_script(pump.script() + "dump\n", replayed, rng, out, err), 0)
            << err.str();
        EXPECT_EQ(out.str(), script::dump_json(pump.game()) + "\n");
        EXPECT_GT(pump.game().now(), 10'000);
    }
}

// The page's dump writes floats with float_text.h; it must give std::to_chars's very text.
TEST(FloatText, SameTextAsToChars) {
    auto expect_same = [](float value) {
        char want[64], got[64];
        const auto [want_end, ec] = std::to_chars(want, want + sizeof want, value);
        ASSERT_EQ(ec, std::errc{});
        char* got_end = shortest_float(got, got + sizeof got, value);
        ASSERT_NE(got_end, nullptr);
        EXPECT_EQ(std::string(got, got_end), std::string(want, want_end)) << value;
    };
    for (float v : {0.0f, -0.0f, 1.0f, -1.0f, 201.0f, 112.5f, 3030.0f, 0.1f, 1e-7f, 1e10f,
                    123456789.0f, 1e21f, 3.4028235e38f, 1.17549435e-38f, 1e-45f, 0.3f,
                    6300.0f, -405.0f, 1234.5678f, 0.001f, 100000.0f, 1e15f, 16777216.0f}) {
        expect_same(v);
    }
    std::mt19937 bits(2024);
    for (int i = 0; i < 200'000; ++i) {
        const std::uint32_t pattern = bits();
        float v;
        std::memcpy(&v, &pattern, sizeof v);
        if (std::isfinite(v)) expect_same(v);
    }
    // Game-sized values: whole and half twips.
    for (int twips = -20000; twips <= 20000; ++twips) expect_same(static_cast<float>(twips) / 2);
    char tiny[2];
    EXPECT_EQ(shortest_float(tiny, tiny + sizeof tiny, 112.5f), nullptr);
}

}  // namespace
}  // namespace quorvax::web
