// The stage sequence: stage 1's banner and scroll, the clear path with its CLEAR and START
// banners, the "g" key, the pace from stage to stage, and the stage counter's end.
#include <string>

#include "support.h"

namespace quorvax::test {
namespace {

using enum TimerId;

// The moving ticks of a scroll from L0: the smallest m with L0 + 300 m > W.
int moving_ticks(float l0) {
    int m = 0;
    while (l0 + 300.0f * m <= W) ++m;
    return m;
}

TEST_F(GameTest, StageOneFromReturnToTheEndOfTheScroll) {
    rig.start_stage1();  // t = 0
    EXPECT_EQ(game.Label.Caption, "STAGE 1 START");
    EXPECT_EQ(game.Label.ForeColor, red);
    EXPECT_EQ(game.Label.Left, centred_left("STAGE 1 START"));
    EXPECT_EQ(game.Label.Left, 2220);
    EXPECT_TRUE(on(Timer4));
    EXPECT_FALSE(on(Timer5));
    EXPECT_TRUE(all_enemies_visible(game, false));

    at(999);
    EXPECT_FALSE(on(Timer3));
    at(1000);
    EXPECT_TRUE(on(Timer3));
    EXPECT_EQ(game.Clear_wait, 0);
    EXPECT_EQ(game.Label.Left, 2220);  // still, for the whole first second

    at(1019);
    EXPECT_TRUE(all_enemies_visible(game, false));
    EXPECT_FALSE(on(Tmr_teki));
    EXPECT_FALSE(on(Tmr_ziki));
    at(1020);  // the first scroll tick: play begins
    EXPECT_EQ(game.Label.Left, 2520);
    EXPECT_TRUE(all_enemies_visible(game, true));
    EXPECT_TRUE(on(Tmr_ziki));
    EXPECT_TRUE(on(Tmr_teki));
    EXPECT_EQ(game.Label2.Caption, "1");
    EXPECT_EQ(game.Label2.Left + game.Label2.Width, 1200);

    const int m = moving_ticks(2220);
    ASSERT_EQ(m, 14);
    for (int j = 2; j <= m; ++j) {
        at(1000 + 20 * j);
        EXPECT_EQ(game.Label.Left, 2220.0f + 300.0f * j) << "move " << j;
    }
    EXPECT_TRUE(on(Timer3));
    EXPECT_TRUE(on(Timer4));
    at(1000 + 20 * (m + 1));  // the stop tick
    EXPECT_FALSE(on(Timer3));
    EXPECT_FALSE(on(Timer4));
    EXPECT_FALSE(on(Timer5));
    EXPECT_EQ(game.Label.Left, 2220.0f + 300.0f * m);
    EXPECT_EQ(game.Label.Caption, "STAGE 1 START");

    at(1820);
    expect_formation(game, 201, 720);
    at(1821);
    expect_formation(game, 401, 720);
    at(2100);  // Timer4 was stopped before its second tick
    EXPECT_FALSE(on(Timer3));
    EXPECT_EQ(game.Label.Left, 2220.0f + 300.0f * m);
}

TEST_F(GameTest, AClearShowsClearThenStartThenScrollsIntoTheNextStage) {
    rig.play();
    at(1890);
    key(52, 2);  // ship at 2830
    key(32);     // a shot in flight at the clear
    at(1900);
    ASSERT_EQ(game.Shot1.Top, 4290);
    key(103);
    EXPECT_TRUE(on(Tmr_teki));  // acted on at the next Ufo_mov tick, not at once
    EXPECT_EQ(game.Stage_no, 1);

    const std::int64_t tc = 1901;
    at(tc);
    EXPECT_FALSE(on(Tmr_ziki));
    EXPECT_FALSE(on(Tmr_teki));
    EXPECT_EQ(game.Label.Caption, "STAGE 1 CLEAR");
    EXPECT_EQ(game.Label.ForeColor, yellow);
    EXPECT_EQ(game.Label.Left, centred_left("STAGE 1 CLEAR"));
    EXPECT_EQ(game.Stage_no, 2);
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 601);
    EXPECT_EQ(game.Clear_wait, 1);
    EXPECT_TRUE(on(Timer5));
    EXPECT_EQ(game.Label2.Caption, "1");
    // Stage_init: ship centred, formation back at its start, every enemy alive again; "g" hid
    // nothing, so the enemies stay shown through the banners.
    EXPECT_EQ(game.Ziki.Left, 3030);
    expect_formation(game, 201, 720);
    EXPECT_TRUE(all_enemies_visible(game, true));
    EXPECT_EQ(game.Teki_dir, 0);
    // The shot in flight stays shown where it was, out of play.
    EXPECT_EQ(game.Shot1_fly, 0);
    at(tc + 100);
    EXPECT_EQ(game.Shot1.Top, 4290);
    EXPECT_TRUE(game.Shot1.Visible);

