// Enemy fire: one shot per column, fired from the column's lowest living enemy.
#include "game/game.h"

#include <cmath>

namespace quorvax {

void Game::Shot2_mov() {
    for (int c = 0; c < 5; ++c) {
        if (Shot2_roll[c] != 0) continue;
        Shot2_fly[c] = 1;
        Shot2[c].Top = Shot2[c].Top + 120;
        // Past the bottom bound the flight ends; the shot is neither hidden nor stopped.
        if (Shot2[c].Top > H + Shot2[c].Height) Shot2_fly[c] = 0;
    }
}

// Three passes, bottom row first; each column with a shooter and no shot in flight rolls once.
void Game::Teki_fire() {
    for (int c = 0; c < 5; ++c)
        if (Teki_dead[2][c] == 0 && Shot2_fly[c] == 0) Fire_from(c, Teki3[c]);
    for (int c = 0; c < 5; ++c)
        if (Teki_dead[2][c] != 0 && Teki_dead[1][c] == 0 && Shot2_fly[c] == 0)
            Fire_from(c, Teki2[c]);
    for (int c = 0; c < 5; ++c)
        if (Teki_dead[2][c] != 0 && Teki_dead[1][c] != 0 && Teki_dead[0][c] == 0 &&
            Shot2_fly[c] == 0)
            Fire_from(c, Teki1[c]);
}

void Game::Fire_from(int c, const ImageCtl& shooter) {
    Shot2_roll[c] = static_cast<std::int16_t>(std::floor(7 * rng_.next()));
    if (Shot2_roll[c] != 0) return;
    Shot2[c].Top = shooter.Top + shooter.Height;
    Shot2[c].Left = shooter.Left + shooter.Width / 2 - Shot2[c].Width / 2;
    Shot2[c].Visible = true;
}

// Every shown shot inside the ship costs it; two in one tick have the effect of one. A shot
// hidden by a stage clear is not tested: it must not strike from out of sight.
void Game::Shot2_hit() {
    bool any_falling = false;
    for (std::int16_t fly : Shot2_fly)
        if (fly == 1) any_falling = true;
    if (!any_falling) return;
    for (int c = 0; c < 5; ++c)
        if (Shot2[c].Visible && hit(Shot2[c], Ziki)) Ziki_hit();
}

}  // namespace quorvax
