// Ticks that change nothing: where the core says the next change can come, and the bulk pass
// over the idle ticks before it, checked against a game that runs every tick.
#include <functional>

#include "support.h"

namespace quorvax::test {
namespace {

using enum TimerId;

constexpr std::int64_t never = Scheduler::never;

struct QuietCase {
    const char* what;
    std::int32_t floor;
    std::function<void(Rig&)> reach;  // brings a loaded game into the state
    std::int64_t quiet_until;
    std::int64_t last_idle_tick;
};

TEST(QuietUntil, EachScreenAndWhatItWaitsFor) {
    const QuietCase cases[] = {
        {"title screen", 1, [](Rig& r) { r.at(5000); }, never, 5000},
        {"title screen, floor 16", 16, [](Rig& r) { r.at(5000); }, never, 5000},
        {"score table", 16, [](Rig& r) { r.at(300); r.key(13); r.at(700); }, never, 700},
        // Return on the score table at 100: Timer4 at 1100; Ufo_mov's ticks at 16 k before it.
        {"STAGE 1 START, waiting for Timer4", 16,
         [](Rig& r) { r.at(100); r.key(13, 2); r.at(120); }, 1100, 1088},
        {"STAGE 1 START at floor 1", 1, [](Rig& r) { r.at(100); r.key(13, 2); }, 1100, 1099},
        // The banner scrolls from 1020: Timer3, then Tmr_ziki, every 20 ms.
        {"banner scrolling", 1, [](Rig& r) { r.play(); }, 1040, 1039},
        // Timer3's last tick at 1300 stops the scroll; Tmr_ziki next at 1320.
        {"in play, saucer hidden", 16,
         [](Rig& r) { r.play(); r.at(1300); }, 1320, 1312},
        {"saucer flying", 1,
         [](Rig& r) {
             r.play();
             r.at(1820);
             r.rng.push({act});
             r.at(1821);
             ASSERT_TRUE(r.game.Img_ufo.Visible);
         },
         1822, 1821},
        {"saucer gone past the left edge, to be hidden", 16,
         [](Rig& r) {
             r.at(40);
             r.game.Img_ufo = {-400, 360, 315, 180, true, PictureId::ufo};
         },
         48, 40},
        {"stage cleared by g, the next Ufo_mov tick notices", 1,
         [](Rig& r) { r.play(); r.at(1500); r.key(103); }, 1501, 1500},
        {"the program ended", 1, [](Rig& r) { r.play(); r.game.End_Click(); }, never, 1020},
    };
    for (const QuietCase& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(true, c.floor);
        c.reach(rig);
        EXPECT_EQ(rig.game.quiet_until(), c.quiet_until);
        EXPECT_EQ(rig.game.last_idle_tick(), c.last_idle_tick);
        EXPECT_LE(rig.game.next_due(), rig.game.quiet_until());
    }
}

// The answer is never late: the first change comes exactly at the time given, for screens
// reached the ordinary way and run tick by tick.
TEST(QuietUntil, TheStateChangesFirstAtTheTimeGiven) {
    struct Case {
        const char* what;
        std::int32_t floor;
        std::function<void(Rig&)> reach;
    };
    const Case cases[] = {
        {"STAGE 1 START", 16, [](Rig& r) { r.at(100); r.key(13, 2); }},
        {"stage cleared", 16, [](Rig& r) { r.play(); r.at(1500); r.key(103); }},
        {"saucer flying", 1, [](Rig& r) { r.game.Img_ufo.Visible = true; }},
        {"saucer to be hidden", 1,
         [](Rig& r) { r.game.Img_ufo = {-400, 360, 315, 180, true, PictureId::ufo}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(true, c.floor);
        rig.game.set_skip_idle(false);
        c.reach(rig);
        const std::int64_t first = rig.game.quiet_until();
        ASSERT_NE(first, never);
        const Form1 before = rig.state();
        while (rig.game.next_due() < first) {
            rig.at(rig.game.next_due());
            ASSERT_TRUE(rig.state() == before) << "changed at " << rig.game.now();
        }
        rig.at(first);
        EXPECT_FALSE(rig.state() == before) << "no change at " << first;
    }
}

// A reproducible source of rolls for the random sessions; a reseed mixes in the virtual time.
class MixRandom final : public RandomSource {
public:
    explicit MixRandom(std::uint64_t seed) : seed_(seed), state_(seed) {}
    double next() override { return static_cast<double>(bits(state_) >> 11) * 0x1.0p-53; }
    void reseed_from_clock(std::int64_t t) override {
        state_ = seed_ ^ (static_cast<std::uint64_t>(t) * 0xD1B54A32D192ED03ull);
    }
    static std::uint64_t bits(std::uint64_t& s) {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t seed_, state_;
};

struct Player {
    explicit Player(std::uint64_t seed) : rng(seed), game(rng, measurer) { game.Form_Load(); }
    MixRandom rng;
    FakeMeasurer measurer;
    Game game;
};

// Two games on the same rolls and the same events: one passes over idle ticks in bulk, the
// other runs every tick and, after each event, checks that nothing changes before the time
// the core gave. After every event both have the same state, time and due times.
TEST(QuietUntil, BulkPassMatchesEveryTickOverRandomSessions) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Player bulk(seed), each(seed);
        each.game.set_skip_idle(false);
        std::uint64_t s = seed * 7919;
        int saucer_ticks = 0, clears = 0, game_overs = 0, plays = 0;
        for (int step = 0; step < 2500 && !bulk.game.ended(); ++step) {
            const std::uint64_t x = MixRandom::bits(s);
            const auto both = [&](const std::function<void(Game&)>& f) {
                f(bulk.game);
                f(each.game);
            };
            switch (x % 16) {
                case 0: case 1: case 2: both([](Game& g) { g.Form_KeyPress(13); }); break;
                case 3: both([](Game& g) { g.Form_KeyPress(52); }); break;
                case 4: both([](Game& g) { g.Form_KeyPress(54); }); break;
                case 5: case 6: both([](Game& g) { g.Form_KeyPress(32); }); break;
                case 7: both([](Game& g) { g.Form_KeyPress(103); }); break;
                case 8: both([](Game& g) { g.menu_start(); }); break;
                case 9: {
                    const std::int32_t floor = (x >> 8) % 3 == 0 ? 16 : 1;
                    both([floor](Game& g) { g.set_floor(floor); });
                    break;
                }
                default: {
                    const std::int64_t wait = (x >> 8) % 8 == 0 ? (x >> 12) % 10'000 : (x >> 12) % 700;
                    const std::int64_t target = each.game.now() + wait;
                    const std::int64_t first = each.game.quiet_until();
                    const Form1 before = each.game;
                    while (each.game.next_due() <= target) {
                        each.game.advance(each.game.next_due() - each.game.now());
                        saucer_ticks += each.game.Img_ufo.Visible;
                        if (each.game.now() < first) {
                            ASSERT_TRUE(static_cast<const Form1&>(each.game) == before)
                                << "step " << step << ": changed at " << each.game.now()
                                << ", before " << first;
                        }
                    }
                    each.game.advance(target - each.game.now());
                    bulk.game.advance(wait);
                    break;
                }
            }
            const Game& a = bulk.game;
            const Game& b = each.game;
            ASSERT_TRUE(static_cast<const Form1&>(a) == static_cast<const Form1&>(b)) << "step " << step;
            ASSERT_EQ(a.now(), b.now()) << "step " << step;
            for (int i = 0; i < timer_count; ++i)
                ASSERT_EQ(a.due(TimerId(i)), b.due(TimerId(i))) << timer_name(TimerId(i)) << ", step " << step;
            ASSERT_EQ(a.quiet_until(), b.quiet_until()) << "step " << step;
            clears += a.timer(Timer5).Enabled && a.Clear_wait == 1;
            game_overs += a.timer(Timer1).Enabled;
            plays += a.timer(Tmr_teki).Enabled;
        }
        // The sessions went through what matters here.
        EXPECT_GT(saucer_ticks, 0);
        EXPECT_GT(clears, 0);
        EXPECT_GT(game_overs, 0);
        EXPECT_GT(plays, 100);
    }
}

// The runner's long waits: a virtual day on the title screen at floor 1 is one step.
TEST(QuietUntil, ADayOnTheTitleScreenLandsUfoMovOnItsPhase) {
    for (const std::int32_t floor : {1, 16}) {
        SCOPED_TRACE(floor);
        Rig rig(true, floor);
        rig.at(7);
        rig.game.advance(86'400'000);
        EXPECT_EQ(rig.game.now(), 86'400'007);
        // Ufo_mov ticks at floor·k: the next one after the present.
        const std::int64_t next = (86'400'007 / floor + 1) * floor;
        EXPECT_EQ(rig.game.due(Ufo_mov), next);
        EXPECT_EQ(rig.game.next_due(), next);
    }
}

}  // namespace
}  // namespace quorvax::test
