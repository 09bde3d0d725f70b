// The enemy formation: its march, turns and descents, the shortening of Tmr_teki's interval,
// and the invasion test.
#include <vector>

#include "support.h"

namespace quorvax::test {
namespace {

using enum TimerId;

// The k-th formation tick of stage 1: its first one 801 ms after play starts at 1020, each
// later one 2 ms sooner than the one before.
std::int64_t stage1_tick(int k) { return 1020 + 801LL * k - static_cast<std::int64_t>(k) * (k - 1); }

struct Anchor {
    float left, top;
    int dir;
};

// Where the anchor stands after k steps: 19 steps of 200 right, a descent, 19 left, a descent.
Anchor after_steps(int k) {
    const int descents = k / 20;
    const int phase = k % 20;
    const float top = 720.0f + 240.0f * descents;
    const int dir = descents % 2;
    if (phase == 0) return {dir == 1 ? 4001.0f : 201.0f, top, dir};
    return {dir == 0 ? 201.0f + 200.0f * phase : 4001.0f - 200.0f * phase, top, dir};
}

class March : public testing::TestWithParam<std::vector<int>> {};

TEST_P(March, NineteenStepsEachWayWithADescentAtEveryTwentieth) {
    Rig rig;
    rig.play();
    for (int c : GetParam())
        for (int row = 0; row < 3; ++row) rig.kill(row, c);

    // A few fixed points, then every step up to the 41st against the closed form.
    EXPECT_EQ(after_steps(19).left, 4001);
    EXPECT_EQ(after_steps(20).top, 960);
    EXPECT_EQ(after_steps(39).left, 201);
    EXPECT_EQ(after_steps(40).top, 1200);

    for (int k = 1; k <= 41; ++k) {
        SCOPED_TRACE(testing::Message() << "step " << k);
        const Anchor before = after_steps(k - 1);
        rig.at(stage1_tick(k) - 1);
        EXPECT_EQ(rig.game.Teki1[0].Left, before.left);
        EXPECT_EQ(rig.game.Teki1[0].Top, before.top);
        rig.at(stage1_tick(k));
        const Anchor now = after_steps(k);
        expect_formation(rig.game, now.left, now.top);
        EXPECT_EQ(rig.game.Teki_dir, now.dir);
        EXPECT_EQ(rig.game.timer(Tmr_teki).Interval, 801 - 2 * k);
    }
    EXPECT_TRUE(rig.on(Tmr_teki));
    EXPECT_FALSE(rig.on(Tmr_dead));
}

INSTANTIATE_TEST_SUITE_P(DestroyedColumns, March,
                         testing::Values(std::vector<int>{}, std::vector<int>{0, 4},
                                         std::vector<int>{0, 1, 3, 4}, std::vector<int>{4}),
                         [](const testing::TestParamInfo<std::vector<int>>& info) {
                             std::string n = "none";
                             if (!info.param.empty()) n = "columns";
                             for (int c : info.param) n += "_" + std::to_string(c);
                             return n;
                         });

TEST_F(GameTest, TheTurnTestsAreStrictAndLookAtTheAnchorOnly) {
    // Right limit 6390 - 5 x 255 - 1200 = 3915; left limit 300.
    struct Case { int dir; float left, to_left, to_top; int to_dir; };
    const Case cases[] = {{0, 3914, 4114, 720, 0}, {0, 3915, 3915, 960, 1},
                          {1, 300.5f, 100.5f, 720, 1}, {1, 300, 300, 960, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dir " << c.dir << " at " << c.left);
        game.Teki1[0].Left = c.left;
        game.Teki1[0].Top = 720;
        game.Teki_dir = static_cast<std::int16_t>(c.dir);
        game.Teki_mov();
        expect_formation(game, c.to_left, c.to_top);
        EXPECT_EQ(game.Teki_dir, c.to_dir);
    }
}

TEST_F(GameTest, TheIntervalFallsTwoPerTickToNineAtTick396AndStaysThere) {
    // Tmr_teki running on the title screen: no step, but the interval shortens and every
    // tick makes its saucer roll.
    game.enable(Tmr_teki);
    auto tick_time = [](int k) { return 801LL * k - static_cast<std::int64_t>(k) * (k - 1); };
    ASSERT_EQ(tick_time(396), 160776);
    at(tick_time(395));
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 11);
    EXPECT_EQ(rng.draws, 395);
    at(tick_time(396) - 1);
    EXPECT_EQ(rng.draws, 395);
    at(tick_time(396));
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 9);
    EXPECT_EQ(rng.draws, 396);
    // From here every 9 ms, and the interval stays 9.
    at(160784);
    EXPECT_EQ(rng.draws, 396);
    at(160785);
    EXPECT_EQ(rng.draws, 397);
    at(160794);
    EXPECT_EQ(rng.draws, 398);
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 9);
    expect_formation(game, 201, 720);
}

