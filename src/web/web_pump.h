// The page's pump: real time from the browser turned into the game's virtual time.
//
// The window's rules (src/ui/pump.h): the timer floor is 16 ms; after every event the page
// sleeps until the first tick that could change the state (none on the title screen); a wake
// moves virtual time by the real time elapsed, except that one held up past that tick goes at
// most 250 ms beyond the last idle tick before it. Keys and menu commands first bring virtual
// time up to the present. The browser hands in its clock at every call and arms its own timer
// for the wait that comes back.
//
// The pump also writes down what it fed the core as a runner script ("rng seed", "floor",
// "wait", "key", "menu"), so that any session on the page can be replayed by quorvax-replay.
#pragma once

#include <cstdint>
#include <string>

#include "game/game.h"
#include "game/input.h"
#include "core/scripted_random.h"

namespace quorvax::web {

class WebPump {
public:
    static constexpr std::int32_t floor_ms = 16;
    static constexpr std::int64_t max_step_ms = 250;
    static constexpr int no_wake = -1;

    // seed: the random source's seed for this session, as the runner's "rng seed" takes it.
    WebPump(std::uint64_t seed, TextMeasurer& measurer);
    WebPump(const WebPump&) = delete;
    WebPump& operator=(const WebPump&) = delete;

    const Game& game() const { return game_; }

    // Each call takes the browser's clock in milliseconds and returns how long to sleep
    // before the next wake, at least 1 ms, or no_wake when nothing is due or the game ended.
    int start(double now_ms);         // Form Load at virtual t = 0
    int key(char16_t unit, double now_ms);  // one UTF-16 unit of a typed character
    int menu_start(double now_ms);    // "ゲームスタート"
    int menu_end(double now_ms);      // "終了"
    int menu_help(double now_ms);     // the title "ヘルプ": no items, nothing happens
    int wake(double now_ms);          // the browser's timer fired
    // The page was hidden: it sleeps without a timer until shown again. The next event counts
    // its real time from here, capped at one step, so the game resumes where it stopped.
    void pause(double now_ms);

    bool started() const { return started_; }
    bool ended() const { return game_.ended(); }

    // The runner script of this session so far; the runner's final state after it equals
    // game() (quorvax-replay builds the game with the same seed and floor).
    std::string script() const;

private:
    static std::int64_t whole_ms(double now_ms);
    // Moves virtual time to the clock; false when the clock had not moved on.
    bool catch_up(double now_ms);
    int after_event(std::int64_t least_wait = 1);
    // Brings virtual time up to the clock, writes the input down and hands it to the game.
    int command(const Input& input, double now_ms);
    void advance(std::int64_t ms);
    void note(const std::string& line);

    ScriptedRandom rng_;
    Game game_;
    std::int64_t last_real_ = 0;
    bool started_ = false;
    std::string log_;
    std::int64_t pending_wait_ = 0;  // virtual time not yet written down as "wait"
};

}  // namespace quorvax::web
