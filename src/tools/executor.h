// Runs parsed script commands on a game: the clock, keys, menus, the random source and dumps.
#pragma once

#include <ostream>
#include <string_view>

#include "game/game.h"
#include "tools/script.h"
#include "tools/scripted_random.h"

namespace quorvax::script {

class Executor {
public:
    // rng must be the random source the game was built with; dumps go to out, a line each.
    Executor(Game& game, ScriptedRandom& rng, std::ostream& out)
        : game_(game), rng_(rng), out_(out) {}

    // Once the game has ended only dump still acts.
    void run(const Command& command);
    void run(const Script& script);

private:
    Game& game_;
    ScriptedRandom& rng_;
    std::ostream& out_;
};

// Parses the whole text first; a bad line goes to err as "line N: ..." and nothing runs (2).
// Otherwise runs every command (0).
int run_script(std::string_view text, Game& game, ScriptedRandom& rng, std::ostream& out,
               std::ostream& err);

}  // namespace quorvax::script
