// Lives: the frozen second after a hit, the restart of the stage, the end of the game and the
// return to the title screen.
#include "support.h"

namespace quorvax::test {
namespace {

using enum TimerId;

void press_every_key(Rig& rig) {
    for (std::uint16_t code : {52, 54, 32, 103, 13, 71}) rig.key(code);
    rig.game.menu_start();
}

TEST_F(GameTest, ALostLifeFreezesASecondThenRestartsTheStage) {
    rig.play();
    key(54, 20);  // ship at 5030
    rig.kill(0, 0);
    rig.kill(2, 4);
    at(1830);
    key(32);  // a shot in flight at the hit
    rig.arm_hit();
    const std::int64_t h = 1840;
    at(h - 1);
    EXPECT_TRUE(on(Tmr_teki));
    at(h);
    EXPECT_FALSE(on(Tmr_ziki));
    EXPECT_FALSE(on(Tmr_teki));
    EXPECT_TRUE(on(Tmr_dead));
    EXPECT_EQ(game.Lives, 3);

    // The frozen second: nothing changes, whatever is typed.
    const Form1 frozen = rig.state();
    at(h + 500);
    press_every_key(rig);
    at(h + 999);
    EXPECT_TRUE(rig.state() == frozen);

    at(h + 1000);
    EXPECT_EQ(game.Lives, 2);
    EXPECT_EQ(game.Label4.Caption, "2");
    EXPECT_TRUE(game.Image1[0].Visible);
    EXPECT_FALSE(game.Image1[1].Visible);
    EXPECT_TRUE(all_enemies_visible(game, false));
    for (const ShapeCtl& s : game.Shot2) {
        EXPECT_FALSE(s.Visible);
        EXPECT_EQ(s.Top, 0);
    }
    EXPECT_EQ(game.Shot1_fly, 0);
    EXPECT_EQ(game.Shot1.Top, -105);
    EXPECT_TRUE(game.Shot1.Visible);
    EXPECT_EQ(game.Ziki.Left, 3030);
    expect_formation(game, 201, 720);
    for (const auto& row : game.Teki_dead)
        for (std::int16_t d : row) EXPECT_EQ(d, 0);
    EXPECT_EQ(game.Teki_dir, 0);
    EXPECT_EQ(game.Label.Caption, "STAGE 1 START");
    EXPECT_EQ(game.Label.ForeColor, red);
    EXPECT_EQ(game.Label.Left, 2220);
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 801);
    EXPECT_TRUE(on(Timer5));
    EXPECT_FALSE(on(Tmr_dead));
    EXPECT_EQ(game.Stage_no, 1);
    EXPECT_EQ(game.Clear_wait, 0);

    // The START caption waits 1500 ms, then scrolls at once: no Timer4 pause.
    at(h + 2499);
    EXPECT_FALSE(on(Timer3));
    EXPECT_EQ(game.Label.Left, 2220);
    at(h + 2500);
    EXPECT_TRUE(on(Timer3));
    EXPECT_FALSE(on(Timer4));
    EXPECT_EQ(game.Label.Caption, "STAGE 1 START");
    at(h + 2519);
    EXPECT_TRUE(all_enemies_visible(game, false));
    EXPECT_FALSE(on(Tmr_teki));
    at(h + 2520);
    EXPECT_TRUE(all_enemies_visible(game, true));
    EXPECT_TRUE(on(Tmr_teki));
    EXPECT_TRUE(on(Tmr_ziki));
    EXPECT_EQ(game.Label.Left, 2520);
    at(h + 2520 + 800);
    expect_formation(game, 201, 720);
    at(h + 2520 + 801);
    expect_formation(game, 401, 720);

