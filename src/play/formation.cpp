// The enemy formation: its placement, the layout rule, the march and the invasion test.
#include "game/game.h"

namespace quorvax {

// The formation's start position: the anchor Teki1(0) first, the others by the rule.
void Game::Teki_place() {
    Teki1[0].Left = 201;
    Teki1[0].Top = 720;
    Teki_line();
}

// Every enemy stands 200 twips right of its left neighbour and 120 below the row above.
void Game::Teki_line() {
    const float T = Teki1[0].Top;
    for (int c = 1; c < 5; ++c) {
        Teki1[c].Left = Teki1[c - 1].Left + Teki1[c - 1].Width + 200;
        Teki1[c].Top = T;
    }
    Teki2[0].Left = Teki1[0].Left;
    for (int c = 1; c < 5; ++c) Teki2[c].Left = Teki2[c - 1].Left + Teki2[c - 1].Width + 200;
    for (int c = 0; c < 5; ++c) Teki2[c].Top = T + Teki1[0].Height + 120;
    Teki3[0].Left = Teki1[0].Left;
    for (int c = 1; c < 5; ++c) Teki3[c].Left = Teki3[c - 1].Left + Teki3[c - 1].Width + 200;
    for (int c = 0; c < 5; ++c) Teki3[c].Top = Teki2[0].Top + Teki2[0].Height + 120;
}

// One step of the anchor: sideways, or down one enemy height with a turn. The turns look at
// the anchor only, so the formation turns at the same places however many columns are gone.
void Game::Teki_mov() {
    if (Teki_dir == 0) {
        const float right_limit = W - (Teki1[0].Width + Teki1[1].Width + Teki1[2].Width +
                                       Teki1[3].Width + Teki1[4].Width) - 1200;
        if (right_limit > Teki1[0].Left) {
            Teki1[0].Left = Teki1[0].Left + 200;
        } else {
            Teki1[0].Top = Teki1[0].Top + Teki1[0].Height;
            Teki_dir = 1;
        }
    } else {
        if (Teki1[0].Left > 300) {
            Teki1[0].Left = Teki1[0].Left - 200;
        } else {
            Teki1[0].Top = Teki1[0].Top + Teki1[0].Height;
            Teki_dir = 0;
        }
    }
    Teki_line();
}

// The lowest row that still has a living enemy stands for the formation; its column-0 enemy
// gives the row's bottom edge whether that enemy itself lives or not.
void Game::invasion_test() {
    auto any_alive = [](const std::array<std::int16_t, 5>& row) {
        for (std::int16_t dead : row)
            if (dead == 0) return true;
        return false;
    };
    const ImageCtl* test = nullptr;
    if (any_alive(Teki_dead[2])) test = &Teki3[0];
    else if (any_alive(Teki_dead[1])) test = &Teki2[0];
    else if (any_alive(Teki_dead[0])) test = &Teki1[0];
    if (test != nullptr && test->Top + test->Height > Ziki.Top) Ziki_hit();
}

}  // namespace quorvax
