// Test rig for the game core: a fixture that drives the game on its virtual clock at exact
// milliseconds, with the fakes' plain metrics and queued rolls.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fakes.h"
#include "game/game.h"

namespace quorvax::test {

// A number r with floor(n * r) == k.
inline double roll(int k, int n) { return (k + 0.5) / n; }
inline constexpr double act = 0.0;   // a fire roll of 0 fires; a saucer roll of 0 spawns
inline constexpr double idle = 0.5;  // neither

// One game with its own rolls and metrics, loaded at t = 0 unless asked not to.
struct Rig {
    explicit Rig(bool load = true, std::int32_t floor_ms = 1) : game(rng, measurer, floor_ms) {
        if (load) game.Form_Load();
    }
    QueuedRandom rng;
    FakeMeasurer measurer;
    Game game;

    // Advances the clock to the absolute time t.
    void at(std::int64_t t) {
        ASSERT_GE(t, game.now()) << "time only moves forward";
        game.apply(Input::wait(t - game.now()));
    }
    void key(std::uint16_t code, int times = 1) {
        for (int i = 0; i < times; ++i) game.apply(Input::key(code));
    }
    // Return on the title, Return on the score table: "STAGE 1 START" at the present time.
    void start_stage1() { key(13, 2); }
    // Stage 1 from Returns at t = 0, run to its first scroll tick (t = 1020): play runs,
    // Tmr_ziki ticks at 1040 + 20 k and Tmr_teki first at 1821.
    void play() {
        start_stage1();
        at(1020);
    }
    // Puts column c's shot just above the ship as a falling shot: the next Tmr_ziki tick moves
    // it 120 down into the ship's band (Top 4500), and Shot2_hit finds it there.
    void arm_hit(int c = 0) {
        game.Shot2[c] = {game.Ziki.Left + 100, 4380, 30, 100, true};
        game.Shot2_roll[c] = 0;
        game.Shot2_fly[c] = 0;
    }
    // Kills an enemy as the player's shot would, without scoring: flag set, sprite hidden.
    void kill(int row, int c) {
        game.Teki_dead[row][c] = 1;
        row_of(row)[c].Visible = false;
    }
    std::array<ImageCtl, 5>& row_of(int row) {
        return row == 0 ? game.Teki1 : row == 1 ? game.Teki2 : game.Teki3;
    }
    bool on(TimerId id) const { return game.timer(id).Enabled; }
    const Form1& state() const { return game; }
};

// The fixture most tests use: one loaded game.
class GameTest : public ::testing::Test {
protected:
    Rig rig;
    Game& game = rig.game;
    QueuedRandom& rng = rig.rng;

    void at(std::int64_t t) { rig.at(t); }
    void key(std::uint16_t code, int times = 1) { rig.key(code, times); }
    bool on(TimerId id) const { return rig.on(id); }
};

// A case's description as a test name: letters and digits kept, everything else '_'.
inline std::string case_name(std::string_view what) {
    std::string n;
    for (char ch : what) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
}

// Expects the formation laid out by its rule around the anchor (Left, Top).
inline void expect_formation(const Game& g, float left, float top) {
    const std::array<const std::array<ImageCtl, 5>*, 3> rows{&g.Teki1, &g.Teki2, &g.Teki3};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) {
            SCOPED_TRACE(testing::Message() << "Teki" << r + 1 << "(" << c << ")");
            EXPECT_EQ((*rows[r])[c].Left, left + 455.0f * c);
            EXPECT_EQ((*rows[r])[c].Top, top + 360.0f * r);
        }
}

inline bool all_enemies_visible(const Game& g, bool visible) {
    for (const auto* row : {&g.Teki1, &g.Teki2, &g.Teki3})
        for (const ImageCtl& e : *row)
            if (e.Visible != visible) return false;
    return true;
}

inline bool all_bunkers_intact(const Game& g) {
    for (int c = 0; c < 5; ++c)
        if (g.Bakuha_hit[c] != 0 || !g.Image15[c].Visible ||
            g.Image15[c].Picture != PictureId::bunker)
            return false;
    return true;
}

}  // namespace quorvax::test
