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

}  // namespace quorvax
