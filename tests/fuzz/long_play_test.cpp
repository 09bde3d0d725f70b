// Long play in short: random play over virtual hours keeps every invariant, a seed replays
// the same game, and the invariant checker does catch a broken state.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "invariants.h"
#include "long_play.h"

namespace quorvax::robust {
namespace {

// Each seed plays 30 virtual minutes, checked at every tick; the floor, the player's habits
// and the share of edge rolls differ from seed to seed.
TEST(LongPlay, RandomPlayKeepsEveryInvariant) {
    Reach total;
    for (std::uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        const PlayReport report = long_play({seed, 30 * 60'000, true});
        ASSERT_TRUE(report.ok) << report.failure;
        total.add(report.reach);
    }
    // The run must have gone through the whole game, or the invariants were never tried.
    EXPECT_GT(total.lives_lost, 20);
    EXPECT_GT(total.game_overs, 5);
    EXPECT_GT(total.stage_clears, 20);
    EXPECT_GT(total.score_rises, 100);
    EXPECT_GT(total.saucer_hits, 0);
    EXPECT_GT(total.bunker_hits, 20);
    EXPECT_GT(total.ends, 0);
    EXPECT_GT(total.floors, 0);
    EXPECT_GE(total.max_stage, 5);
    EXPECT_LE(total.fastest_pace, 9);
}

// Stage after stage with "g": stage 4 on at the fastest pace, 1 ms, every tick checked.
TEST(LongPlay, FastStagesKeepEveryInvariant) {
    const PlayReport report = marathon({31, 40});
    ASSERT_TRUE(report.ok) << report.failure;
    EXPECT_GE(report.reach.max_stage, 41);
    EXPECT_EQ(report.reach.fastest_pace, 1);
    EXPECT_EQ(report.reach.lives_lost, 0);
}

// Checking only at the end of each wait: the same rules over a longer stretch.
TEST(LongPlay, LongWaitsKeepEveryInvariant) {
    for (std::uint64_t seed : {11u, 12u}) {
        const PlayReport report = long_play({seed, 2 * 3'600'000, false});
        ASSERT_TRUE(report.ok) << report.failure;
    }
}

// The same seed and steps give the same state after every step, whether a wait is run in
// one piece or cut at every due tick.
TEST(LongPlay, SameSeedSameGame) {
    for (std::uint64_t seed : {21u, 22u, 23u}) {
        Player player(seed);
        Table whole(seed, 1, 16), again(seed, 1, 16), cut(seed, 1, 16);
        const auto yes = [] { return true; };
        for (int i = 0; i < 20'000; ++i) {
            const Step step = player.next(whole.game());
            whole.run(step, false, yes);
            again.run(step, false, yes);
            cut.run(step, true, yes);
            const Form1& a = whole.game();
            ASSERT_TRUE(a == static_cast<const Form1&>(again.game())) << "seed " << seed << " step " << i;
            ASSERT_TRUE(a == static_cast<const Form1&>(cut.game())) << "seed " << seed << " step " << i;
            ASSERT_EQ(whole.game().now(), cut.game().now());
            ASSERT_EQ(whole.game().ended(), cut.game().ended());
            if (whole.game().ended()) break;
        }
    }
}

// Stage 1 in play: the banner scrolling, the formation about to take its first step.
void start_play(Game& g) {
    g.Form_KeyPress(13);
    g.Form_KeyPress(13);
    g.advance(1100);
    ASSERT_TRUE(g.timer(TimerId::Tmr_teki).Enabled);
    ASSERT_TRUE(state_breaches(g, 1).empty());
}

// Every rule catches the fault it is there for.
TEST(Invariants, BrokenStatesAreCaught) {
    const std::vector<std::pair<const char*, std::function<void(Game&)>>> faults = {
        {"a flag of 2", [](Game& s) { s.Teki_dead[1][3] = 2; }},
        {"Shot1_fly of -1", [](Game& s) { s.Shot1_fly = -1; }},
        {"a fire roll of 7", [](Game& s) { s.Shot2_roll[4] = 7; }},
        {"a saucer roll of 200", [](Game& s) { s.Ufo_roll = 200; }},
        {"no lives", [](Game& s) { s.Lives = 0; }},
        {"Label4 behind Lives", [](Game& s) { s.Lives = 2; }},
        {"an icon too many", [](Game& s) { s.Lives = 2; s.set_caption(s.Label4, "2"); }},
        {"Gstart enabled in play", [](Game& s) { s.Gstart.Enabled = true; }},
        {"Title shown in play", [](Game& s) { s.Title.Visible = true; }},
        {"the ship off its places", [](Game& s) { s.Ziki.Left += 50; }},
        {"the ship out of the field", [](Game& s) { s.Ziki.Left = 6030; }},
        {"the anchor off its track", [](Game& s) { s.Teki1[0].Left = 4201; }},
        {"a broken formation", [](Game& s) { s.Teki2[3].Left += 1; }},
        {"Teki_dir against the turns", [](Game& s) { s.Teki_dir = 1; }},
        {"a formation pace of 0", [](Game& s) { s.timer(TimerId::Tmr_teki).Interval = 0; }},
        {"an even formation pace", [](Game& s) { s.timer(TimerId::Tmr_teki).Interval = 600; }},
        {"a pace slower than the stage's", [](Game& s) { s.Stage_no = 2; }},
        {"the play timers apart", [](Game& s) { s.disable(TimerId::Tmr_ziki); }},
        {"Ufo_mov stopped", [](Game& s) { s.disable(TimerId::Ufo_mov); }},
        {"a score with a leading zero", [](Game& s) { s.set_caption(s.Lbl_score, "010"); }},
        {"a score of 15", [](Game& s) { s.set_caption(s.Lbl_score, "15"); }},
        {"a score with a sign", [](Game& s) { s.set_caption(s.Lbl_score, "-10"); }},
        {"a score off its right edge", [](Game& s) { s.Lbl_score.Left += 15; }},
        {"a mis-sized stage number", [](Game& s) { s.Label2.Width = 180; }},
        {"an intact bunker hidden", [](Game& s) { s.Image15[2].Visible = false; }},
        {"a destroyed enemy shown", [](Game& s) { s.Teki_dead[0][0] = 1; }},
        {"a flying enemy shot unfired", [](Game& s) { s.Shot2_fly[0] = 1; s.Shot2_roll[0] = 3; }},
        {"the saucer off its track", [](Game& s) { s.Img_ufo.Left = 6000; }},
        {"a yellow START banner", [](Game& s) { s.Label.ForeColor = yellow; }},
        {"a START banner of another stage", [](Game& s) { s.set_caption(s.Label, "STAGE 2 START"); }},
        {"a blast for an intact bunker", [](Game& s) { s.enable(TimerId::Tmr_bakuha); }},
        {"Timer1 with lives to spare", [](Game& s) { s.enable(TimerId::Timer1); }},
        {"a moved fixed label", [](Game& s) { s.Label3.Left = 0; }},
    };
    for (const auto& [what, fault] : faults) {
        Table broken_table{5, 1, 0};
        Game& s = broken_table.game();
        start_play(s);
        fault(s);
        EXPECT_FALSE(state_breaches(s, 1).empty()) << what;
    }
}

// The rules of a change: each bad move between two states, each state fine on its own.
TEST(Invariants, BrokenChangesAreCaught) {
    using Edit = std::function<void(Game&)>;
    const auto lives = [](Game& s, std::int16_t n) {
        s.Lives = n;
        s.set_caption(s.Label4, std::to_string(n));
        s.Image1[0].Visible = n >= 2;
        s.Image1[1].Visible = n == 3;
    };
    const auto stage = [](Game& s, std::int16_t n) {
        s.Stage_no = n;
        s.set_caption(s.Label2, std::to_string(n));
        s.set_caption(s.Label, stage_caption(n, "START"));
        s.timer(TimerId::Tmr_teki).Interval = stage_start_pace(n);
    };
    struct Case { const char* what; Edit before, after; };
    const std::vector<Case> faults = {
        {"the score falling in play", [](Game& s) { s.set_caption(s.Lbl_score, "30"); },
         [](Game& s) { s.set_caption(s.Lbl_score, "0"); }},
        {"a life given back in play", [&](Game& s) { lives(s, 2); }, [&](Game& s) { lives(s, 3); }},
        {"two lives lost at once", [](Game&) {}, [&](Game& s) { lives(s, 1); }},
        {"the stage falling in play", [&](Game& s) { stage(s, 2); }, [&](Game& s) { stage(s, 1); }},
        {"play back to the score table", [](Game&) {},
         [](Game& s) {
             for (int i = 0; i < timer_count; ++i)
                 if (TimerId(i) != TimerId::Ufo_mov) s.disable(TimerId(i));
             for (int c = 0; c < 5; ++c)
                 s.Teki1[c].Visible = s.Teki2[c].Visible = s.Teki3[c].Visible = s.Shot2[c].Visible = false;
             s.Shot2_roll.fill(1);
             s.Shot2_fly.fill(0);
             s.Advance.Visible = true;
             s.Game_mode = 2;
         }},
        {"an ended program that changes", [](Game& s) { s.End_Click(); },
         [](Game& s) { s.Ziki.Left -= 100; }},
    };
    for (const Case& fault : faults) {
        Table broken_table{5, 1, 0};
        Game& s = broken_table.game();
        start_play(s);
        Watcher watcher;
        fault.before(s);
        ASSERT_TRUE(watcher.check(s, 1).empty()) << fault.what;
        fault.after(s);
        ASSERT_TRUE(state_breaches(s, 1).empty()) << fault.what;
        EXPECT_FALSE(watcher.check(s, 1).empty()) << fault.what;
    }
}

}  // namespace
}  // namespace quorvax::robust
