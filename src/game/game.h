// The game: Form1's state plus every procedure and event handler, on a virtual clock.
//
// No Qt here. The owner hands in a random source and a text measurer, calls Form_Load at
// t = 0, then feeds key characters and menu commands and advances the clock. Handlers keep
// the game's own names and do their steps in the game's own order, one step a line.
#pragma once

#include <cstdint>
#include <string>

#include "game/form1.h"
#include "game/input.h"
#include "core/random_source.h"
#include "core/scheduler.h"
#include "core/text_measurer.h"

namespace quorvax {

struct Snapshot {
    Form1 form;
    std::int64_t now;
    std::int32_t floor;
    // When each running timer is next due; -1 for a stopped one, whose old due time means
    // nothing.
    std::array<std::int64_t, timer_count> due;
    bool ended;
    bool operator==(const Snapshot&) const = default;
};

class Game : public Form1 {
public:
    Game(RandomSource& rng, TextMeasurer& measurer, std::int32_t floor_ms = 1);
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // --- Outside events (game/) ---
    // Every key, menu command and wait from outside comes through here. Once the program has
    // ended nothing acts: its clock stands still and its keys and menus do nothing.
    void apply(const Input& input);
    void Form_Load();
    void Form_KeyPress(std::uint16_t KeyAscii);
    void menu_start();  // "ゲームスタート": acts only while the item is enabled
    void Gstart_Click();
    void End_Click();   // "終了": the program ends at once
    bool ended() const { return ended_; }

    // --- The clock ---
    std::int64_t now() const { return clock_.now(); }
    // Delivers every tick due up to now + ms, in order, and moves the clock there. Ticks that
    // provably change nothing (Ufo_mov's with the saucer hidden and the stage not cleared)
    // are passed over in bulk: the state and every due time end as if each had run.
    void advance(std::int64_t ms);
    // The time of the next due tick, or Scheduler::never when no timer runs.
    std::int64_t next_due() const;
    // The earliest due tick that could change the state, read from the state alone: every
    // tick due before it changes nothing. Scheduler::never when no tick can change anything
    // before the next key or menu command. Never later than the first real change.
    std::int64_t quiet_until() const;
    // The last tick due before quiet_until() (now() when there is none): where a clock that
    // woke for every due tick would have looked last before the next change.
    std::int64_t last_idle_tick() const;
    // When a timer is next due (its last due time if it is not running).
    std::int64_t due(TimerId id) const { return clock_.due(id); }
    // Off: every due tick runs, idle or not. The same states and due times, only slower;
    // there to check the bulk pass against.
    void set_skip_idle(bool on) { skip_idle_ = on; }
    // From now on no timer ticks more often than every ms. Given at t = 0, before any tick,
    // it is the floor the program started with: every running timer is armed anew by it.
    void set_floor(std::int32_t ms);
    std::int32_t floor() const { return clock_.floor(); }

    // The whole state as one value: the window, the clock and the due times, the floor and
    // whether the program has ended.
    Snapshot snapshot() const;

    // --- Timers ---
    using enum TimerId;
    Timer& timer(TimerId id) { return timers[static_cast<int>(id)]; }
    const Timer& timer(TimerId id) const { return timers[static_cast<int>(id)]; }
    void enable(TimerId id);
    void disable(TimerId id) { timer(id).Enabled = false; }
    void tick(TimerId id);

    // A label takes the size of its caption at once; a right-aligned one keeps its right edge.
    void set_caption(LabelCtl& label, std::string caption);
    void centre_banner() { Label.Left = W / 2 - Label.Width / 2; }

    // --- Enemy formation (play/formation.cpp) ---
    void Teki_place();
    void Teki_line();
    void Teki_mov();
    void Tmr_teki_Timer();
    void invasion_test();

    // --- Player ship and shot (play/ship.cpp) ---
    void Tmr_ziki_Timer();
    void Ziki_left();
    void Ziki_right();
    void Shot1_fire();
    void Teki_all_dead();
    void Shot1_mov();
    void Shot1_hit();
    void Score_add(int points);

    // --- Enemy fire (play/enemy_fire.cpp) ---
    void Shot2_mov();
    void Teki_fire();
    void Shot2_hit();

    // --- Saucer (play/saucer.cpp) ---
    void Ufo_spawn_roll();
    void Ufo_mov_Timer();

    // --- Bunkers (play/bunkers.cpp) ---
    void Bunker_reset();
    void Bunker_hit(int c);
    void Tmr_bakuha_Timer();
    void Tmr_bakuha2_Timer();

    // --- Stage sequence and banners (flow/stage.cpp) ---
    void Stage_init();
    void Stage_go();
    void Stage_clear();
    void Timer5_Timer();
    void Timer4_Timer();
    void Timer3_Timer();
    void Stage_1_start();

    // --- Lives, death and game over (flow/lives.cpp) ---
    void Ziki_hit();
    void Ziki_lost();
    void Game_over();
    void Tmr_dead_Timer();
    void Timer1_Timer();
    void Title_reset();

private:
    void Fire_from(int c, const ImageCtl& shooter);
    // Ufo_mov's tick changes nothing: the saucer is hidden and the stage is not cleared.
    bool ufo_idle() const;
    // Passes over Ufo_mov's idle ticks due before the next change and no later than target.
    void skip_idle_ticks(std::int64_t target);

    RandomSource& rng_;
    TextMeasurer& measurer_;
    Scheduler clock_;
    bool ended_ = false;
    bool skip_idle_ = true;
};

// Tmr_teki's interval as stage n starts from the top: 801, 601, 401 ms for stages 1 to 3, and
// 201 ms for a lost life's restart from stage 4 on. A cleared stage 3 hands its own pace on.
constexpr std::int32_t stage_start_pace(int stage_no) { return 801 - 200 * (stage_no - 1); }

// "STAGE " + n + " START" and the like: n in plain decimal.
std::string stage_caption(std::int16_t stage_no, const char* word);

// Adds points to a score held as plain decimal digits; exact for any length.
std::string add_decimal(const std::string& score, int points);

}  // namespace quorvax
