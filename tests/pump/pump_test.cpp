// The pump's rules on a fake clock, once for every shell: virtual time follows real time, at
// most 250 ms a step past where a pump waking for every tick would have looked; the wait it
// gives back is for the first tick that could change the state; keys and menu commands land
// at the virtual time of their arrival; and a played script runs at its own times, steers
// alone, is written into the recording and says how it ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/scripted_random.h"
#include "fakes.h"
#include "pump/pump.h"
#include "render/label_text.h"
#include "replay/runner.h"
#include "script/recorder.h"
#include "script/state_dump.h"

namespace quorvax::test {
namespace {

// The pump with the shell's timer stood in for: `wait` is what the last event gave back, and
// run_until wakes the pump wherever that timer would fire.
struct Rig {
    explicit Rig(Pump::Wakes wakes = Pump::Wakes::when_needed) : pump(rng, measurer, wakes) {}
    const Game& game() const { return pump.game(); }

    void start(std::int64_t real = 0) { arm(real, pump.start(real)); }
    void key(char16_t unit, std::int64_t real) { arm(real, pump.key(unit, real)); }
    void menu_start(std::int64_t real) { arm(real, pump.menu_start(real)); }
    void menu_end(std::int64_t real) { arm(real, pump.menu_end(real)); }
    void wake(std::int64_t real) { arm(real, pump.wake(real)); }
    void run_until(std::int64_t real) {
        while (wake_at >= 0 && wake_at <= real) wake(wake_at);
    }
    void arm(std::int64_t real, std::int64_t w) {
        wait = w;
        wake_at = w == Pump::no_wake || real > INT64_MAX - w ? -1 : real + w;
    }