    at(tc + 1499);
    EXPECT_EQ(game.Label.Caption, "STAGE 1 CLEAR");
    at(tc + 1500);
    EXPECT_EQ(game.Label.Caption, "STAGE 2 START");
    EXPECT_EQ(game.Label.ForeColor, red);
    EXPECT_EQ(game.Label.Left, centred_left("STAGE 1 CLEAR"));
    EXPECT_TRUE(on(Timer4));
    EXPECT_FALSE(on(Timer3));

    at(tc + 2499);
    EXPECT_FALSE(on(Timer3));
    at(tc + 2500);
    EXPECT_TRUE(on(Timer3));
    EXPECT_EQ(game.Clear_wait, 0);

    at(tc + 2519);
    EXPECT_EQ(game.Label2.Caption, "1");
    EXPECT_FALSE(on(Tmr_teki));
    at(tc + 2520);
    EXPECT_EQ(game.Label2.Caption, "2");
    EXPECT_TRUE(on(Tmr_teki));
    EXPECT_TRUE(on(Tmr_ziki));
    EXPECT_EQ(game.Label.Left, 2220 + 300);

    const int m = moving_ticks(2220);
    at(tc + 2500 + 20 * m);
    EXPECT_TRUE(on(Timer5));
    EXPECT_TRUE(on(Timer4));
    at(tc + 2500 + 20 * (m + 1));
    EXPECT_FALSE(on(Timer5));
    EXPECT_FALSE(on(Timer4));
    EXPECT_FALSE(on(Timer3));

    // Stage 2's first step one interval after play resumed.
    at(tc + 2520 + 600);
    expect_formation(game, 201, 720);
    at(tc + 2520 + 601);
    expect_formation(game, 401, 720);
    EXPECT_EQ(game.Label.Caption, "STAGE 2 START");
}

TEST_F(GameTest, EveryScrollTickShowsAllFifteenWhateverTheirFlags) {
    rig.play();
    at(1030);
    rig.kill(0, 2);
    at(1040);  // Stage_go again
    EXPECT_TRUE(game.Teki1[2].Visible);
    EXPECT_EQ(game.Teki_dead[0][2], 1);
}

// A stage that ends while the formation marches left: the next formation marches right.
struct EndWhileLeft {
    const char* what;
    bool clear;
};

void PrintTo(const EndWhileLeft& e, std::ostream* os) { *os << e.what; }

class FormationStartsRight : public testing::TestWithParam<EndWhileLeft> {};

TEST_P(FormationStartsRight, AfterAClearOrALostLife) {
    Rig rig;
    rig.play();
    rig.at(16660);  // stage 1's 20th tick: the first descent, then marching left
    ASSERT_EQ(rig.game.Teki_dir, 1);
    rig.at(16700);
    if (GetParam().clear) {
        rig.key(103);  // cleared at 16701, play again at 19221 at 601 ms
        rig.at(19221 + 601);
    } else {
        rig.arm_hit();  // hit at 16720, play again at 19240 at 801 ms
        rig.at(19240 + 801);
    }
    expect_formation(rig.game, 401, 720);
    EXPECT_EQ(rig.game.Teki_dir, 0);
}

INSTANTIATE_TEST_SUITE_P(StageEnds, FormationStartsRight,
                         testing::Values(EndWhileLeft{"clear", true}, EndWhileLeft{"lost_life", false}),
                         [](const testing::TestParamInfo<EndWhileLeft>& info) {
                             return std::string(info.param.what);
                         });

TEST_F(GameTest, TheStartCaptionKeepsTheClearCaptionsLeftEdge) {
    // "STAGE 9 CLEAR" is one code point narrower than "STAGE 10 START".
    rig.play();
    at(1500);
    game.Stage_no = 9;
    key(103);
    at(1501);
    const float clear_left = game.Label.Left;
    EXPECT_EQ(clear_left, centred_left("STAGE 9 CLEAR"));
    at(3001);
    EXPECT_EQ(game.Label.Caption, "STAGE 10 START");
    EXPECT_EQ(game.Label.Width, twips_wide("STAGE 10 START"));
    EXPECT_EQ(game.Label.Left, clear_left);
    at(4021);
    EXPECT_EQ(game.Label2.Caption, "10");
    EXPECT_EQ(game.Label2.Left, 1200 - 300);
}

TEST_F(GameTest, GWhileAStartBannerScrollsStartsTheNextStageAtOnce) {
    rig.play();
    at(1100);
    key(103);
    at(1101);
    EXPECT_EQ(game.Label.Caption, "STAGE 1 CLEAR");
    EXPECT_EQ(game.Label.Left, 2220);
    EXPECT_TRUE(on(Timer5));
    EXPECT_TRUE(on(Timer3));
    EXPECT_FALSE(on(Tmr_teki));

    at(1119);
    EXPECT_EQ(game.Label2.Caption, "1");
    at(1120);  // Timer3 goes on: it moves the CLEAR caption and restarts play
    EXPECT_EQ(game.Label.Left, 2520);
    EXPECT_EQ(game.Label2.Caption, "2");
    EXPECT_TRUE(on(Tmr_teki));
    EXPECT_TRUE(on(Tmr_ziki));
    EXPECT_EQ(game.Stage_no, 2);

    // 14 moves from 2220, the stop tick at 1400: Timer5 goes off before its first tick.
    at(1399);
    EXPECT_TRUE(on(Timer5));
    at(1400);
    EXPECT_FALSE(on(Timer5));
    EXPECT_FALSE(on(Timer4));
    EXPECT_FALSE(on(Timer3));

    at(1720);
    expect_formation(game, 201, 720);
    at(1721);  // stage 2's pace from the restart at 1120
    expect_formation(game, 401, 720);

    at(4000);
    EXPECT_EQ(game.Label.Caption, "STAGE 1 CLEAR");  // no START caption for this stage
    EXPECT_EQ(game.Label.ForeColor, yellow);
    EXPECT_EQ(game.Clear_wait, 1);
    EXPECT_TRUE(on(Tmr_teki));
}

TEST_F(GameTest, ThePaceFromStageToStage) {
    rig.play();
    at(3417);  // stage 1's third formation tick
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 795);
    at(3500);
    key(103);
    at(3501);
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 601);  // whatever stage 1 had reached

    at(6021);  // stage 2 plays
    ASSERT_TRUE(on(Tmr_teki));
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 601);
    at(6500);
    key(103);
    at(6501);
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 401);

    // Stage 3 from 9021: fifty ticks bring 401 down to 301.
    const std::int64_t tick50 = 9021 + 50 * 401 - 50 * 49;
    at(tick50 - 1);
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 303);
    at(tick50);
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 301);
    key(103);
    at(tick50 + 1);
    EXPECT_EQ(game.Stage_no, 4);
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 101);

    // Stage 4 from tick50 + 2521: two ticks, 101 then 99 ms apart.
    const std::int64_t go4 = tick50 + 1 + 2520;
    at(go4 + 101 + 99);
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 97);
    expect_formation(game, 601, 720);
    key(103);
    at(go4 + 101 + 99 + 1);
    EXPECT_EQ(game.Stage_no, 5);
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 97);  // unchanged from stage 4 on

    // A life lost in stage 5 restarts it at 201 ms.
    const std::int64_t go5 = go4 + 201 + 2520;
    at(go5 + 300);  // the scroll is over
    ASSERT_TRUE(on(Tmr_ziki));
    rig.arm_hit();
    at(go5 + 320);
    ASSERT_TRUE(on(Tmr_dead));
    at(go5 + 1320);
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 201);
    EXPECT_EQ(game.Stage_no, 5);
}

