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
