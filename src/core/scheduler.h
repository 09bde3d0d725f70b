// The virtual millisecond clock and the due times of the game's ten periodic timers.
//
// A timer armed at t is due at t + period; re-enabling a running timer keeps its due time;
// after a tick at d a timer still enabled is due at d + period, with the Interval as the tick
// left it. period = max(Interval, floor). Ties go in table order, so a run is reproducible.
#pragma once

#include <array>
#include <cstdint>

namespace quorvax {

// In the order of the game's timer table; this order breaks ties between due ticks.
enum class TimerId : std::uint8_t {
    Tmr_bakuha2, Tmr_bakuha, Tmr_dead, Timer1, Ufo_mov, Timer5, Timer4, Timer3, Tmr_teki, Tmr_ziki
};
inline constexpr int timer_count = 10;
const char* timer_name(TimerId id);

struct Timer {
    bool Enabled;
    std::int32_t Interval;  // milliseconds
    bool operator==(const Timer&) const = default;
};

using Timers = std::array<Timer, timer_count>;

class Scheduler {
public:
    static constexpr std::int64_t never = INT64_MAX;

    explicit Scheduler(std::int32_t floor_ms = 1) { set_floor(floor_ms); }

    std::int64_t now() const { return now_; }
    std::int32_t floor() const { return floor_; }
    void set_floor(std::int32_t ms) { floor_ = ms < 1 ? 1 : ms; }

    std::int64_t period(const Timer& t) const { return t.Interval > floor_ ? t.Interval : floor_; }
    std::int64_t due(TimerId id) const { return due_[index(id)]; }

    // Called when a timer goes from disabled to enabled.
    void arm(TimerId id, const Timer& t) { due_[index(id)] = now_ + period(t); }

    // The enabled timer due first, if it is due no later than limit; ties in table order.
    bool next_due(const Timers& timers, std::int64_t limit, TimerId& out) const {
        std::int64_t best = never;
        for (int i = 0; i < timer_count; ++i)
            if (timers[i].Enabled && due_[i] < best) { best = due_[i]; out = TimerId(i); }
        return best <= limit;
    }

    // The clock moves to the tick's due time before its handler runs...
    void begin_tick(TimerId id) { now_ = due_[index(id)]; }
    // ...and a timer still enabled afterwards is due again one period on.
    void end_tick(TimerId id, const Timer& t) {
        if (t.Enabled) due_[index(id)] = now_ + period(t);
    }
    // Passes over every tick of id due before `before`, as if each had been delivered and had
    // left the timer running with its period: the due time lands where those ticks leave it.
    void skip(TimerId id, const Timer& t, std::int64_t before) {
        std::int64_t& d = due_[index(id)];
        if (d >= before) return;
        const std::int64_t p = period(t);
        d += ((before - 1 - d) / p + 1) * p;
    }
    // The last tick of id due before `before`, given that every one of them is delivered with
    // the timer running as it is; `none` when it has no tick due before then.
    std::int64_t last_before(TimerId id, const Timer& t, std::int64_t before, std::int64_t none) const {
        const std::int64_t d = due_[index(id)];
        if (d >= before) return none;
        const std::int64_t p = period(t);
        return d + (before - 1 - d) / p * p;
    }
    // Time moves on to t once every tick due by then has been delivered.
    void settle(std::int64_t t) { if (t > now_) now_ = t; }

private:
    static int index(TimerId id) { return static_cast<int>(id); }

    std::int64_t now_ = 0;
    std::int32_t floor_ = 1;
    std::array<std::int64_t, timer_count> due_{};
};

}  // namespace quorvax
