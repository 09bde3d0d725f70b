// The game loop on one page: the clock delivers due ticks in order, passing over the ticks
// that cannot change anything, and each timer's tick runs its handler below, in the order of
// the timer table. The procedures the handlers call live in play/ and flow/.
#include "game/game.h"

namespace quorvax {

// Virtual time goes no further than this, some 146 million years: due times stay far from
// overflow however absurd a wait.
constexpr std::int64_t last_time = Scheduler::never / 2;

void Game::advance(std::int64_t ms) {
    if (ms < 0) return;
    const std::int64_t now = clock_.now();
    const std::int64_t target = ms < last_time - now ? now + ms : last_time;
    TimerId id{};
    for (;;) {
        if (skip_idle_) skip_idle_ticks(target);
        if (!clock_.next_due(timers, target, id)) break;
        clock_.begin_tick(id);
        tick(id);
        clock_.end_tick(id, timer(id));
    }
    clock_.settle(target);
}

std::int64_t Game::next_due() const {
    if (ended_) return Scheduler::never;
    TimerId id{};
    if (!clock_.next_due(timers, Scheduler::never - 1, id)) return Scheduler::never;
    return clock_.due(id);
}

bool Game::ufo_idle() const {
    if (Img_ufo.Visible) return false;
    for (const auto& row : Teki_dead)
        for (std::int16_t dead : row)
            if (dead != 1) return true;  // Stage_clear would return at once
    return false;
}

std::int64_t Game::quiet_until() const {
    if (ended_) return Scheduler::never;
    std::int64_t first = Scheduler::never;
    for (int i = 0; i < timer_count; ++i) {
        if (!timers[i].Enabled) continue;
        if (TimerId(i) == Ufo_mov && ufo_idle()) continue;
        if (clock_.due(TimerId(i)) < first) first = clock_.due(TimerId(i));
    }
    return first;
}

std::int64_t Game::last_idle_tick() const {
    const std::int64_t quiet = quiet_until();
    if (quiet == Scheduler::never || !timer(Ufo_mov).Enabled || !ufo_idle()) return now();
    // Only Ufo_mov can be due before the first change; nothing else runs in between.
    return clock_.last_before(Ufo_mov, timer(Ufo_mov), quiet, now());
}

// Until the first tick that can change something, Ufo_mov's ticks find the same state each
// time and so change nothing either. A tie with that tick is left to run in table order.
void Game::skip_idle_ticks(std::int64_t target) {
    if (!timer(Ufo_mov).Enabled || !ufo_idle()) return;
    const std::int64_t quiet = quiet_until();
    clock_.skip(Ufo_mov, timer(Ufo_mov), quiet <= target ? quiet : target + 1);
}

void Game::tick(TimerId id) {
    switch (id) {
        case Tmr_bakuha2: Tmr_bakuha2_Timer(); break;
        case Tmr_bakuha: Tmr_bakuha_Timer(); break;
        case Tmr_dead: Tmr_dead_Timer(); break;
        case Timer1: Timer1_Timer(); break;
        case Ufo_mov: Ufo_mov_Timer(); break;
        case Timer5: Timer5_Timer(); break;
        case Timer4: Timer4_Timer(); break;
        case Timer3: Timer3_Timer(); break;
        case Tmr_teki: Tmr_teki_Timer(); break;
        case Tmr_ziki: Tmr_ziki_Timer(); break;
    }
}

// --- The ten timers' ticks, in table order ---

void Game::Tmr_bakuha2_Timer() {
    Image15[Bakuha_no].Visible = false;
    disable(Tmr_bakuha2);
}

// Both blast ticks act on the bunker hit last: a newer hit takes the timers over, and the
// bunker it takes them from keeps the picture it had.
void Game::Tmr_bakuha_Timer() {
    Image15[Bakuha_no].Picture = Bakuha2.Picture;
    enable(Tmr_bakuha2);
    disable(Tmr_bakuha);
}

void Game::Tmr_dead_Timer() {
    if (Lives == 3) {
        Image1[1].Visible = false;
        set_caption(Label4, "2");
        Lives = static_cast<std::int16_t>(Lives - 1);
    } else if (Lives == 2) {
        Image1[0].Visible = false;
        set_caption(Label4, "1");
        Lives = static_cast<std::int16_t>(Lives - 1);
    }
    for (int c = 0; c < 5; ++c) {
        Shot2[c].Visible = false;
        Teki1[c].Visible = false;
        Teki2[c].Visible = false;
        Teki3[c].Visible = false;
        Shot2[c].Top = 0;
    }
    Teki_dir = 0;
    Shot1_fly = 0;
    Shot1.Top = -Shot1.Height;
    centre_banner();  // the current stage's START caption comes into view
    Stage_init();
    timer(Tmr_teki).Interval = stage_start_pace(Stage_no < 4 ? Stage_no : 4);
    enable(Timer5);
    disable(Tmr_dead);
}

void Game::Timer1_Timer() {
    Title_reset();
    Label.Left = W;  // out of sight until the next START banner
    disable(Timer1);
}

// Runs for the life of the program. While nothing is cleared and no saucer flies its ticks
// change nothing, and advance() passes over them without running them.
void Game::Ufo_mov_Timer() {
    Stage_clear();
    if (Img_ufo.Visible && Img_ufo.Left > -Img_ufo.Width) {
        Img_ufo.Left = Img_ufo.Left - 100;
    } else {
        Img_ufo.Visible = false;
    }
}

void Game::Timer5_Timer() {
    Label.ForeColor = red;
    set_caption(Label, stage_caption(Stage_no, "START"));  // not re-centred
    if (Clear_wait == 1) {
        enable(Timer4);
    } else {
        enable(Timer3);
    }
}

void Game::Timer4_Timer() {
    enable(Timer3);
    Clear_wait = 0;
}

// The scroll: 300 twips right a tick, play (re)started at every moving tick, until the
// banner's Left passes W; that stop tick switches off all three sequencing timers.
void Game::Timer3_Timer() {
    if (Label.Left > W) {
        disable(Timer5);
        disable(Timer4);
        disable(Timer3);
        return;
    }
    Label.Left = Label.Left + 300;
    Stage_go();
}

void Game::Tmr_teki_Timer() {
    if (Game_mode == 1) Teki_mov();
    if (timer(Tmr_teki).Interval > 10) timer(Tmr_teki).Interval -= 2;
    invasion_test();
    Ufo_spawn_roll();  // runs even when the invasion test has just cost the ship
}

void Game::Tmr_ziki_Timer() {
    if (Game_mode != 1) return;
    Shot1_mov();
    Shot1_hit();
    Shot2_mov();
    Teki_fire();
    Shot2_hit();
}

}  // namespace quorvax
