// The saucer: its spawn roll, its crossing, a respawn, a hit, and crossings that go on while
// play stops.
#include <functional>

#include "support.h"

namespace quorvax::test {
namespace {

using enum TimerId;

TEST_F(GameTest, ACrossingIs71StepsFrom6705AndEndsHiddenAtMinus395) {
    rig.play();
    at(1820);
    rng.push({act});  // the spawn roll of Tmr_teki's tick at 1821
    at(1821);
    ASSERT_TRUE(game.Img_ufo.Visible);
    EXPECT_EQ(game.Img_ufo.Left, 6705);
    EXPECT_EQ(game.Img_ufo.Top, 360);
    EXPECT_EQ(game.Ufo_roll, 0);
    for (int k = 1; k <= 71; ++k) {
        at(1821 + k);
        EXPECT_TRUE(game.Img_ufo.Visible) << k;
        EXPECT_EQ(game.Img_ufo.Left, 6705.0f - 100.0f * k) << k;
    }
    EXPECT_EQ(game.Img_ufo.Left, -395);
    at(1821 + 72);
    EXPECT_FALSE(game.Img_ufo.Visible);
    EXPECT_EQ(game.Img_ufo.Left, -395);
    at(2600);
    EXPECT_FALSE(game.Img_ufo.Visible);
    EXPECT_EQ(game.Img_ufo.Left, -395);
}

TEST_F(GameTest, TheSpawnRollIsOneChanceIn200) {
    struct Case { double r; std::int16_t roll; bool spawns; };
    const Case cases[] = {{0.0, 0, true}, {0.0049, 0, true}, {0.0051, 1, false},
                          {0.5, 100, false}, {0.9999, 199, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        game.Img_ufo.Visible = false;
        game.Img_ufo.Left = 1000;
        rng.push({c.r});
        game.Ufo_spawn_roll();
        EXPECT_EQ(game.Ufo_roll, c.roll);
        EXPECT_EQ(game.Img_ufo.Visible, c.spawns);
        EXPECT_EQ(game.Img_ufo.Left, c.spawns ? 6705 : 1000);
        EXPECT_EQ(game.Img_ufo.Top, 360);
    }
}

TEST_F(GameTest, ASpawnDuringACrossingStartsItAgain) {
    rig.play();
    at(1821);
    EXPECT_NE(game.Ufo_roll, 0);
    EXPECT_FALSE(game.Img_ufo.Visible);  // roll 100: no saucer
    at(2619);
    game.Img_ufo.Visible = true;
    game.Img_ufo.Left = 3005;
    rng.push({act});
    at(2620);  // Ufo_mov's step to 2905 first, then the spawn
    EXPECT_EQ(game.Img_ufo.Left, 6705);
    at(2621);
    EXPECT_EQ(game.Img_ufo.Left, 6605);
}

TEST_F(GameTest, ASaucerHitScores1000AndStaysHiddenWhereItWasStruck) {
    rig.play();
    key(54, 5);  // ship at 3530, shot at 3680: clear of the bunkers
    at(1030);
    key(32);
    at(1530);
    game.Img_ufo.Visible = true;
    game.Img_ufo.Left = 6500;  // at 3600 by 1559 and 3500 by 1560
    at(1540);                  // the 26th tick: Top 540, on the saucer's bottom edge
    EXPECT_EQ(game.Shot1.Top, 540);
    EXPECT_TRUE(game.Img_ufo.Visible);
    at(1560);  // the 27th: Top 390
    EXPECT_FALSE(game.Img_ufo.Visible);
    EXPECT_EQ(game.Img_ufo.Left, 3500);
    EXPECT_EQ(game.Lbl_score.Caption, "1000");
    EXPECT_EQ(game.Shot1_fly, 0);
    EXPECT_EQ(game.Shot1.Top, -105);
    at(1700);
    EXPECT_FALSE(game.Img_ufo.Visible);
    EXPECT_EQ(game.Img_ufo.Left, 3500);
    // A later shot through that place scores nothing.
    game.Shot1 = {3600, 540, 30, 105, true};
    game.Shot1_fly = 1;
    at(1720);
    EXPECT_EQ(game.Shot1.Top, 390);
    EXPECT_EQ(game.Lbl_score.Caption, "1000");
}

// A crossing under way when play stops goes on to its end.
struct Stop {
    const char* what;
    std::function<void(Rig&)> to_the_moment;  // returns at the moment play stops
};

void PrintTo(const Stop& s, std::ostream* os) { *os << s.what; }

class CrossingGoesOn : public testing::TestWithParam<Stop> {};

TEST_P(CrossingGoesOn, TheSaucerCrossesToItsEnd) {
    Rig rig;
    GetParam().to_the_moment(rig);
    const std::int64_t t = rig.game.now();
    rig.game.Img_ufo.Visible = true;
    rig.game.Img_ufo.Left = 6705;
    rig.at(t + 71);
    EXPECT_TRUE(rig.game.Img_ufo.Visible);
    EXPECT_EQ(rig.game.Img_ufo.Left, -395);
    rig.at(t + 72);
    EXPECT_FALSE(rig.game.Img_ufo.Visible);
}

INSTANTIATE_TEST_SUITE_P(
    PlayStops, CrossingGoesOn,
    testing::Values(Stop{"clear", [](Rig& r) { r.play(); r.at(1500); r.key(103); }},
                    Stop{"lost_life", [](Rig& r) { r.play(); r.at(1400); r.arm_hit(); r.at(1420); }},
                    Stop{"title_return",
                         [](Rig& r) {
                             r.play();
                             r.game.Lives = 1;
                             r.at(1400);
                             r.arm_hit();
                             r.at(3419);  // Timer1 returns to the title at 3420
                         }}),
    [](const testing::TestParamInfo<Stop>& info) { return std::string(info.param.what); });

TEST_F(GameTest, TheCrossingGoesOnThroughTheClearTick) {
    rig.play();
    at(1500);
    game.Img_ufo.Visible = true;
    game.Img_ufo.Left = 6705;
    key(103);
    at(1501);  // Stage_clear acts, then the saucer steps
    EXPECT_EQ(game.Label.Caption, "STAGE 1 CLEAR");
    EXPECT_EQ(game.Img_ufo.Left, 6605);
    EXPECT_TRUE(game.Img_ufo.Visible);
}

}  // namespace
}  // namespace quorvax::test
