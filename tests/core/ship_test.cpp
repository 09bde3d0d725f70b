// The player's ship and shot: its sixty places, one shot at a time, the flight, the targets'
// hit windows and order, and the score.
#include <string>

#include "support.h"

namespace quorvax::test {
namespace {

using enum TimerId;

// Code 52 moves the ship 100 left per press from the centre 3030 and code 54 moves it 100 right;
// the places are 30 + 100 k for k from 0 to 59, and a press at either end leaves Left unchanged.
TEST_F(GameTest, TheShipHasSixtyPlacesFrom30To5930) {
    rig.play();
    for (int k = 1; k <= 31; ++k) {
        key(52);
        EXPECT_EQ(game.Ziki.Left, k <= 30 ? 3030.0f - 100.0f * k : 30.0f) << k << " presses";
    }
    for (int k = 1; k <= 60; ++k) {
        key(54);
        EXPECT_EQ(game.Ziki.Left, k <= 59 ? 30.0f + 100.0f * k : 5930.0f) << k << " presses";
    }
    EXPECT_EQ(game.Ziki.Top, 4440);
    EXPECT_TRUE(game.Ziki.Visible);
}

// 3030 + 29 × 100 = 5930, the last place, and a 30th press stays there.
TEST_F(GameTest, FromTheCentre29PressesOfSixReachTheRightEnd) {
    rig.play();
    key(54, 29);
    EXPECT_EQ(game.Ziki.Left, 5930);
    key(54);
    EXPECT_EQ(game.Ziki.Left, 5930);
}

TEST_F(GameTest, TheShipsLimitsAreStrict) {
    // Bounds the sixty places never land on exactly: "4" needs Left > 100, "6" a right edge
    // below 6190.
    struct Case { std::uint16_t code; float from, to; };
    // The check looks at the position before the move rather than clamping the result, so 100.5
    // steps to 0.5 and 5859.5 steps to 5959.5, past the usual ends 30 and 5930.
    const Case cases[] = {{52, 100, 100}, {52, 100.5f, 0.5f}, {52, 130, 30},
                          {54, 5860, 5860}, {54, 5859.5f, 5959.5f}, {54, 5830, 5930}};
    rig.play();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " from " << c.from);
        game.Ziki.Left = c.from;
        key(c.code);
        EXPECT_EQ(game.Ziki.Left, c.to);
    }
}

// The shot sets out at the ship's Left + 150 and its Top, then rises 150 per 20 ms tick; thirty
// ticks bring it to 4440 − 4500 = −60.
TEST_F(GameTest, AShotThatMeetsNothingFliesThirtyOneTicksAndStaysShownAbove) {
    rig.play();
    key(54, 20);  // ship at 5030: the shot at 5180 passes between the bunkers and the enemies
    at(1030);
    key(32);
    EXPECT_EQ(game.Shot1_fly, 1);
    EXPECT_EQ(game.Shot1.Left, 5180);
    EXPECT_EQ(game.Shot1.Top, 4440);
    EXPECT_TRUE(game.Shot1.Visible);
    // Tick k falls at 1020 + 20 k, the first at 1040 just after the launch at 1030.
    for (int k = 1; k <= 30; ++k) {
        at(1020 + 20 * k);
        EXPECT_EQ(game.Shot1.Top, 4440.0f - 150.0f * k) << "tick " << k;
        EXPECT_EQ(game.Shot1_fly, 1) << "tick " << k;
    }
    at(1640);  // the 31st tick: -210, past -105, the flight ends
    EXPECT_EQ(game.Shot1.Top, -210);
    EXPECT_EQ(game.Shot1_fly, 0);
    EXPECT_TRUE(game.Shot1.Visible);
    at(1700);
    EXPECT_EQ(game.Shot1.Top, -210);
    EXPECT_EQ(game.Lbl_score.Caption, "0");
}

