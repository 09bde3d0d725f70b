// The stage sequence: laying out a stage, starting play, noticing a clear, and the banner's
// CLEAR and START messages run by Timer5 (1500 ms), Timer4 (1000 ms) and Timer3 (20 ms).
#include "game/game.h"

#include <string>

namespace quorvax {

void Game::Stage_init() {
    Ziki.Left = W / 2 - Ziki.Width / 2;
    Teki_place();
    for (auto& row : Teki_dead) row.fill(0);
    Shot2_roll.fill(1);
    Bunker_reset();
    Shot2_fly.fill(0);
    Clear_wait = 0;
}

void Game::Stage_go() {
    set_caption(Label2, std::to_string(Stage_no));
    for (int c = 0; c < 5; ++c) {
        Teki1[c].Visible = true;
        Teki2[c].Visible = true;
        Teki3[c].Visible = true;
    }
    enable(Tmr_ziki);
    enable(Tmr_teki);
}

// Runs first in every Ufo_mov tick, so it must stay cheap while the stage is not cleared.
void Game::Stage_clear() {
    for (const auto& row : Teki_dead)
        for (std::int16_t dead : row)
            if (dead != 1) return;
    disable(Tmr_ziki);
    disable(Tmr_teki);
    for (ShapeCtl& shot : Shot2) shot.Visible = false;
    if (Stage_no == 3) {
        // Stage 4 starts 200 ms faster. From a pace already under 200 ms that would be no
        // interval at all, so it starts at the fastest pace, 1 ms.
        const std::int32_t pace = timer(Tmr_teki).Interval - 200;
        timer(Tmr_teki).Interval = pace > 0 ? pace : 1;
    }
    Teki_dir = 0;
    Shot1_fly = 0;
    Label.ForeColor = yellow;
    set_caption(Label, stage_caption(Stage_no, "CLEAR"));
    centre_banner();
    if (Stage_no < INT16_MAX) Stage_no = static_cast<std::int16_t>(Stage_no + 1);  // the last stage repeats
    if (Stage_no == 2 || Stage_no == 3) timer(Tmr_teki).Interval = stage_start_pace(Stage_no);
    Stage_init();
    Clear_wait = 1;
    enable(Timer5);
}

}  // namespace quorvax
