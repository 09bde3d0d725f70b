// Bunkers: each stops one player shot per stage, shows two blast pictures and vanishes.
#include "game/game.h"

namespace quorvax {

// Called by Stage_init. It also stops a blast still running from the stage before, so that
// every restored bunker stands shown and intact instead of vanishing under a late blast tick.
void Game::Bunker_reset() {
    Bakuha_hit.fill(0);
    for (int c = 0; c < 5; ++c) {
        Image15[c].Picture = Bakuha0.Picture;
        Image15[c].Visible = true;
    }
    disable(Tmr_bakuha);
    disable(Tmr_bakuha2);
}

void Game::Bunker_hit(int c) {
    Shot1_fly = 0;
    Shot1.Top = -Shot1.Height;
    Bakuha_hit[c] = 1;
    Image15[c].Picture = Bakuha1.Picture;
    Bakuha_no = static_cast<std::int16_t>(c);
    enable(Tmr_bakuha);
}

}  // namespace quorvax