    // A second loss leaves one ship and no icon.
    at(h + 3400);
    rig.arm_hit();
    at(h + 3420);
    ASSERT_TRUE(on(Tmr_dead));
    at(h + 4420);
    EXPECT_EQ(game.Lives, 1);
    EXPECT_EQ(game.Label4.Caption, "1");
    EXPECT_FALSE(game.Image1[0].Visible);
    EXPECT_FALSE(game.Image1[1].Visible);
}

TEST_F(GameTest, AHitWhileTheBannerScrollsIsFollowedByTheScrollRestartingPlay) {
    // Ziki_lost does not stop Timer3: its next tick calls Stage_go, which enables the play
    // timers again; the life is still taken by Tmr_dead a second after the hit.
    rig.play();
    at(1030);
    rig.arm_hit();
    at(1040);
    EXPECT_FALSE(on(Tmr_teki));
    EXPECT_TRUE(on(Tmr_dead));
    EXPECT_TRUE(on(Timer3));
    at(1060);
    EXPECT_TRUE(on(Tmr_teki));
    EXPECT_TRUE(on(Tmr_ziki));
    EXPECT_TRUE(on(Tmr_dead));
    at(2039);
    EXPECT_EQ(game.Lives, 3);
    at(2040);
    EXPECT_EQ(game.Lives, 2);
    EXPECT_TRUE(on(Timer5));
}

TEST(RestartPace, ByTheStageInWhichTheLifeWasLost) {
    struct Case { std::int16_t stage; std::int32_t interval; };
    const Case cases[] = {{1, 801}, {2, 601}, {3, 401}, {4, 201}, {5, 201}, {32767, 201}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        Rig rig;
        rig.play();
        rig.game.Stage_no = c.stage;
        rig.game.timer(Tmr_teki).Interval = 77;
        rig.at(1400);
        rig.arm_hit();  // hit at 1420
        rig.at(2420);
        EXPECT_EQ(rig.game.timer(Tmr_teki).Interval, c.interval);
        EXPECT_EQ(rig.game.Stage_no, c.stage);
        rig.at(3920);
        EXPECT_EQ(rig.game.Label.Caption, stage_caption(c.stage, "START"));
        rig.at(3940 + c.interval - 1);
        expect_formation(rig.game, 201, 720);
        rig.at(3940 + c.interval);
        expect_formation(rig.game, 401, 720);
    }
}

TEST_F(GameTest, TheFormationReachingTheShipCostsALifeAndTheSaucerRollStillComes) {
    rig.play();
    at(1820);
    game.Teki1[0].Left = 4001;
    game.Teki1[0].Top = 720 + 240 * 11;
    game.Teki_dir = 0;
    game.Teki_line();
    rng.push({act});
    at(1821);  // the 12th descent: the bottom row's bottom at 4560
    EXPECT_TRUE(on(Tmr_dead));
    EXPECT_FALSE(on(Tmr_teki));
    EXPECT_TRUE(game.Img_ufo.Visible);
    EXPECT_EQ(game.Img_ufo.Left, 6705);
    at(2821);
    EXPECT_EQ(game.Lives, 2);
    expect_formation(game, 201, 720);
    at(4341);
    EXPECT_TRUE(all_enemies_visible(game, true));
    EXPECT_TRUE(on(Tmr_teki));
}

TEST_F(GameTest, AClearInTheTickOfTheLastHitStillEndsOnTheTitleScreen) {
    rig.play();
    game.Lives = 1;
    at(1400);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c)
            if (r != 2 || c != 2) rig.kill(r, c);
    game.Shot1 = {game.Teki3[2].Left + 100, game.Teki3[2].Top + 250, 30, 105, true};
    game.Shot1_fly = 1;
    rig.arm_hit();
    at(1420);  // the last enemy falls and the ship is hit on its last life
    EXPECT_EQ(game.Label.Caption, "GAME OVER");
    EXPECT_TRUE(on(Timer1));
    at(1421);
    EXPECT_EQ(game.Label.Caption, "STAGE 1 CLEAR");
    at(2921);
    EXPECT_EQ(game.Label.Caption, "STAGE 2 START");
    EXPECT_TRUE(on(Timer4));
    at(3420);  // Timer1: the title screen, and the banner sequence stopped
    EXPECT_EQ(game.Game_mode, 0);
    EXPECT_TRUE(game.Title.Visible);
    for (TimerId id : {Timer3, Timer4, Timer5, Tmr_ziki, Tmr_teki, Timer1, Tmr_dead})
        EXPECT_FALSE(on(id)) << timer_name(id);
    const Form1 title = rig.state();
    at(8000);
    EXPECT_TRUE(rig.state() == title);
}

// Three hits, then GAME OVER and the title screen; h1, h2, h3 are the hits.
class GameOver : public GameTest {
protected:
    static constexpr std::int64_t h1 = 1840, h2 = 4720, h3 = 7600;
    void play_to_the_last_hit() {
        rig.play();
        at(1030);
        game.Shot1 = {game.Teki1[1].Left + 100, game.Teki1[1].Top + 250, 30, 105, true};
        game.Shot1_fly = 1;  // meets Teki1(1) at 1040: 30 points
        at(1830);
        rig.arm_hit();
        at(h1);
        ASSERT_TRUE(on(Tmr_dead));
        at(4700);  // play resumed at 4360 and the scroll ended at 4640
        rig.arm_hit();
        at(h2);
        ASSERT_TRUE(on(Tmr_dead));
        at(7590);
        key(54, 3);  // the ship off centre when the game ends
        rig.arm_hit();
    }
};