struct ClearPace {
    std::int16_t stage;
    std::int32_t at_clear, next;
};

TEST(ClearPaceTable, TheNextStagesIntervalFollowsTheStageJustCleared) {
    // Stage 3 cleared below 200 ms: the subtraction's result while positive, else 1 ms.
    const ClearPace cases[] = {{1, 795, 601}, {1, 9, 601},   {2, 9, 401},   {2, 599, 401},
                               {3, 401, 201}, {3, 301, 101}, {3, 211, 11},  {3, 201, 1},
                               {3, 199, 1},   {3, 9, 1},     {4, 51, 51},   {4, 1, 1},
                               {7, 9, 9},     {32767, 9, 9}};
    for (const ClearPace& c : cases) {
        SCOPED_TRACE(testing::Message() << "stage " << c.stage << " at " << c.at_clear);
        Rig rig;
        rig.play();
        rig.at(1500);
        rig.game.Stage_no = c.stage;
        rig.game.timer(Tmr_teki).Interval = c.at_clear;
        rig.key(103);
        rig.at(1501);
        EXPECT_EQ(rig.game.timer(Tmr_teki).Interval, c.next);
        EXPECT_GT(rig.game.timer(Tmr_teki).Interval, 0);
    }
}

TEST_F(GameTest, StageFourAtOneMillisecondStepsEveryMillisecond) {
    rig.play();
    at(1500);
    game.Stage_no = 3;
    game.timer(Tmr_teki).Interval = 151;
    key(103);
    at(1501);
    ASSERT_EQ(game.timer(Tmr_teki).Interval, 1);
    at(4021);  // play resumes
    ASSERT_TRUE(on(Tmr_teki));
    at(4030);
    expect_formation(game, 201 + 200 * 9, 720);
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 1);
}