TEST_F(GameTest, AnIntervalOfTenOrLessIsLeftAlone) {
    struct Case { std::int32_t before, after; };
    const Case cases[] = {{801, 799}, {13, 11}, {12, 10}, {11, 9}, {10, 10}, {9, 9}, {2, 2}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        game.timer(Tmr_teki).Interval = c.before;
        game.Tmr_teki_Timer();
        EXPECT_EQ(game.timer(Tmr_teki).Interval, c.after);
    }
}

// Outside play the tick still shortens the interval, makes the invasion test and rolls for
// the saucer, and the saucer roll still comes after an invasion has cost the ship.
TEST(FormationOutsidePlay, NoStepButShorteningInvasionAndRollStillRun) {
    for (const int mode : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "Game_mode " << mode);
        Rig rig;
        Game& g = rig.game;
        if (mode == 2) rig.key(13);
        ASSERT_EQ(g.Game_mode, mode);
        g.Teki1[0].Top = 720 + 240 * 12;  // bottom row's bottom at 4560, below the ship's top
        g.Teki_line();
        g.enable(Tmr_teki);
        rig.rng.push({act});
        rig.at(801);
        expect_formation(g, 201, 3600);  // not moved
        EXPECT_EQ(g.timer(Tmr_teki).Interval, 799);
        EXPECT_FALSE(rig.on(Tmr_teki));  // Ziki_hit: Ziki_lost
        EXPECT_TRUE(rig.on(Tmr_dead));
        EXPECT_TRUE(g.Img_ufo.Visible);
        EXPECT_EQ(g.Img_ufo.Left, 6705);
        EXPECT_EQ(rig.rng.draws, 1);
    }
}

// --- The invasion test: the lowest row with a living enemy, its bottom strictly past 4440 ---

struct Invasion {
    const char* what;
    std::vector<std::pair<int, int>> dead;  // (row 0..2 for Teki1..Teki3, column)
    int descent;                            // the tick makes this descent
    bool hit;
};

std::vector<std::pair<int, int>> rows(std::initializer_list<int> rs) {
    std::vector<std::pair<int, int>> v;
    for (int r : rs)
        for (int c = 0; c < 5; ++c) v.emplace_back(r, c);
    return v;
}

class InvasionTest : public testing::TestWithParam<Invasion> {};

TEST_P(InvasionTest, TheDescentThatBringsTheTestRowPastTheShipCostsIt) {
    const Invasion& p = GetParam();
    Rig rig;
    rig.play();
    Game& g = rig.game;
    for (auto [r, c] : p.dead) rig.kill(r, c);
    // The next Tmr_teki tick (1821) finds the anchor at the right turn: a descent.
    rig.at(1820);
    g.Teki1[0].Left = 4001;
    g.Teki1[0].Top = 720.0f + 240.0f * (p.descent - 1);
    g.Teki_dir = 0;
    g.Teki_line();
    rig.at(1821);
    ASSERT_EQ(g.Teki1[0].Top, 720.0f + 240.0f * p.descent);
    EXPECT_EQ(rig.on(Tmr_dead), p.hit);
    EXPECT_EQ(rig.on(Tmr_teki), !p.hit);
    EXPECT_EQ(rig.on(Tmr_ziki), !p.hit);
}

const Invasion invasions[] = {
    {"bottom row, 11 descents: bottom 4320", {}, 11, false},
    {"bottom row, 12 descents: bottom 4560", {}, 12, true},
    {"Teki3(0) destroyed still tests the bottom row", {{2, 0}}, 12, true},
    {"bottom row with only column 4 alive", {{2, 0}, {2, 1}, {2, 2}, {2, 3}}, 12, true},
    {"middle row, 12 descents: bottom 4200", rows({2}), 12, false},
    {"middle row, 13 descents: bottom exactly 4440", rows({2}), 13, false},
    {"middle row, 14 descents: bottom 4680", rows({2}), 14, true},
    {"top row, 14 descents: bottom 4320", rows({1, 2}), 14, false},
    {"top row, 15 descents: bottom 4560", rows({1, 2}), 15, true},
    {"top row with only Teki1(4) alive", [] {
         auto v = rows({1, 2});
         for (int c = 0; c < 4; ++c) v.emplace_back(0, c);
         return v;
     }(), 15, true},
};

void PrintTo(const Invasion& p, std::ostream* os) { *os << p.what; }

INSTANTIATE_TEST_SUITE_P(Rows, InvasionTest, testing::ValuesIn(invasions),
                         [](const testing::TestParamInfo<Invasion>& info) {
                             return case_name(info.param.what);
                         });

TEST_F(GameTest, WithEveryEnemyDestroyedThereIsNoInvasionTest) {
    rig.play();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) rig.kill(r, c);
    game.Teki1[0].Top = 720 + 240 * 20;
    game.Teki_line();
    game.invasion_test();
    EXPECT_FALSE(on(Tmr_dead));
    EXPECT_TRUE(on(Tmr_teki));
}

}  // namespace
}  // namespace quorvax::test
