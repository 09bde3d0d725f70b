// The player's ship, its one shot, the shot's targets and the score.
#include "game/game.h"

namespace quorvax {

void Game::Ziki_left() {
    if (Ziki.Left > 100) Ziki.Left = Ziki.Left - 100;
}

void Game::Ziki_right() {
    if (Ziki.Left + Ziki.Width < W - 200) Ziki.Left = Ziki.Left + 100;
}

void Game::Shot1_fire() {
    if (Shot1_fly != 0) return;  // one shot at a time; the press is not remembered
    Shot1_fly = 1;
    Shot1.Top = Ziki.Top;
    Shot1.Left = Ziki.Left + Ziki.Width / 2 - Shot1.Width / 2;
    Shot1.Visible = true;
}

// Key "g": every enemy counts as destroyed; nothing is hidden and nothing scores.
void Game::Teki_all_dead() {
    for (auto& row : Teki_dead) row.fill(1);
}

void Game::Shot1_mov() {
    if (Shot1_fly != 1) return;
    Shot1.Top = Shot1.Top - 150;
    // Past the top the flight ends; the shot stays shown, out of sight above the field.
    if (Shot1.Top < -Shot1.Height) Shot1_fly = 0;
}

// Targets in a fixed order: the rows top to bottom, the saucer, the bunkers. After a hit the
// shot lies above every target, so the later tests cannot succeed.
void Game::Shot1_hit() {
    if (Shot1_fly != 1) return;
    struct Row { std::array<ImageCtl, 5>& teki; int points; };
    Row rows[3] = {{Teki1, 30}, {Teki2, 20}, {Teki3, 10}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 5; ++c) {
            if (Teki_dead[r][c] != 0 || !hit(Shot1, rows[r].teki[c])) continue;
            rows[r].teki[c].Visible = false;
            Shot1_fly = 0;
            Shot1.Top = -Shot1.Height;
            Teki_dead[r][c] = 1;
            Score_add(rows[r].points);
        }
    }
    if (Img_ufo.Visible && hit(Shot1, Img_ufo)) {
        Img_ufo.Visible = false;
        Shot1_fly = 0;
        Shot1.Top = -Shot1.Height;
        Score_add(1000);
    }
    for (int c = 0; c < 5; ++c)
        if (Bakuha_hit[c] == 0 && hit(Shot1, Image15[c])) Bunker_hit(c);
}

// The score lives only in Lbl_score's caption, as plain decimal digits.
void Game::Score_add(int points) {
    set_caption(Lbl_score, add_decimal(Lbl_score.Caption, points));
}

}  // namespace quorvax
