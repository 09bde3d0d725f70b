// Input from outside, start-up, the title and score-table screens, the key dispatch and the
// menu commands.
#include "game/game.h"

namespace quorvax {

void Game::apply(const Input& input) {
    if (ended_) return;
    switch (input.kind) {
        case Input::Kind::key: Form_KeyPress(input.code()); break;
        case Input::Kind::menu:
            switch (input.command()) {
                case MenuCommand::start: menu_start(); break;
                case MenuCommand::end: End_Click(); break;
                case MenuCommand::help: break;  // a title with no items
            }
            break;
        case Input::Kind::wait: advance(input.value); break;
    }
}

void Game::Form_Load() {
    Game_mode = 0;
    Stage_no = 1;
    Shot1_fly = 0;
    Teki_dir = 0;
    Stage_init();
    Lives = 3;
    rng_.reseed_from_clock(now());
}

// Two regimes, chosen by Tmr_teki and not by Game_mode: the play keys while it runs,
// Return on the two picture screens while it is stopped.
void Game::Form_KeyPress(std::uint16_t KeyAscii) {
    if (timer(Tmr_teki).Enabled) {
        switch (KeyAscii) {
            case 52: Ziki_left(); break;       // "4"
            case 54: Ziki_right(); break;      // "6"
            case 32: Shot1_fire(); break;      // space
            case 103: Teki_all_dead(); break;  // "g"
            default: break;
        }
    } else if (Game_mode == 0) {
        if (KeyAscii == 13) Gstart_Click();
    } else if (Game_mode == 2) {
        if (KeyAscii == 13) Stage_1_start();
    }
}

void Game::menu_start() {
    if (Gstart.Enabled) Gstart_Click();
}

void Game::Gstart_Click() {
    Game_mode = 2;
    Title.Visible = false;
    Gstart.Enabled = false;
}

void Game::End_Click() {
    ended_ = true;
}

// Return on the score-table screen.
void Game::Stage_1_start() {
    Game_mode = 1;
    Advance.Visible = false;
    Label.ForeColor = red;
    set_caption(Label, "STAGE 1 START");
    centre_banner();
    enable(Timer4);
}

}  // namespace quorvax