TEST_F(GameTest, SpaceDuringAFlightIsNotRemembered) {
    rig.play();
    key(54, 20);
    at(1030);
    key(32);
    // By 1100 the ticks at 1040, 1060, 1080 and 1100 have lifted the shot 600.
    at(1100);
    key(52);  // the ship moves freely; the shot does not follow it
    key(32);
    EXPECT_EQ(game.Shot1.Left, 5180);
    EXPECT_EQ(game.Shot1.Top, 4440 - 150 * 4);
    at(1640);
    EXPECT_EQ(game.Shot1_fly, 0);
    at(1660);
    EXPECT_EQ(game.Shot1.Top, -210);  // no second shot set out by itself
    key(32);
    // The ship had moved from 5030 to 4930, so the new shot starts at 4930 + 150.
    EXPECT_EQ(game.Shot1.Left, 5080);
    EXPECT_EQ(game.Shot1.Top, 4440);
}

// A hit ends the flight inside the tick and parks the shot at −105, so the next Space launches at
// once from the moved ship: 2930 + 150 = 3080.
TEST_F(GameTest, SpaceJustAfterAHitFiresAtOnce) {
    rig.play();
    at(1030);
    key(32);  // from the centre: bunker 2 stops it at the second tick
    at(1060);
    ASSERT_EQ(game.Bakuha_hit[2], 1);
    EXPECT_EQ(game.Shot1_fly, 0);
    EXPECT_EQ(game.Shot1.Top, -105);
    EXPECT_TRUE(game.Shot1.Visible);
    key(52);
    key(32);
    EXPECT_EQ(game.Shot1_fly, 1);
    EXPECT_EQ(game.Shot1.Top, 4440);
    EXPECT_EQ(game.Shot1.Left, 3080);
}

// Each bunker covers five places, for bunker 0 the Lefts 430, 530, 630, 730 and 830, so the five
// bunkers cover 25 of the sixty.
TEST(ShipPlaces, TwentyFiveOfTheSixtyPlacesLieUnderABunker) {
    // Bunker b stops the shot from the ship Lefts 430 + 1200 b to 830 + 1200 b, at its 2nd tick.
    int under = 0;
    for (int k = -30; k <= 29; ++k) {
        const float left = 3030.0f + 100.0f * k;
        int want = -1;
        for (int b = 0; b < 5; ++b)
            if (left >= 430.0f + 1200.0f * b && left <= 830.0f + 1200.0f * b) want = b;
        SCOPED_TRACE(testing::Message() << "ship at " << left);
        Rig rig;
        rig.play();
        // Places left of the centre are reached with code 52 and the others with code 54, −k or k
        // presses from 3030.
        rig.key(k < 0 ? 52 : 54, k < 0 ? -k : k);
        ASSERT_EQ(rig.game.Ziki.Left, left);
        rig.at(1030);
        rig.key(32);
        rig.at(1040);
        // No place has a bunker in reach at the first tick, so the shot is still flying at 1040
        // wherever the ship stands.
        EXPECT_EQ(rig.game.Shot1_fly, 1);
        rig.at(1060);
        int got = -1;
        for (int b = 0; b < 5; ++b)
            if (rig.game.Bakuha_hit[b] == 1) got = b;
        EXPECT_EQ(got, want);
        EXPECT_EQ(rig.game.Shot1_fly, want < 0 ? 1 : 0);
        if (got >= 0) ++under;
    }
    EXPECT_EQ(under, 25);
}

// --- The targets' windows, at their strict bounds ---

enum class Target { enemy, saucer, bunker };

// One hit test: how far the shot sits from the target's corner and whether that spot counts as
// inside.
struct Window {
    const char* what;
    Target target;
    float dx, dy;  // the shot's Left and Top relative to the target's
    bool hits;
};

