// Script commands acting on a game in-process: the clock and its floor, the random source as
// the game sees it, the menu, and nothing but dump after the end.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fakes.h"
#include "game/game.h"
#include "script/executor.h"
#include "core/scripted_random.h"

namespace quorvax::script {
namespace {

class Run : public ::testing::Test {
protected:
    Run() : game(rng, measurer, 1) { game.Form_Load(); }

    void run(const std::string& text) {
        std::ostringstream err;
        ASSERT_EQ(run_script(text, game, rng, out, err), 0) << err.str();
        EXPECT_EQ(err.str(), "");
    }

    ScriptedRandom rng;
    test::FakeMeasurer measurer;
    Game game;
    std::ostringstream out;
};

TEST_F(Run, WaitDeliversTicksAtTheirExactMillisecond) {
    run("key 13\nkey 13\nwait 1019");
    EXPECT_EQ(game.now(), 1019);
    EXPECT_TRUE(game.timer(TimerId::Timer3).Enabled);
    EXPECT_FALSE(game.Teki1[0].Visible);
    const float banner_left = game.Label.Left;
    run("wait 1");
    EXPECT_EQ(game.now(), 1020);
    EXPECT_TRUE(game.Teki1[0].Visible);
    EXPECT_EQ(game.Label.Left, banner_left + 300);
}

TEST_F(Run, FloorStretchesShortPeriods) {
    // Timer3 (20 ms) is armed by Timer4 at 1000; at floor 50 its first tick comes at 1050.
    run("floor 50\nkey 13\nkey 13\nwait 1049");
    EXPECT_TRUE(game.timer(TimerId::Timer3).Enabled);
    EXPECT_FALSE(game.Teki1[0].Visible);
    EXPECT_EQ(game.timer(TimerId::Timer3).Interval, 20);
    run("wait 1");
    EXPECT_TRUE(game.Teki1[0].Visible);
}

TEST_F(Run, RngCommandsDecideTheGamesRolls) {
    // Play starts at 1020; the first Tmr_ziki tick at 1040 rolls once for each of the five
    // columns, the next at 1060 for the four columns without a shot in flight.
    run("rng fixed 0.9\nkey 13\nkey 13\nwait 1020\nrng next 0.5 0 0.99 0.3 0.2\nwait 20");
    EXPECT_EQ(game.Shot2_roll, (std::array<std::int16_t, 5>{3, 0, 6, 2, 1}));
    EXPECT_TRUE(game.Shot2[1].Visible);
    EXPECT_FALSE(game.Shot2[0].Visible);
    run("wait 20");
    EXPECT_EQ(game.Shot2_roll, (std::array<std::int16_t, 5>{6, 0, 6, 6, 6}));
    EXPECT_EQ(game.Shot2_fly[1], 1);
}

TEST_F(Run, SeedTakesTheVirtualTimeOfItsLine) {
    run("wait 7\nrng seed 5");
    ScriptedRandom reference;
    reference.seed(5, 7);
    EXPECT_EQ(rng.next(), reference.next());
}

TEST_F(Run, MenuCommands) {
    const Form1 after_load = game;
    run("menu help\nwait 0");
    EXPECT_TRUE(static_cast<const Form1&>(game) == after_load);
    run("menu start");
    EXPECT_EQ(game.Game_mode, 2);
    EXPECT_FALSE(game.Title.Visible);
    EXPECT_FALSE(game.Gstart.Enabled);
    EXPECT_FALSE(game.ended());
    run("menu end");
    EXPECT_TRUE(game.ended());
}

TEST_F(Run, AfterTheEndOnlyDumpActs) {
    run("rng seed 1\nkey 13\nmenu end\nkey 13\nmenu start\nwait 5000\nfloor 50\nrng fixed 0.5\n"
        "rng next 0.25\ndump");
    EXPECT_EQ(game.now(), 0);
    EXPECT_EQ(game.Game_mode, 2);
    EXPECT_TRUE(game.Advance.Visible);
    EXPECT_EQ(game.floor(), 1);
    ScriptedRandom reference;
    reference.seed(1, 0);
    EXPECT_EQ(rng.next(), reference.next());
    EXPECT_EQ(out.str().rfind("{\"t\": 0, \"ended\": true, ", 0), 0u);
    EXPECT_EQ(out.str().back(), '\n');
    EXPECT_EQ(out.str().find('\n'), out.str().size() - 1);
}

}  // namespace
}  // namespace quorvax::script
