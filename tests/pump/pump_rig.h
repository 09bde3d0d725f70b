// The pump on a fake clock, for the fault tests and for the sleeping pump's check against
// the pump that wakes for every due tick.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fakes.h"
#include "fixed_measurer.h"
#include "invariants.h"
#include "seeded_random.h"
#include "pump/pump.h"

namespace quorvax::robust {

// The pump with a fake clock. `tt` is the time of the shell's timer: a wake comes when tt
// reaches the armed wait; `reading` turns tt into what the clock says (a fault model).
struct Rig {
    explicit Rig(Pump::Wakes wakes = Pump::Wakes::every_tick, std::uint64_t seed = 11)
        : rng(seed), pump(rng, measurer, wakes), wakes_mode(wakes) {}

    SeededRandom rng;
    FixedMeasurer measurer;
    Pump pump;
    Pump::Wakes wakes_mode;
    std::function<std::int64_t(std::int64_t)> reading = [](std::int64_t tt) { return tt; };
    std::int64_t tt = 0;
    std::int64_t wake_at = -1;  // in tt; -1: no wake armed
    std::int64_t wakes = 0;
    std::int64_t last_wake = -1;  // tt of the last wake
    std::int64_t event_tt = 0;    // tt of the last event of any kind
    std::int64_t shortest_wait = INT64_MAX;
    std::int64_t longest_step = 0;  // the most virtual time one event moved the game on
    std::int64_t last_virtual = 0;
    // The step limit: how far past the allowed end the worst step went (at most 0 is kept).
    // Every tick: 250 ms a step. Sleeping: up to the first tick that could change anything,
    // or 250 ms past the last idle tick before it.
    std::int64_t overrun = INT64_MIN;
    std::int64_t allowed_end = INT64_MAX;
    std::vector<std::string> breaches;
    Watcher watcher{Watcher::Steps::catch_up};

    // After every event, with the wait the pump gave back.
    void after_event(std::int64_t wait) {
        event_tt = tt;
        if (wait >= 0) shortest_wait = std::min<std::int64_t>(shortest_wait, wait);
        wake_at = wait < 0 ? -1 : tt + wait;
        const Game& g = pump.game();
        const std::int64_t now = g.now();
        longest_step = std::max(longest_step, now - last_virtual);
        if (now < last_virtual) breaches.push_back("virtual time went back at tt=" + std::to_string(tt));
        last_virtual = now;
        if (allowed_end != INT64_MAX) overrun = std::max(overrun, now - allowed_end);
        if (wakes_mode == Pump::Wakes::every_tick) {
            allowed_end = now + Pump::max_step_ms;
        } else {
            const std::int64_t quiet = g.quiet_until();
            allowed_end = quiet == Scheduler::never
                              ? INT64_MAX
                              : std::max(quiet, g.last_idle_tick() + Pump::max_step_ms);
        }
        for (const std::string& b : watcher.check(g, Pump::floor_ms))
            breaches.push_back(b + " at tt=" + std::to_string(tt) + ": " + summary(g));
    }

    void start() { after_event(pump.start(reading(tt))); }
    // The timer's time runs on to `until`, the pump waking wherever its timer is armed.
    void run_until(std::int64_t until) {
        while (wake_at >= 0 && wake_at <= until) {
            tt = std::max(tt, wake_at);
            ++wakes;
            last_wake = tt;
            after_event(pump.wake(reading(tt)));
        }
        tt = std::max(tt, until);
    }
    // The process is frozen for ms: no wake in between; the clock moved on meanwhile.
    void freeze(std::int64_t ms) { tt += ms; }
    void key(char16_t code) { after_event(pump.key(code, reading(tt))); }
    void menu_start() { after_event(pump.menu_start(reading(tt))); }
    void menu_end() { after_event(pump.menu_end(reading(tt))); }
};

// Stage 1 from the title, in play from tt 1100 on.
inline void start_playing(Rig& r) {
    r.start();
    r.run_until(100);
    r.key(13);
    r.key(13);
    r.run_until(1200);
    ASSERT_TRUE(r.pump.game().timer(TimerId::Tmr_teki).Enabled);
}

}  // namespace quorvax::robust