// Each bound appears as a pair: exactly on it, which misses, and half a twip or one twip inside,
// which hits.
const Window windows[] = {
    {"enemy, left edges equal", Target::enemy, 0, 100, false},
    {"enemy, half a twip in", Target::enemy, 0.5f, 100, true},
    {"enemy, right edges equal", Target::enemy, 225, 100, false},
    {"enemy, half a twip in on the right", Target::enemy, 224.5f, 100, true},
    {"enemy, top on its top", Target::enemy, 100, 0, false},
    {"enemy, top just below its top", Target::enemy, 100, 1, true},
    {"enemy, top on its bottom", Target::enemy, 100, 240, false},
    {"enemy, top just above its bottom", Target::enemy, 100, 239, true},
    {"saucer, left edges equal", Target::saucer, 0, 30, false},
    {"saucer, half a twip in", Target::saucer, 0.5f, 30, true},
    {"saucer, right edges equal", Target::saucer, 285, 30, false},
    {"saucer, half a twip in on the right", Target::saucer, 284.5f, 30, true},
    {"saucer, top on its bottom", Target::saucer, 100, 180, false},
    {"saucer, top just above its bottom", Target::saucer, 100, 179, true},
    {"bunker, left edges equal", Target::bunker, 0, 100, false},
    {"bunker, half a twip in", Target::bunker, 0.5f, 100, true},
    {"bunker, right edges equal", Target::bunker, 450, 100, false},
    {"bunker, half a twip in on the right", Target::bunker, 449.5f, 100, true},
    {"bunker, top on its top", Target::bunker, 100, 0, false},
    {"bunker, top on its bottom", Target::bunker, 100, 315, false},
    {"bunker, top just above its bottom", Target::bunker, 100, 314, true},
};

// Each Window becomes its own case, so a failing bound is reported by its label.
class HitWindow : public testing::TestWithParam<Window> {};

// The saucer is placed by hand before the test. Each target's hit is read from its own mark:
// Teki_dead[1][3] for Teki2[3], the saucer hidden, or Bakuha_hit[1] for Image15[1]. A hit parks
// the shot at −105, and a miss leaves it flying where it was put.
TEST_P(HitWindow, TheShotHitsOnlyStrictlyInside) {
    const Window& w = GetParam();
    Rig rig;
    rig.play();
    Game& g = rig.game;
    g.Img_ufo = {3000, 360, 315, 180, true, PictureId::ufo};
    const ImageCtl& t = w.target == Target::enemy    ? g.Teki2[3]
                        : w.target == Target::saucer ? g.Img_ufo
                                                     : g.Image15[1];
    const float top = t.Top + w.dy;
    g.Shot1 = {t.Left + w.dx, top, 30, 105, true};
    g.Shot1_fly = 1;
    g.Shot1_hit();
    const bool struck = w.target == Target::enemy    ? g.Teki_dead[1][3] == 1
                        : w.target == Target::saucer ? !g.Img_ufo.Visible
                                                     : g.Bakuha_hit[1] == 1;
    EXPECT_EQ(struck, w.hits);
    EXPECT_EQ(g.Shot1_fly, w.hits ? 0 : 1);
    EXPECT_EQ(g.Shot1.Top, w.hits ? -105 : top);
    EXPECT_TRUE(g.Shot1.Visible);
}

// Lets gtest print a case by its label instead of its raw bytes.
void PrintTo(const Window& w, std::ostream* os) { *os << w.what; }

// Test names come from the labels through case_name.
INSTANTIATE_TEST_SUITE_P(Targets, HitWindow, testing::ValuesIn(windows),
                         [](const testing::TestParamInfo<Window>& info) {
                             return case_name(info.param.what);
                         });

TEST_F(GameTest, AnEnemyInFrontOfABunkerIsHitFirst) {
    rig.play();
    // Teki2(3) stands across bunker 2's rows (Top 3960) above the centred ship's shot.
    game.Teki1[0].Left = 1601;
    game.Teki1[0].Top = 720 + 240 * 12;
    // Teki_line lays the rows out from Teki1[0], putting column c 455 × c to the right and Teki2
    // 360 below, which gives 1601 + 3 × 455 = 2966 and 3600 + 360 = 3960.
    game.Teki_line();
    ASSERT_EQ(game.Teki2[3].Left, 2966);
    ASSERT_EQ(game.Teki2[3].Top, 3960);
    at(1030);
    key(32);
    at(1040);
    EXPECT_EQ(game.Shot1.Top, 4290);  // inside neither yet
    EXPECT_EQ(game.Shot1_fly, 1);
    at(1060);  // Top 4140: inside Teki2(3) and bunker 2 alike
    // The enemy takes the hit and its 20 points, while the bunker keeps its picture and no blast
    // timer starts.
    EXPECT_EQ(game.Teki_dead[1][3], 1);
    EXPECT_FALSE(game.Teki2[3].Visible);
    EXPECT_EQ(game.Lbl_score.Caption, "20");
    EXPECT_EQ(game.Bakuha_hit[2], 0);
    EXPECT_EQ(game.Image15[2].Picture, PictureId::bunker);
    EXPECT_FALSE(on(Tmr_bakuha));
}

