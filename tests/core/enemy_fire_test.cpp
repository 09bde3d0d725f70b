// Enemy fire: each column's one shot, its shooter, its rolls, its fall and its hit on the ship.
#include <vector>

#include "support.h"

namespace quorvax::test {
namespace {

using enum TimerId;

// Stage 1 running; the first Tmr_ziki tick comes at 1040, with all five columns rolling.
class EnemyFire : public GameTest {
protected:
    void SetUp() override { rig.play(); }
    // The rolls of the next tick: column c fires, every other rolling column does not.
    void fire_next_tick(int rolling, int fires_at) {
        for (int i = 0; i < rolling; ++i) rng.push({i == fires_at ? act : idle});
    }
};

TEST_F(EnemyFire, AColumnFiresFromItsBottomEnemyAndTheShotFalls120PerTick) {
    fire_next_tick(5, 2);
    at(1040);
    EXPECT_EQ(game.Shot2_roll[2], 0);
    EXPECT_EQ(game.Shot2_fly[2], 0);  // placed, not yet falling
    EXPECT_TRUE(game.Shot2[2].Visible);
    EXPECT_EQ(game.Shot2[2].Top, 1680);       // under Teki3(2)'s bottom edge
    EXPECT_EQ(game.Shot2[2].Left, 1223.5f);  // centred: 1111 + 127.5 - 15
    for (int c : {0, 1, 3, 4}) {
        EXPECT_FALSE(game.Shot2[c].Visible) << c;
        EXPECT_EQ(game.Shot2_roll[c], 3) << c;
    }
    for (int k = 1; k <= 5; ++k) {
        at(1040 + 20 * k);
        EXPECT_EQ(game.Shot2[2].Top, 1680.0f + 120.0f * k);
        EXPECT_EQ(game.Shot2_fly[2], 1);
        EXPECT_EQ(game.Shot2[2].Left, 1223.5f);
    }
}

TEST_F(EnemyFire, EveryRollingColumnRollsEveryTickUntilItFires) {
    at(1040);
    EXPECT_EQ(rng.draws, 5);
    at(1100);
    EXPECT_EQ(rng.draws, 20);
    fire_next_tick(5, 0);
    at(1120);
    EXPECT_EQ(rng.draws, 25);
    at(1140);  // column 0's shot now falls: it rolls no more
    EXPECT_EQ(rng.draws, 29);
}

// The shot from column 2 at its placement falls 1680 + 120 k: on the ship's top (4440) at
// k = 23, which does not count, and inside the band at k = 24 only.
struct ShipPlace {
    int presses_left;  // from 3030
    bool hit;
};

void PrintTo(const ShipPlace& p, std::ostream* os) {
    *os << "ship at " << 3030 - 100 * p.presses_left;
}

class FallOnTheShip : public testing::TestWithParam<ShipPlace> {};

TEST_P(FallOnTheShip, TheShotHitsOnlyStrictlyInsideTheShip) {
    const ShipPlace& p = GetParam();
    Rig rig;
    rig.play();
    rig.key(52, p.presses_left);
    for (int i = 0; i < 5; ++i) rig.rng.push({i == 2 ? act : idle});
    rig.at(1040);
    rig.at(1040 + 20 * 23);
    EXPECT_EQ(rig.game.Shot2[2].Top, 4440);
    EXPECT_FALSE(rig.on(Tmr_dead));
    EXPECT_TRUE(rig.on(Tmr_teki));
    rig.at(1040 + 20 * 24);
    EXPECT_EQ(rig.game.Shot2[2].Top, 4560);
    EXPECT_EQ(rig.on(Tmr_dead), p.hit);
    EXPECT_EQ(rig.on(Tmr_ziki), !p.hit);
    rig.at(1040 + 20 * 25);  // Top 4680: past the ship's bottom
    EXPECT_EQ(rig.on(Tmr_dead), p.hit);
}

// The shot spans 1223.5 to 1253.5: the ship must have its Left below 1223.5 and its right edge
// above 1253.5.
INSTANTIATE_TEST_SUITE_P(ShipLefts, FallOnTheShip,
                         testing::Values(ShipPlace{22, false},  // 830: right edge 1160
                                         ShipPlace{21, true},   // 930: right edge 1260
                                         ShipPlace{20, true},   // 1030
                                         ShipPlace{19, true},   // 1130: Left below 1223.5
                                         ShipPlace{18, false}   // 1230
                                         ),
                         [](const testing::TestParamInfo<ShipPlace>& info) {
                             return "ship_at_" + std::to_string(3030 - 100 * info.param.presses_left);
                         });

TEST_F(EnemyFire, TheShooterIsTheColumnsLowestLivingEnemy) {
    // Column 3 with some of its enemies destroyed. It rolls fourth when it shoots from the
    // bottom row and fifth, after the bottom row's four, when it shoots from higher up.
    struct Case { const char* what; std::vector<int> dead_rows; float top; };
    const Case cases[] = {{"all alive: Teki3", {}, 1680},
                          {"Teki2 destroyed: still Teki3", {1}, 1680},
                          {"Teki3 destroyed: Teki2", {2}, 1320},
                          {"Teki3 and Teki1 destroyed: Teki2", {0, 2}, 1320},
                          {"Teki3 and Teki2 destroyed: Teki1", {2, 1}, 960}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.play();
        for (int r : c.dead_rows) rig.kill(r, 3);
        const int place = c.top == 1680 ? 3 : 4;
        for (int i = 0; i < 5; ++i) rig.rng.push({i == place ? act : idle});
        rig.at(1040);
        EXPECT_EQ(rig.rng.draws, 5);
        EXPECT_EQ(rig.game.Shot2_roll[3], 0);
        EXPECT_TRUE(rig.game.Shot2[3].Visible);
        EXPECT_EQ(rig.game.Shot2[3].Top, c.top);
        EXPECT_EQ(rig.game.Shot2[3].Left, 1566 + 112.5f);
        for (int other : {0, 1, 2, 4}) EXPECT_FALSE(rig.game.Shot2[other].Visible) << other;
    }
}

TEST_F(EnemyFire, AColumnWithNoEnemyLeftDoesNotRoll) {
    for (int r = 0; r < 3; ++r) rig.kill(r, 3);
    rng.push({idle, idle, idle, act});
    at(1040);
    EXPECT_EQ(rng.draws, 4);
    EXPECT_EQ(game.Shot2_roll[3], 1);  // Stage_init's value stays
    EXPECT_FALSE(game.Shot2[3].Visible);
    EXPECT_TRUE(game.Shot2[4].Visible);  // the fourth roll was column 4's
}

struct PassCase {
    const char* what;
    std::vector<std::pair<int, int>> dead;  // (row, column)
    std::vector<int> falling;               // columns whose shot is in flight
    std::vector<int> order;                 // the rolling columns, in the order they roll
};

TEST(TekiFire, OneRollPerRollingColumnInPassOrder) {
    const PassCase cases[] = {
        // 0 bottom, 1 middle, 2 bottom but falling, 3 top, 4 middle but falling.
        {"bottom, middle and top passes", {{2, 1}, {2, 3}, {1, 3}, {2, 4}}, {2, 4}, {0, 1, 3}},
        // 0 top but falling, 1 top, 2 middle, 3 bottom, 4 no shooter.
        {"columns rolling right to left",
         {{2, 0}, {1, 0}, {2, 1}, {1, 1}, {2, 2}, {2, 4}, {1, 4}, {0, 4}}, {0}, {3, 2, 1}},
        {"all five from the bottom", {}, {}, {0, 1, 2, 3, 4}},
        {"every column falling", {}, {0, 1, 2, 3, 4}, {}},
    };
    for (const PassCase& p : cases) {
        SCOPED_TRACE(p.what);
        Rig rig;
        rig.play();
        Game& g = rig.game;
        for (auto [r, c] : p.dead) rig.kill(r, c);
        for (int c : p.falling) {
            g.Shot2_roll[c] = 0;
            g.Shot2_fly[c] = 1;
            g.Shot2[c] = {100.0f * c, 2000, 30, 100, true};
        }
        // The k-th roll gives k + 1, except the last, which fires.
        const int n = static_cast<int>(p.order.size());
        for (int k = 0; k < n; ++k) rig.rng.push({k == n - 1 ? roll(0, 7) : roll(k + 1, 7)});
        const std::array<std::int16_t, 5> before = g.Shot2_roll;
        g.Teki_fire();
        EXPECT_EQ(rig.rng.draws, n);
        std::array<std::int16_t, 5> want = before;
        for (int k = 0; k < n; ++k) want[p.order[k]] = static_cast<std::int16_t>(k == n - 1 ? 0 : k + 1);
        EXPECT_EQ(g.Shot2_roll, want);
        if (n == 0) continue;
        // The last column fires from its lowest living enemy.
        const int c = p.order.back();
        const int row = g.Teki_dead[2][c] == 0 ? 2 : g.Teki_dead[1][c] == 0 ? 1 : 0;
        EXPECT_TRUE(g.Shot2[c].Visible);
        EXPECT_EQ(g.Shot2[c].Top, 960.0f + 360.0f * row);
        EXPECT_EQ(g.Shot2[c].Left, 201.0f + 455.0f * c + 112.5f);
        for (int f : p.falling) EXPECT_EQ(g.Shot2[f].Top, 2000) << f;
    }
}

TEST_F(EnemyFire, AnEnemyShotDownInATickLetsTheOneAboveFireInThatTick) {
    // The player's shot meets Teki3(2) at 1040; in the same tick column 2 rolls from Teki2(2),
    // after the other four bottom-row columns.
    at(1030);
    game.Shot1 = {game.Teki3[2].Left + 100, game.Teki3[2].Top + 250, 30, 105, true};
    game.Shot1_fly = 1;
    rng.push({idle, idle, idle, idle, act});
    at(1040);
    EXPECT_EQ(game.Teki_dead[2][2], 1);
    EXPECT_TRUE(game.Shot2[2].Visible);
    EXPECT_EQ(game.Shot2[2].Top, 1320);
    EXPECT_EQ(rng.draws, 5);
}

struct Spent {
    float top_before;  // of a falling shot
    bool passes;       // the move takes it strictly past 5995
};

TEST_F(EnemyFire, ASpentShotIsFiredAgainInTheSameTick) {
    const Spent cases[] = {{5880, true}, {5875, false}};
    for (const Spent& s : cases) {
        SCOPED_TRACE(s.top_before);
        Rig rig;
        rig.play();
        Game& g = rig.game;
        g.Shot2[1] = {700, s.top_before, 30, 100, true};
        g.Shot2_roll[1] = 0;
        g.Shot2_fly[1] = 1;
        // Column 1 rolls (second) only if its shot has passed the bound.
        rig.rng.push({idle, act, idle, idle, idle});
        rig.at(1040);
        if (s.passes) {
            EXPECT_EQ(rig.rng.draws, 5);
            EXPECT_EQ(g.Shot2[1].Top, 1680);  // at once under Teki3(1) again
            EXPECT_EQ(g.Shot2[1].Left, 656 + 112.5f);
            EXPECT_EQ(g.Shot2_fly[1], 0);
            EXPECT_EQ(g.Shot2_roll[1], 0);
        } else {
            EXPECT_EQ(rig.rng.draws, 4);
            EXPECT_EQ(g.Shot2[1].Top, 5995);  // on the bound: still falling
            EXPECT_EQ(g.Shot2_fly[1], 1);
            EXPECT_EQ(g.Shot2_roll[2], 0);  // the act went to the next rolling column
        }
    }
}

TEST_F(EnemyFire, ASpentShotThatRollsOtherwiseStopsBelowTheWindow) {
    game.Shot2[1] = {700, 5880, 30, 100, true};
    game.Shot2_roll[1] = 0;
    game.Shot2_fly[1] = 1;
    at(1040);
    EXPECT_EQ(game.Shot2[1].Top, 6000);
    EXPECT_EQ(game.Shot2_roll[1], 3);
    at(1100);
    EXPECT_EQ(game.Shot2[1].Top, 6000);
    EXPECT_TRUE(game.Shot2[1].Visible);
}

TEST_F(EnemyFire, AColumnWithoutAShooterLetsItsShotSlideOn) {
    for (int r = 0; r < 3; ++r) rig.kill(r, 0);
    game.Shot2[0] = {300, 6000, 30, 100, true};
    game.Shot2_roll[0] = 0;
    game.Shot2_fly[0] = 0;
    for (int k = 1; k <= 3; ++k) {
        at(1020 + 20 * k);
        EXPECT_EQ(game.Shot2[0].Top, 6000.0f + 120.0f * k);
        EXPECT_EQ(game.Shot2_fly[0], 0);
        EXPECT_EQ(game.Shot2_roll[0], 0);
        EXPECT_EQ(rng.draws, 4 * k);  // only the other four columns roll
    }
}

TEST_F(EnemyFire, AColumnWithoutAShooterStillHasItsFallingShotHitTheShip) {
    for (int r = 0; r < 3; ++r) rig.kill(r, 0);
    at(1030);
    rig.arm_hit(0);
    at(1040);
    EXPECT_TRUE(on(Tmr_dead));
}

TEST_F(EnemyFire, AShotFiredInATickIsTestedInThatTick) {
    // Teki3(2) low over the ship: its fresh shot (Left 3223.5, Top 4540) lies inside the ship
    // at once, and Shot2_hit, after Teki_fire in the tick, finds it there.
    at(1400);
    game.Teki1[0].Left = 2201;
    game.Teki1[0].Top = 3580;
    game.Teki_line();
    game.Shot2[0] = {300, 2000, 30, 100, true};  // a falling shot, so that the test is made
    game.Shot2_roll[0] = 0;
    game.Shot2_fly[0] = 1;
    rng.push({idle, act, idle, idle});
    game.Tmr_ziki_Timer();
    EXPECT_EQ(game.Shot2[2].Top, 4540);
    EXPECT_EQ(game.Shot2[2].Left, 3223.5f);
    EXPECT_TRUE(on(Tmr_dead));
}

TEST_F(EnemyFire, WhileNoShotFallsNothingIsTested) {
    // A waiting shot lying inside the ship does not strike while no shot is falling.
    at(1030);
    game.Shot2[3] = {3100, 4500, 30, 100, true};
    game.Shot2_roll[3] = 3;
    game.Shot2_fly[3] = 0;
    at(1200);
    EXPECT_FALSE(on(Tmr_dead));
    // As soon as another column's shot falls, it does.
    rng.push({act, idle, idle, idle, idle});
    at(1240);
    EXPECT_TRUE(on(Tmr_dead));
}

TEST_F(EnemyFire, TwoShotsInTheShipInOneTickCostOneLife) {
    at(1400);
    rig.arm_hit(1);
    rig.arm_hit(2);
    at(1420);
    EXPECT_TRUE(on(Tmr_dead));
    at(2419);
    EXPECT_EQ(game.Lives, 3);
    at(2420);
    EXPECT_EQ(game.Lives, 2);
    EXPECT_EQ(game.Label4.Caption, "2");
    at(5000);
    EXPECT_EQ(game.Lives, 2);
}

TEST_F(EnemyFire, EnemyShotsPassThroughTheBunkers) {
    // A falling shot straight above bunker 2 goes through its box and leaves it intact.
    game.Shot2[2] = {3100, 3840, 30, 100, true};
    game.Shot2_roll[2] = 0;
    game.Shot2_fly[2] = 1;
    for (int k = 1; k <= 4; ++k) at(1020 + 20 * k);
    EXPECT_EQ(game.Shot2[2].Top, 3840 + 480);
    EXPECT_TRUE(all_bunkers_intact(game));
}

// A shot hidden by a stage clear lies inside the centred ship; in the next stage another
// column's shot falls. Shown, it would strike the ship; hidden, it must not.
class HiddenShot : public testing::TestWithParam<bool> {};

TEST_P(HiddenShot, OnlyAShownShotStrikesTheShip) {
    const bool shown_again = GetParam();
    Rig rig;
    rig.play();
    Game& g = rig.game;
    rig.at(1500);
    g.Shot2[2] = {3100, 4500, 30, 100, true};  // waiting, inside the centred ship's box
    g.Shot2_roll[2] = 3;
    g.Shot2_fly[2] = 0;
    rig.key(103);
    rig.at(1501);
    ASSERT_FALSE(g.Shot2[2].Visible);
    EXPECT_EQ(g.Shot2[2].Top, 4500);  // hidden where it was
    if (shown_again) g.Shot2[2].Visible = true;

    rig.at(4400);  // stage 2 plays from 4021, its scroll over at 4301; the ship is centred
    ASSERT_TRUE(rig.on(Tmr_ziki));
    ASSERT_EQ(g.Ziki.Left, 3030);
    rig.rng.push({act, idle, idle, idle, idle});  // column 0 fires at 4401
    rig.at(4401);
    ASSERT_TRUE(g.Shot2[0].Visible);
    rig.at(4421);  // column 0's shot falls: Shot2_hit tests
    ASSERT_EQ(g.Shot2_fly[0], 1);
    EXPECT_EQ(rig.on(Tmr_dead), shown_again);
    rig.at(4600);
    EXPECT_EQ(rig.on(Tmr_teki), !shown_again);
    EXPECT_EQ(g.Lives, 3);
}

INSTANTIATE_TEST_SUITE_P(AfterAClear, HiddenShot, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "shown" : "hidden";
                         });

}  // namespace
}  // namespace quorvax::test