    ScriptedRandom rng;
    GlyphMeasurer measurer;
    Pump pump;
    std::int64_t wait = Pump::no_wake;
    std::int64_t wake_at = -1;
};

constexpr Pump::Wakes both_pumps[] = {Pump::Wakes::every_tick, Pump::Wakes::when_needed};
const char* name(Pump::Wakes w) { return w == Pump::Wakes::every_tick ? "every tick" : "sleeping"; }

TEST(PumpClock, FormLoadIsVirtualZeroWhateverTheRealClockReads) {
    for (const Pump::Wakes wakes : both_pumps) {
        SCOPED_TRACE(name(wakes));
        Rig r(wakes);
        EXPECT_EQ(r.pump.key(13, 0), Pump::no_wake) << "a key before Form Load";
        r.start(123456);
        EXPECT_EQ(r.game().now(), 0);
        EXPECT_EQ(r.game().Lives, 3);  // Form Load ran
        EXPECT_EQ(r.game().floor(), Pump::floor_ms);
        // Every tick: Ufo_mov asks for 1 ms, the floor makes it 16. Sleeping: on the title
        // screen no tick can change anything, so there is no wake at all...
        EXPECT_EQ(r.wait, wakes == Pump::Wakes::every_tick ? 16 : Pump::no_wake);
        // ...and all the time slept counts when a key comes.
        if (wakes == Pump::Wakes::when_needed) {
            r.key(13, 123456 + 60'000);
            EXPECT_EQ(r.game().now(), 60'000);
            EXPECT_EQ(r.game().Game_mode, 2);
        }
    }
}

struct WakeCase {
    const char* name;
    std::vector<std::int64_t> real;      // real clock at each wake, from 0 at start
    std::vector<std::int64_t> virtual_;  // game time after each wake
    std::vector<std::int64_t> wait;      // the wait given back after each wake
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
        Rig r(Pump::Wakes::every_tick);
        r.start();
        for (std::size_t i = 0; i < c.real.size(); ++i) {
            r.wake(c.real[i]);
            EXPECT_EQ(r.game().now(), c.virtual_[i]) << "wake " << i;
            EXPECT_EQ(r.wait, c.wait[i]) << "wake " << i;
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
        // A clock that reads nothing sensible, at the ends of its range, moves nothing.
        {"clock at its ends", {INT64_MIN, INT64_MAX, INT64_MAX}, {0, 0, 0}, {1000, 1000, 1000}},
    };
    for (const WakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(Pump::Wakes::when_needed);
        r.start();
        r.key(13, 0);
        r.key(13, 0);
        EXPECT_EQ(r.wait, 1000);
        for (std::size_t i = 0; i < c.real.size(); ++i) {
            r.wake(c.real[i]);
            EXPECT_EQ(r.game().now(), c.virtual_[i]) << "wake " << i;
            EXPECT_EQ(r.wait, c.wait[i]) << "wake " << i;
        }
    }
}

TEST(PumpClock, WaitsForTheEarliestDueTimerOrTheFirstChange) {
    Rig every(Pump::Wakes::every_tick);
    every.start();
    every.key(13, 0);
    every.key(13, 100);  // Timer4 is due at 1100, between two Ufo_mov ticks
    every.run_until(1090);
    EXPECT_EQ(every.game().now(), 1088);
    EXPECT_EQ(every.wait, 12);  // Timer4 at 1100, not Ufo_mov at 1104

    Rig sleeping(Pump::Wakes::when_needed);
    sleeping.start();
    sleeping.key(13, 0);
    sleeping.key(13, 100);  // Ufo_mov's ticks before Timer4 change nothing
    EXPECT_EQ(sleeping.wait, 1000);
    sleeping.run_until(1099);
    EXPECT_EQ(sleeping.game().now(), 100);  // asleep since the key
    sleeping.run_until(1100);
    EXPECT_EQ(sleeping.game().now(), 1100);
    EXPECT_TRUE(sleeping.game().timer(Game::Timer3).Enabled);
    EXPECT_EQ(sleeping.game().due(Game::Ufo_mov), 1104);  // its phase kept through the sleep
    EXPECT_EQ(sleeping.wait, 20);                          // Timer3's first scroll tick
}

// The second Return arrives at real 100 while the pump has not woken since 0: it must be
// handled at virtual 100, so Timer4 falls due at 1100 and not at 1000. A look with no input
// (a save, a page going hidden) brings time up to the present the same way.
TEST(PumpClock, KeysMenusAndLooksLandAtTheirArrivalTime) {
    for (const Pump::Wakes wakes : both_pumps) {
        SCOPED_TRACE(name(wakes));
        Rig r(wakes);
        r.start();
        r.menu_start(40);
        EXPECT_EQ(r.game().now(), 40);
        EXPECT_EQ(r.game().Game_mode, 2);
        const std::string before = script::dump_json(r.game());
        r.arm(60, r.pump.menu_help(60));
        EXPECT_EQ(r.game().now(), 60);
        EXPECT_EQ(script::dump_json(r.game()).substr(12), before.substr(12)) << "help changed more than time";
        r.key(13, 100);
        EXPECT_EQ(r.game().now(), 100);
        EXPECT_EQ(r.game().Game_mode, 1);
        EXPECT_TRUE(r.game().timer(Game::Timer4).Enabled);
        r.run_until(690);
        r.arm(700, r.pump.sync(700));
        EXPECT_EQ(r.game().now(), 700);
        r.run_until(1099);
        EXPECT_FALSE(r.game().timer(Game::Timer3).Enabled);
        r.run_until(1100);
        EXPECT_EQ(r.game().now(), 1100);
        EXPECT_TRUE(r.game().timer(Game::Timer3).Enabled);  // Timer4's tick started the scroll
    }
}

// A page hidden in play sleeps with no timer; shown a minute later it resumes 250 ms past the
// last idle tick, as a held-up wake does.
TEST(PumpClock, ALookThenALongSleepResumesWhereItStopped) {
    Rig r;
    r.start();
    r.key(13, 0);
    r.key(13, 0);
    r.run_until(3000);
    r.pump.sync(3010);
    EXPECT_EQ(r.game().now(), 3010);
    const std::int64_t quiet = r.game().quiet_until();
    const std::int64_t idle = r.game().last_idle_tick();
    r.wake(63'010);
    EXPECT_EQ(r.game().now(), idle + Pump::max_step_ms);
    EXPECT_LE(r.game().now(), quiet + Pump::max_step_ms);
}

TEST(PumpClock, EndStopsEverything) {
    for (const Pump::Wakes wakes : both_pumps) {
        SCOPED_TRACE(name(wakes));
        Rig r(wakes);
        r.start();
        r.run_until(500);
        r.menu_end(500);
        EXPECT_TRUE(r.game().ended());
        EXPECT_EQ(r.wait, Pump::no_wake);
        const std::int64_t then = r.game().now();
        EXPECT_EQ(r.pump.wake(900), Pump::no_wake);
        EXPECT_EQ(r.pump.key(13, 900), Pump::no_wake);
        EXPECT_EQ(r.pump.menu_start(900), Pump::no_wake);
        EXPECT_EQ(r.pump.menu_end(900), Pump::no_wake);
        EXPECT_EQ(r.pump.sync(900), Pump::no_wake);
        EXPECT_EQ(r.game().now(), then);
        EXPECT_EQ(r.game().Game_mode, 0);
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

// A played script's dumps reach their stream as it makes them, each line whole and flushed
// at once, as the runner's: a reader of a file or a pipe sees them while the game runs, never
// a buffer's worth cut inside a line.
TEST(PumpPlayback, EachDumpIsFlushedWholeAsItHappens) {
    const script::Script played = script::parse_script("key 13\nwait 100\ndump\nwait 250\ndump\ndump\n");
    ASSERT_TRUE(played.ok());
    Rig r;
    FlushLog log;
    std::ostream out(&log);
    r.pump.play(played, r.rng, out);
    r.start();
    r.run_until(99);
    EXPECT_EQ(log.flushed, std::vector<std::string>{});
    r.run_until(100);
    ASSERT_EQ(log.flushed.size(), 1u);
    EXPECT_EQ(log.flushed[0].rfind("{\"t\": 100, ", 0), 0u) << log.flushed[0].substr(0, 40);
    r.run_until(350);
    ASSERT_EQ(log.flushed.size(), 3u);
    for (std::size_t i = 0; i < log.flushed.size(); ++i) {
        SCOPED_TRACE("flush " + std::to_string(i + 1));
        const std::string& seen = log.flushed[i];
        EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), static_cast<long>(i + 1));
        EXPECT_EQ(seen.back(), '\n') << "a line cut short";
    }
    EXPECT_EQ(log.flushed[2].rfind(log.flushed[1], 0), 0u);
}

// A game played live and recorded: the recording, and its end.
std::string recorded_game(std::uint64_t seed) {
    Rig r;
    r.rng.seed(seed, 0);
    script::Recorder recorder(std::make_unique<script::TextSink>());
    recorder.begin("quorvax test", Pump::floor_ms, seed);
    r.pump.record(recorder);
    r.start(1000);
    std::int64_t real = 1000;
    const char16_t keys[] = {13, 13, 54, 32, 54, 54, 32, 52, 32, 103, 32, 54};
    for (char16_t k : keys) {
        real += 900;
        r.run_until(real);
        r.key(k, real);
    }
    r.run_until(real + 4000);
    r.menu_end(real + 4000);
    return static_cast<const script::TextSink&>(recorder.sink()).text();
}

// How a played recording ends, told apart: every check held; a check failed (the first is
// named); "終了" came first; or there was nothing to check.
TEST(PumpPlayback, SaysHowThePlayedScriptEnded) {
    const std::string recording = recorded_game(77);
    ASSERT_NE(recording.find("expect state"), std::string::npos);
    std::string one_key_less = recording;
    // The second move: the first comes while the stage's banner still holds the ship.
    const std::size_t cut = one_key_less.find("key 54\n", one_key_less.find("key 54\n") + 1);
    one_key_less.erase(cut, 7);
    const std::string cut_short = recording.substr(0, recording.find("# The state"));

    struct Case {
        const char* name;
        std::string text;
        std::int64_t stop_at;  // "終了" from the player at this real time; -1: never
        Pump::Playback want;
        const char* fault;  // the start of the fault, if any
        int met;
    } cases[] = {
        {"as recorded", recording, -1, Pump::Playback::as_recorded, "", 2},
        {"one key less", one_key_less, -1, Pump::Playback::differed, "line ", 1},
        {"nothing to check", cut_short, -1, Pump::Playback::unchecked, "", 0},
        {"stopped by the player", recording, 3000, Pump::Playback::stopped, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const script::Script script = script::parse_script(c.text);
        ASSERT_TRUE(script.ok()) << script.error->message();
        Rig r;
        std::ostringstream dumps;
        r.pump.play(script, r.rng, dumps);
        EXPECT_EQ(r.pump.playback(), Pump::Playback::playing);
        r.start(0);
        if (c.stop_at >= 0) {
            r.run_until(c.stop_at);
            r.menu_end(c.stop_at);
        }
        r.run_until(10'000'000);
        EXPECT_EQ(r.pump.playback(), c.want);
        EXPECT_EQ(r.pump.playback_fault().rfind(c.fault, 0), 0u) << r.pump.playback_fault();
        if (c.want == Pump::Playback::differed) {
            EXPECT_NE(r.pump.playback_fault().find("expect"), std::string::npos) << r.pump.playback_fault();
        }
        EXPECT_EQ(r.pump.expectations_met(), c.met);
    }

    Rig live;
    live.start();
    EXPECT_EQ(live.pump.playback(), Pump::Playback::none);
}

// While a script plays the player's keys and "ゲームスタート" do not steer, though they bring
// time up to the present; once it has run out the player plays on.
TEST(PumpPlayback, ThePlayedScriptAloneSteersThenThePlayerPlaysOn) {
    const script::Script script = script::parse_script("wait 500\nkey 13\nwait 500\n");
    ASSERT_TRUE(script.ok());
    Rig r;
    std::ostringstream dumps;
    r.pump.play(script, r.rng, dumps);
    r.start();
    EXPECT_EQ(r.wait, 500) << "the script's next command is a wake of its own";
    r.key(13, 200);
    r.menu_start(300);
    EXPECT_EQ(r.game().now(), 300);
    EXPECT_EQ(r.game().Game_mode, 0);
    r.run_until(500);
    EXPECT_EQ(r.game().Game_mode, 2);  // the script's Return
    r.run_until(1000);
    EXPECT_FALSE(r.pump.playing());
    r.key(13, 1200);
    EXPECT_EQ(r.game().Game_mode, 1);
}

// A recording made while a script plays holds what drove the game, the script's set-up
// included, so that it replays the very game that was seen, on to what the player did after.
TEST(PumpPlayback, TheRecordingOfAPlayedGameReplaysIt) {
    const script::Script script = script::parse_script(
        "# a game someone else played\nfloor 16\nrng seed 99\nrng next 0.125 0.5\n"
        "wait 700\nkey 13\nwait 800\nkey 13\nwait 1600\nkey 54\nrng fixed 0.999\nwait 300\n"
        "expect clock 16 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1\n");
    ASSERT_TRUE(script.ok());
    Rig r;
    r.rng.seed(5, 0);
    script::Recorder recorder(std::make_unique<script::TextSink>());
    recorder.begin("quorvax test", Pump::floor_ms, 5);
    r.pump.record(recorder);
    std::ostringstream dumps;
    r.pump.play(script, r.rng, dumps);
    r.start(40);
    r.run_until(10'000);
    EXPECT_EQ(r.pump.playback(), Pump::Playback::differed) << "the clock check is made up";
    r.key(32, 10'000);
    r.key(52, 10'400);
    r.run_until(12'000);
    r.menu_end(12'000);
    const std::string text = static_cast<const script::TextSink&>(recorder.sink()).text();
    EXPECT_NE(text.find("rng seed 5\nfloor 16\nrng seed 99\nrng next 0.125 0.5\nwait 700\nkey 13\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("key 54\nrng fixed 0.999\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(0, text.find("# The state")).find("expect"), std::string::npos)
        << "a check of the old file";
    std::ostringstream out, err;
    EXPECT_EQ(script::run_text(text, out, err), 0) << err.str();
}

}  // namespace
}  // namespace quorvax::test
