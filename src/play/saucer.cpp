// The saucer: a one-in-200 roll at every formation tick, then 100 twips left per Ufo_mov tick.
#include "game/game.h"

#include <cmath>

namespace quorvax {

void Game::Ufo_spawn_roll() {
    Ufo_roll = static_cast<std::int16_t>(std::floor(200 * rng_.next()));
    if (Ufo_roll != 0) return;
    Img_ufo.Left = W + Img_ufo.Width;  // a spawn mid-crossing starts the crossing again
    Img_ufo.Visible = true;
}

// Runs every millisecond for the life of the program; when nothing is cleared and no saucer
// flies it costs the fifteen flag tests and one comparison.
void Game::Ufo_mov_Timer() {
    Stage_clear();
    if (Img_ufo.Visible && Img_ufo.Left > -Img_ufo.Width) {
        Img_ufo.Left = Img_ufo.Left - 100;
    } else {
        Img_ufo.Visible = false;
    }
}

}  // namespace quorvax
