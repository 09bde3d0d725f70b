// Bunkers: one shot each per stage, the two-picture blast, hits close together, and the reset
// at every stage start, which also ends a blast still running.
#include "support.h"

namespace quorvax::test {
namespace {

using enum TimerId;

// Stage 1 running; a shot fired from the centre at 1030 meets bunker 2 at 1060.
class Bunkers : public GameTest {
protected:
    void SetUp() override {
        rig.play();
        at(1030);
        key(32);
    }
    void expect_bunker(int c, bool visible, PictureId picture, int hit) {
        SCOPED_TRACE(testing::Message() << "bunker " << c << " at " << game.now());
        EXPECT_EQ(game.Image15[c].Visible, visible);
        EXPECT_EQ(game.Image15[c].Picture, picture);
        EXPECT_EQ(game.Bakuha_hit[c], hit);
        EXPECT_EQ(game.Image15[c].Left, 555.0f + 1200.0f * c);
        EXPECT_EQ(game.Image15[c].Top, 3960);
        EXPECT_EQ(game.Image15[c].Width, 480);
        EXPECT_EQ(game.Image15[c].Height, 315);
    }
};

TEST_F(Bunkers, ABlastShowsTwoPicturesSixtyMillisecondsEachThenTheBunkerIsGone) {
    at(1040);
    expect_bunker(2, true, PictureId::bunker, 0);
    at(1060);
    expect_bunker(2, true, PictureId::blast1, 1);
    EXPECT_EQ(game.Bakuha_no, 2);
    EXPECT_EQ(game.Shot1_fly, 0);
    EXPECT_EQ(game.Shot1.Top, -105);
    EXPECT_EQ(game.Lbl_score.Caption, "0");
    at(1119);
    expect_bunker(2, true, PictureId::blast1, 1);
    at(1120);
    expect_bunker(2, true, PictureId::blast2, 1);
    EXPECT_FALSE(on(Tmr_bakuha));
    EXPECT_TRUE(on(Tmr_bakuha2));
    at(1179);
    expect_bunker(2, true, PictureId::blast2, 1);
    at(1180);
    expect_bunker(2, false, PictureId::blast2, 1);
    EXPECT_FALSE(on(Tmr_bakuha2));
    for (int c : {0, 1, 3, 4}) expect_bunker(c, true, PictureId::bunker, 0);

    // The next shot from the same place passes through and flies its whole course.
    key(32);
    at(1180 + 20 * 30);
    EXPECT_EQ(game.Shot1.Top, -60);
    EXPECT_EQ(game.Shot1_fly, 1);
    at(1180 + 20 * 31);
    EXPECT_EQ(game.Shot1.Top, -210);
    EXPECT_EQ(game.Lbl_score.Caption, "0");
}

TEST_F(Bunkers, TwoHits40Apart_TheFirstKeepsTheFirstPicture) {
    at(1060);
    key(54, 10);  // ship at 4030: its shot meets bunker 3
    key(32);
    at(1100);
    expect_bunker(3, true, PictureId::blast1, 1);
    EXPECT_EQ(game.Bakuha_no, 3);
    at(1119);
    expect_bunker(3, true, PictureId::blast1, 1);
    at(1120);  // Tmr_bakuha keeps the period it began at 1060
    expect_bunker(3, true, PictureId::blast2, 1);
    expect_bunker(2, true, PictureId::blast1, 1);
    at(1180);
    expect_bunker(3, false, PictureId::blast2, 1);
    at(3000);
    expect_bunker(2, true, PictureId::blast1, 1);
    expect_bunker(3, false, PictureId::blast2, 1);
    EXPECT_FALSE(on(Tmr_bakuha));
    EXPECT_FALSE(on(Tmr_bakuha2));
}

TEST_F(Bunkers, TwoHits80Apart_TheFirstKeepsTheSecondPicture) {
    at(1060);
    key(54, 10);
    at(1100);
    key(32);
    at(1120);
    expect_bunker(2, true, PictureId::blast2, 1);
    at(1140);
    expect_bunker(3, true, PictureId::blast1, 1);
    at(1179);
    expect_bunker(3, true, PictureId::blast1, 1);
    at(1180);  // Tmr_bakuha2, begun for bunker 2, hides bunker 3: 40 ms after its hit
    expect_bunker(3, false, PictureId::blast1, 1);
    expect_bunker(2, true, PictureId::blast2, 1);
    at(1200);  // Tmr_bakuha, enabled afresh at 1140
    expect_bunker(3, false, PictureId::blast2, 1);
    at(3000);
    expect_bunker(2, true, PictureId::blast2, 1);
    expect_bunker(3, false, PictureId::blast2, 1);
    EXPECT_FALSE(on(Tmr_bakuha));
    EXPECT_FALSE(on(Tmr_bakuha2));
}

TEST_F(Bunkers, AllStandAgainAfterAClear) {
    at(1300);
    ASSERT_FALSE(game.Image15[2].Visible);
    key(103);
    at(1301);
    EXPECT_TRUE(all_bunkers_intact(game));
}

TEST_F(Bunkers, AllStandAgainAfterALostLife) {
    at(1300);
    rig.arm_hit();
    at(1320);
    ASSERT_TRUE(on(Tmr_dead));
    at(2319);
    EXPECT_FALSE(game.Image15[2].Visible);
    at(2320);
    EXPECT_TRUE(all_bunkers_intact(game));
}

// A stage cleared within 120 ms of a bunker hit: the reset ends the blast, and every bunker
// stands shown and intact through the next stage's start.
class BlastAtTheReset : public testing::TestWithParam<std::int64_t> {};

TEST_P(BlastAtTheReset, TheRestoredBunkerStaysShownAndIntact) {
    const std::int64_t g_at = GetParam();
    Rig rig;
    rig.play();
    rig.at(1030);
    rig.key(32);
    rig.at(1060);
    ASSERT_EQ(rig.game.Bakuha_hit[2], 1);
    rig.at(g_at);
    rig.key(103);
    rig.at(g_at + 1);
    EXPECT_TRUE(all_bunkers_intact(rig.game));
    EXPECT_FALSE(rig.on(Tmr_bakuha));
    EXPECT_FALSE(rig.on(Tmr_bakuha2));
    // Past the moments at which the old blast's ticks would have come.
    for (const std::int64_t t : {1120, 1180, 1240, 3000}) {
        if (t < rig.game.now()) continue;
        SCOPED_TRACE(t);
        rig.at(t);
        EXPECT_TRUE(all_bunkers_intact(rig.game));
    }
    // In the next stage the bunker stops a shot and blasts as any other.
    const std::int64_t go = g_at + 1 + 2520;
    rig.at(go + 5);
    ASSERT_TRUE(rig.on(Tmr_ziki));
    rig.key(32);
    rig.at(go + 40);
    EXPECT_EQ(rig.game.Bakuha_hit[2], 1);
    EXPECT_EQ(rig.game.Image15[2].Picture, PictureId::blast1);
    rig.at(go + 100);
    EXPECT_EQ(rig.game.Image15[2].Picture, PictureId::blast2);
    rig.at(go + 160);
    EXPECT_FALSE(rig.game.Image15[2].Visible);
}

INSTANTIATE_TEST_SUITE_P(ClearAfterTheHit, BlastAtTheReset, testing::Values(1060, 1070, 1119, 1150, 1179),
                         [](const testing::TestParamInfo<std::int64_t>& info) {
                             return "g_at_" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace quorvax::test
