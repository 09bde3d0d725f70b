// The clock's delivery of ticks, timer switching, and self-sizing labels.
#include "game/game.h"

#include <cmath>
#include <utility>

namespace quorvax {

Game::Game(RandomSource& rng, TextMeasurer& measurer, std::int32_t floor_ms)
    : rng_(rng), measurer_(measurer), clock_(floor_ms) {
    // Ufo_mov runs from the moment the window exists.
    clock_.arm(Ufo_mov, timer(Ufo_mov));
}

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

void Game::set_floor(std::int32_t ms) {
    clock_.set_floor(ms);
    // Before the first tick every running timer was armed at t = 0: a floor given now is the
    // floor the program started with, so a script can begin as the window began.
    if (now() == 0)
        for (int i = 0; i < timer_count; ++i)
            if (timers[i].Enabled) clock_.arm(TimerId(i), timers[i]);
}

Snapshot Game::snapshot() const {
    Snapshot s{*this, now(), floor(), {}, ended_};
    for (int i = 0; i < timer_count; ++i)
        s.due[i] = timers[i].Enabled ? clock_.due(TimerId(i)) : -1;
    return s;
}

void Game::enable(TimerId id) {
    Timer& t = timer(id);
    if (t.Enabled) return;  // a running timer keeps its period
    t.Enabled = true;
    clock_.arm(id, t);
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

void Game::set_caption(LabelCtl& label, std::string caption) {
    const TextSize size = measurer_.measure(caption, label.Font);
    const float width = static_cast<float>(std::ceil(size.width_px)) * twips_per_pixel;
    const float height = static_cast<float>(std::ceil(size.height_px)) * twips_per_pixel;
    if (label.Alignment == Align::right) label.Left = label.Left + label.Width - width;
    label.Caption = std::move(caption);
    label.Width = width;
    label.Height = height;
}

std::string stage_caption(std::int16_t stage_no, const char* word) {
    return "STAGE " + std::to_string(stage_no) + " " + word;
}

std::string add_decimal(const std::string& score, int points) {
    // Schoolbook addition on the digits, so the score never overflows however long it grows.
    std::string digits;
    for (char ch : score)
        if (ch >= '0' && ch <= '9') digits += ch;
    if (digits.empty()) digits = "0";
    long long carry = points < 0 ? 0 : points;
    for (auto it = digits.rbegin(); it != digits.rend() && carry > 0; ++it) {
        const long long d = (*it - '0') + carry;
        *it = static_cast<char>('0' + d % 10);
        carry = d / 10;
    }
    while (carry > 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
        carry /= 10;
    }
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

}  // namespace quorvax
