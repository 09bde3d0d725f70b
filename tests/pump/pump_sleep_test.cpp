// The sleeping pump against the pump that wakes for every due tick, on one fake clock: the
// same keys, menu commands, gaps and stalls at the same real times. Wherever the sleeping pump
// acts (a key, a menu command, a wake), the two hold the same state, the same virtual time and
// the same due time for every timer; at the other pump's extra wakes nothing has changed.
//
// A stall is the process held up over the sleeping pump's armed wake: it begins after the
// last wake of the other pump before that one (any earlier, and the other pump would have
// seen it where the sleeping pump, asleep, cannot). A stall while nothing is armed holds the
// sleeping pump up in nothing; that case is in pump_fault_test.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "pump_rig.h"

namespace quorvax::robust {
namespace {

struct Pair {
    explicit Pair(std::uint64_t seed)
        : sleeping(Pump::Wakes::when_needed, seed), every(Pump::Wakes::every_tick, seed) {}

    Rig sleeping;
    Rig every;
    std::vector<std::string> diffs;
    std::int64_t compared = 0;  // full comparisons made
    std::int64_t quiet = 0;     // wakes of the other pump that found nothing changed
    std::int64_t saucer_wakes = 0;  // wakes of the other pump with the saucer in flight

    std::int64_t tt() const { return sleeping.tt; }

    void compare(const std::string& where) {
        ++compared;
        const Game& a = sleeping.pump.game();
        const Game& b = every.pump.game();
        std::ostringstream out;
        if (!(static_cast<const Form1&>(a) == static_cast<const Form1&>(b))) out << " state";
        if (a.now() != b.now()) out << " time " << a.now() << " vs " << b.now();
        for (int i = 0; i < timer_count; ++i)
            if (a.due(TimerId(i)) != b.due(TimerId(i)))
                out << ' ' << timer_name(TimerId(i)) << " due " << a.due(TimerId(i)) << " vs "
                    << b.due(TimerId(i));
        if (a.ended() != b.ended()) out << " ended";
        if (!out.str().empty())
            diffs.push_back(where + " at tt=" + std::to_string(tt()) + ":" + out.str() + "; " + summary(b));
    }

    void start() {
        sleeping.start();
        every.start();
        compare("start");
    }

    // Both timers run on to `until`. The sleeping pump wakes only where the other does too.
    void run_until(std::int64_t until) {
        for (;;) {
            const std::int64_t ws = sleeping.wake_at;
            const std::int64_t we = every.wake_at;
            std::int64_t next = INT64_MAX;
            if (ws >= 0) next = ws;
            if (we >= 0 && we < next) next = we;
            if (next > until) break;
            if (we == next) {
                every.run_until(next);
                saucer_wakes += every.pump.game().Img_ufo.Visible;
            }
            if (ws == next) {
                if (we != next) diffs.push_back("the sleeping pump woke alone at tt=" + std::to_string(next));
                sleeping.run_until(next);
                compare("wake");
            } else {
                ++quiet;
                if (!(static_cast<const Form1&>(sleeping.pump.game()) ==
                      static_cast<const Form1&>(every.pump.game())))
                    diffs.push_back("a change while the sleeping pump slept, tt=" + std::to_string(next));
            }
        }
        sleeping.run_until(until);
        every.run_until(until);
    }

    void freeze(std::int64_t ms) {
        sleeping.freeze(ms);
        every.freeze(ms);
        run_until(tt());  // the late wakes
    }
};

TEST(SleepingPump, MatchesThePumpThatWakesForEveryTick) {
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Pair p(seed);
        std::uint64_t s = seed * 104729;
        int stalls = 0, late_stalls = 0, clears = 0, game_overs = 0, plays = 0, titles = 0;
        p.start();
        for (int step = 0; step < 2000; ++step) {
            const std::uint64_t x = splitmix64(s);
            switch (x % 16) {
                case 0: case 1: case 2: case 3: {
                    const char16_t code = std::array<char16_t, 8>{13, 13, 52, 54, 32, 32, 103,
                                                                  static_cast<char16_t>(x >> 40)}[(x >> 8) % 8];
                    p.sleeping.key(code);
                    p.every.key(code);
                    p.compare("key");
                    break;
                }
                case 4:
                    p.sleeping.menu_start();
                    p.every.menu_start();
                    p.compare("menu");
                    break;
                case 5: case 6: {
                    // A stall over the sleeping pump's next wake, from a moment after the other
                    // pump's last wake before it; with none armed, from now if both pumps wait
                    // for the same wake.
                    const std::int64_t length = (x >> 8) % 4 == 0 ? 1 + (x >> 16) % 20'000 : 1 + (x >> 16) % 400;
                    const std::int64_t w = p.sleeping.wake_at;
                    if (w < 0) break;
                    if (w != p.every.wake_at) {
                        const std::int64_t was = p.tt();
                        p.run_until(w - 1);
                        // Neither pump did anything after `from`: the stall may start anywhere
                        // from there, and the timers' time is set back to that moment.
                        const std::int64_t from = std::max(p.every.last_wake, was);
                        const std::int64_t at = from + static_cast<std::int64_t>((x >> 40) % static_cast<std::uint64_t>(w - from));
                        ASSERT_LE(p.every.event_tt, at) << "step " << step;
                        ASSERT_LE(p.sleeping.event_tt, at) << "step " << step;
                        ASSERT_EQ(p.every.wake_at, w) << "step " << step;
                        p.sleeping.tt = p.every.tt = at;
                    }
                    ++stalls;
                    if (length > Pump::max_step_ms) ++late_stalls;
                    p.freeze(length);
                    break;
                }
                default: {
                    const std::int64_t gap = (x >> 8) % 8 == 0 ? (x >> 16) % 20'000 : (x >> 16) % 700;
                    p.run_until(p.tt() + gap);
                    break;
                }
            }
            ASSERT_TRUE(p.diffs.empty()) << "step " << step << ": " << p.diffs.front();
            ASSERT_TRUE(p.sleeping.breaches.empty()) << "step " << step << ": " << p.sleeping.breaches.front();
            ASSERT_TRUE(p.every.breaches.empty()) << "step " << step << ": " << p.every.breaches.front();
            const Game& g = p.sleeping.pump.game();
            clears += g.Clear_wait == 1;
            game_overs += g.timer(TimerId::Timer1).Enabled;
            plays += g.timer(TimerId::Tmr_teki).Enabled;
            titles += g.Game_mode == 0;
        }
        p.sleeping.menu_end();
        p.every.menu_end();
        p.compare("end");
        ASSERT_TRUE(p.diffs.empty()) << p.diffs.front();
        // The sessions went through every screen, saucers, clears, game overs and stalls, and
        // the sleeping pump slept through most of the other pump's wakes.
        EXPECT_GT(p.saucer_wakes, 0);
        EXPECT_GT(clears, 0);
        EXPECT_GT(game_overs, 0);
        EXPECT_GT(plays, 100);
        EXPECT_GT(titles, 100);
        EXPECT_GT(stalls, 100);
        EXPECT_GT(late_stalls, 20);
        EXPECT_LT(p.sleeping.wakes * 2, p.every.wakes);
        EXPECT_GT(p.quiet, p.every.wakes / 2);
    }
}

}  // namespace
}  // namespace quorvax::robust
