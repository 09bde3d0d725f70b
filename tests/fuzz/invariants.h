// What the game's state keeps between any two events, checked from outside the core.
//
// Two kinds: rules of one state (flags only 0 or 1, the lives display following Lives, the
// formation on its track, ...) and rules of a change (the screens go round 0 → 2 → 1 → 0,
// the score only grows within a game, an ended program changes no more). Each rule was
// worked out from the handlers: a breach is a fault in the core or in this list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/game.h"

namespace quorvax::robust {

// The rules of one state. floor_bound is the largest timer floor the game has had (a due
// tick armed under an older, larger floor may still lie that far ahead). Empty when all hold.
std::vector<std::string> state_breaches(const Game& g, std::int32_t floor_bound);

// Checks every state of one game in turn, against the rules of a state and of a change.
class Watcher {
public:
    // What may happen between two checks.
    enum class Steps {
        tick,        // one event, or the ticks due at one time: at most one life goes
        wait,        // one event, or a whole wait's ticks
        catch_up,    // a wait's ticks and then one event, as the game's pump runs them
    };
    explicit Watcher(Steps steps = Steps::tick) : steps_(steps) {}
    std::vector<std::string> check(const Game& g, std::int32_t floor_bound);

private:
    Steps steps_;
    struct Seen {
        std::int64_t t;
        std::int16_t Game_mode, Stage_no, Lives;
        std::string score;
    };
    std::optional<Seen> last_;
    std::optional<Form1> at_end_;  // the state when the program ended; it must not change
};

// A one-line picture of the state for failure messages.
std::string summary(const Game& g);

// Scores are plain decimal of any length: compares them as numbers.
bool score_less(const std::string& a, const std::string& b);

}  // namespace quorvax::robust
