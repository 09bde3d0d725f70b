// Lives: a hit freezes play for a second and restarts the stage, or ends the game; the end of
// a game returns everything to the title screen.
#include "game/game.h"

namespace quorvax {

// Lives changes only at Tmr_dead's tick, so every hit before then takes the same branch:
// two shots in one tick cost one life.
void Game::Ziki_hit() {
    if (Lives == 1) {
        Game_over();
    } else {
        Ziki_lost();
    }
}

void Game::Ziki_lost() {
    disable(Tmr_ziki);
    disable(Tmr_teki);
    enable(Tmr_dead);
}

void Game::Game_over() {
    disable(Tmr_ziki);
    disable(Tmr_teki);
    Label.ForeColor = yellow;
    set_caption(Label, "GAME OVER");
    centre_banner();
    enable(Timer1);
}

void Game::Title_reset() {
    Title.Visible = true;
    Advance.Visible = true;
    Gstart.Enabled = true;
    Game_mode = 0;
    Stage_no = 1;
    Ziki.Left = W / 2 - Ziki.Width / 2;
    Shot1_fly = 0;
    Teki_dir = 0;
    set_caption(Label2, "1");
    set_caption(Lbl_score, "0");
    timer(Tmr_teki).Interval = stage_start_pace(1);
    Lives = 3;
    Image1[0].Visible = true;
    Image1[1].Visible = true;
    set_caption(Label4, "3");
    rng_.reseed_from_clock(now());
    for (int c = 0; c < 5; ++c) {
        Teki1[c].Visible = false;
        Teki2[c].Visible = false;
        Teki3[c].Visible = false;
        Shot2[c].Visible = false;
        Shot2[c].Top = 0;
    }
    Shot1.Visible = false;
    Stage_init();
    disable(Tmr_ziki);
    disable(Tmr_teki);
    disable(Timer3);
    disable(Timer4);
    disable(Timer5);
}

}  // namespace quorvax