// --- The score ---

TEST_F(GameTest, EnemiesScoreByRowTheSaucer1000ABunkerNothing) {
    rig.play();
    // Puts a flying shot 100 in from the target's corner, inside every target's window, and runs
    // one hit test.
    auto shoot = [&](const ImageCtl& target) {
        game.Shot1 = {target.Left + 100, target.Top + 100, 30, 105, true};
        game.Shot1_fly = 1;
        game.Shot1_hit();
    };
    // Enemy rows score 30, 20 and 10 for Teki1, Teki2 and Teki3, so 30 then 30 + 20 + 10 = 60.
    shoot(game.Teki1[4]);
    EXPECT_EQ(game.Lbl_score.Caption, "30");
    shoot(game.Teki2[0]);
    shoot(game.Teki3[2]);
    EXPECT_EQ(game.Lbl_score.Caption, "60");
    shoot(game.Image15[3]);
    EXPECT_EQ(game.Bakuha_hit[3], 1);
    EXPECT_EQ(game.Lbl_score.Caption, "60");
    // The shot misses and keeps flying.
    shoot(game.Teki1[4]);  // destroyed already: no longer a target
    EXPECT_EQ(game.Lbl_score.Caption, "60");
    EXPECT_EQ(game.Shot1_fly, 1);
}

TEST_F(GameTest, ASaucerAtScoreZeroGives1000) {
    rig.play();
    game.Img_ufo = {3000, 360, 315, 180, true, PictureId::ufo};
    game.Shot1 = {3100, 400, 30, 105, true};
    game.Shot1_fly = 1;
    game.Shot1_hit();
    EXPECT_EQ(game.Lbl_score.Caption, "1000");
    // The score label ends at 6165 and is 150 per character wide, so "1000" starts 600 to its
    // left.
    EXPECT_EQ(game.Lbl_score.Left, 6165 - 600);
}

// Adds on decimal strings, so the sums carry well past the 32- and 64-bit limits; adding 0 returns
// the digits unchanged.
TEST(AddDecimal, AddsExactlyAtAnyLength) {
    struct Case { const char* score; int points; const char* sum; };
    const Case cases[] = {
        {"0", 30, "30"},
        {"0", 1000, "1000"},
        {"970", 30, "1000"},
        {"9990", 10, "10000"},
        {"32760", 10, "32770"},
        {"2147483640", 10, "2147483650"},
        {"9223372036854775807", 10, "9223372036854775817"},
        {"18446744073709551615", 1000, "18446744073709552615"},
        {"99999999999999999999999999999990", 10, "100000000000000000000000000000000"},
        {"12345678901234567890123456789", 20, "12345678901234567890123456809"},
        {"5", 0, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.score);
        EXPECT_EQ(add_decimal(c.score, c.points), c.sum);
    }
}

TEST_F(GameTest, TheScoreCarriesThroughALongCaption) {
    const std::string nines(40, '9');
    // Forty nines and a 0 plus 10 carry through every digit, making a 1 followed by 41 zeros, 42
    // characters and 42 × 150 twips wide.
    game.set_caption(game.Lbl_score, nines + "0");
    game.Score_add(10);
    EXPECT_EQ(game.Lbl_score.Caption, "1" + std::string(41, '0'));
    EXPECT_EQ(game.Lbl_score.Width, 42 * 150);
    EXPECT_EQ(game.Lbl_score.Left + game.Lbl_score.Width, 6165);
}

TEST_F(GameTest, ThePlayTickDoesNothingOutsidePlay) {
    // A flying shot and a changed Shot2_roll give the tick something to act on, so any action
    // would show in the compared state or in the draw count.
    game.Shot1 = {3000, 3000, 30, 105, true};
    game.Shot1_fly = 1;
    game.Shot2_roll[1] = 0;
    const Form1 before = rig.state();
    game.Tmr_ziki_Timer();  // Game_mode 0
    EXPECT_TRUE(rig.state() == before);
    EXPECT_EQ(rng.draws, 0);
}

}  // namespace
}  // namespace quorvax::test