TEST_F(GameOver, GameOverShowsTwoSecondsThenTheTitleReturns) {
    play_to_the_last_hit();
    at(h3 - 1);
    EXPECT_TRUE(on(Tmr_teki));
    EXPECT_EQ(game.Lives, 1);
    at(h3);
    EXPECT_EQ(game.Label.Caption, "GAME OVER");
    EXPECT_EQ(game.Label.ForeColor, yellow);
    EXPECT_EQ(game.Label.Left, centred_left("GAME OVER"));
    EXPECT_TRUE(on(Timer1));
    EXPECT_FALSE(on(Tmr_dead));
    EXPECT_FALSE(on(Tmr_ziki));
    EXPECT_FALSE(on(Tmr_teki));
    EXPECT_EQ(game.Lives, 1);
    EXPECT_EQ(game.Label4.Caption, "1");
    EXPECT_FALSE(game.Image1[0].Visible);
    EXPECT_FALSE(game.Image1[1].Visible);
    EXPECT_EQ(game.Lbl_score.Caption, "30");

    const Form1 frozen = rig.state();
    at(h3 + 1000);
    press_every_key(rig);
    at(h3 + 1999);
    EXPECT_TRUE(rig.state() == frozen);
    const int reseeds = rng.reseeds;

    at(h3 + 2000);
    EXPECT_TRUE(game.Title.Visible);
    EXPECT_TRUE(game.Advance.Visible);
    EXPECT_TRUE(game.Gstart.Enabled);
    EXPECT_EQ(game.Game_mode, 0);
    EXPECT_EQ(game.Stage_no, 1);
    EXPECT_EQ(game.Ziki.Left, 3030);
    EXPECT_EQ(game.Shot1_fly, 0);
    EXPECT_FALSE(game.Shot1.Visible);
    EXPECT_EQ(game.Teki_dir, 0);
    EXPECT_EQ(game.Label2.Caption, "1");
    EXPECT_EQ(game.Label2.Left + game.Label2.Width, 1200);
    EXPECT_EQ(game.Lbl_score.Caption, "0");
    EXPECT_EQ(game.Lbl_score.Left + game.Lbl_score.Width, 6165);
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 801);
    EXPECT_EQ(game.Lives, 3);
    EXPECT_TRUE(game.Image1[0].Visible);
    EXPECT_TRUE(game.Image1[1].Visible);
    EXPECT_EQ(game.Label4.Caption, "3");
    EXPECT_EQ(rng.reseeds, reseeds + 1);
    EXPECT_TRUE(all_enemies_visible(game, false));
    for (const ShapeCtl& s : game.Shot2) {
        EXPECT_FALSE(s.Visible);
        EXPECT_EQ(s.Top, 0);
    }
    expect_formation(game, 201, 720);
    EXPECT_TRUE(all_bunkers_intact(game));
    for (TimerId id : {Tmr_ziki, Tmr_teki, Timer3, Timer4, Timer5, Timer1, Tmr_dead})
        EXPECT_FALSE(on(id)) << timer_name(id);
    EXPECT_TRUE(on(Ufo_mov));
    EXPECT_EQ(game.Label.Left, W);
    EXPECT_EQ(game.Label.Caption, "GAME OVER");

    // The title screen, as after load: Return leads to the score table.
    at(h3 + 3000);
    key(13);
    EXPECT_EQ(game.Game_mode, 2);
}

TEST_F(GameOver, ANewGameRunsLikeTheFirst) {
    play_to_the_last_hit();
    const std::int64_t t0 = h3 + 2000 + 400;
    at(t0);
    rig.start_stage1();

    Rig first;  // a first game after load, started at 0
    first.start_stage1();
    for (const std::int64_t dt : {0, 999, 1000, 1020, 1300, 1821, 2620, 4000}) {
        SCOPED_TRACE(dt);
        first.at(dt);
        at(t0 + dt);
        // What a first game takes from the stored layout and a later one from Title_reset.
        Form1 want = first.state();
        want.Shot1 = game.Shot1;
        want.Shot2 = game.Shot2;
        want.Img_ufo = game.Img_ufo;
        want.Lbl_score.Left = game.Lbl_score.Left;
        want.Lbl_score.Width = game.Lbl_score.Width;
        want.Label4.Width = game.Label4.Width;
        want.Label2.Left = game.Label2.Left;
        want.Label2.Width = game.Label2.Width;
        want.Bakuha_no = game.Bakuha_no;
        want.Ufo_roll = game.Ufo_roll;
        EXPECT_TRUE(rig.state() == want);
        EXPECT_EQ(game.Lbl_score.Caption, "0");
        EXPECT_EQ(game.Lbl_score.Left + game.Lbl_score.Width, 6165);
    }
}

}  // namespace
}  // namespace quorvax::test