TEST(StageCounter, StopsAt32767AndReplaysThatStage) {
    struct Case { std::int16_t before, after; const char* clear; const char* start; };
    const Case cases[] = {{32766, 32767, "STAGE 32766 CLEAR", "STAGE 32767 START"},
                          {32767, 32767, "STAGE 32767 CLEAR", "STAGE 32767 START"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        Rig rig;
        rig.play();
        rig.at(1500);
        rig.game.Stage_no = c.before;
        rig.key(103);
        rig.at(1501);
        EXPECT_EQ(rig.game.Stage_no, c.after);
        EXPECT_EQ(rig.game.Label.Caption, c.clear);
        rig.at(3001);
        EXPECT_EQ(rig.game.Label.Caption, c.start);
        rig.at(4021);
        EXPECT_EQ(rig.game.Label2.Caption, "32767");
        EXPECT_TRUE(rig.on(Tmr_teki));
        expect_formation(rig.game, 201, 720);
    }
}

TEST_F(GameTest, StageInitResetsTheStageAndNothingElse) {
    rig.play();
    at(2000);
    // Disturb everything that Stage_init must reset, and much that it must leave alone.
    game.Ziki.Left = 530;
    game.Teki1[0].Left = 3001;
    game.Teki1[0].Top = 1200;
    game.Teki_line();
    game.Teki_dead[1][2] = 1;
    game.Teki2[2].Visible = false;
    game.Shot2_roll = {0, 3, 0, 6, 2};
    game.Shot2_fly = {1, 0, 1, 0, 0};
    game.Shot2[0] = {500, 3000, 30, 100, true};
    game.Bakuha_hit = {1, 0, 1, 0, 0};
    game.Image15[0].Visible = false;
    game.Image15[2].Picture = PictureId::blast1;
    game.Clear_wait = 1;
    game.Teki_dir = 1;
    game.Shot1_fly = 1;
    game.Lives = 2;
    game.Stage_no = 6;
    game.Img_ufo = {2000, 360, 315, 180, true, PictureId::ufo};

    Form1 want = rig.state();
    want.Ziki.Left = 3030;
    want.Teki1[0].Left = 201;
    want.Teki1[0].Top = 720;
    for (int c = 0; c < 5; ++c) {
        want.Teki1[c].Left = want.Teki2[c].Left = want.Teki3[c].Left = 201.0f + 455.0f * c;
        want.Teki1[c].Top = 720;
        want.Teki2[c].Top = 1080;
        want.Teki3[c].Top = 1440;
        want.Image15[c].Picture = PictureId::bunker;
        want.Image15[c].Visible = true;
    }
    for (auto& row : want.Teki_dead) row.fill(0);
    want.Shot2_roll.fill(1);
    want.Shot2_fly.fill(0);
    want.Bakuha_hit.fill(0);
    want.Clear_wait = 0;
    game.Stage_init();
    EXPECT_TRUE(rig.state() == want);
    EXPECT_FALSE(game.Teki2[2].Visible);  // visibility is not Stage_init's
}

TEST_F(GameTest, AClearAndAHitInTheSameTickTakeALifeAndGoOnToTheNextStage) {
    rig.play();
    at(1400);
    // Only Teki3(2) lives; the player's shot meets it at 1420, when an enemy shot meets the ship.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c)
            if (r != 2 || c != 2) rig.kill(r, c);
    game.Shot1 = {game.Teki3[2].Left + 100, game.Teki3[2].Top + 250, 30, 105, true};
    game.Shot1_fly = 1;
    rig.arm_hit();
    at(1420);
    EXPECT_EQ(game.Teki_dead[2][2], 1);
    EXPECT_EQ(game.Lbl_score.Caption, "10");
    EXPECT_TRUE(on(Tmr_dead));
    at(1421);  // the clear
    EXPECT_EQ(game.Label.Caption, "STAGE 1 CLEAR");
    EXPECT_EQ(game.Stage_no, 2);
    EXPECT_EQ(game.Clear_wait, 1);

    at(2420);  // Tmr_dead: one life less, the CLEAR caption centred again, Clear_wait 0
    EXPECT_EQ(game.Lives, 2);
    EXPECT_EQ(game.Label.Caption, "STAGE 1 CLEAR");
    EXPECT_EQ(game.Label.Left, 2220);
    EXPECT_EQ(game.Clear_wait, 0);
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 601);

    at(2921);  // Timer5, 1500 ms after the clear: START and the scroll at once
    EXPECT_EQ(game.Label.Caption, "STAGE 2 START");
    EXPECT_TRUE(on(Timer3));
    EXPECT_FALSE(on(Timer4));
    at(2941);
    EXPECT_TRUE(on(Tmr_teki));
    EXPECT_EQ(game.Label2.Caption, "2");
    EXPECT_TRUE(all_enemies_visible(game, true));
}

}  // namespace
}  // namespace quorvax::test
