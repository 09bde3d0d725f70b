// Runs parsed script commands on a game: the clock, keys, menus, the random source, dumps and
// shots.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "game/game.h"
#include "render/frame.h"
#include "script/script.h"
#include "core/scripted_random.h"

namespace quorvax::script {

// Takes a `shot`: the name and the frame; returns what went wrong, or an empty string.
using ShotSink = std::function<std::string(const std::string& name, const Frame& frame)>;

class Executor {
public:
    // rng must be the random source the game was built with; dumps go to out, a line each.
    // Without a sink a shot still draws its frame and writes nothing.
    Executor(Game& game, ScriptedRandom& rng, std::ostream& out, ShotSink shots = {});

    // Once the game has ended only dump, shot and expect still act. A shot that cannot be
    // kept, or a state that differs from an expected one, returns "line N: ..." and the run
    // stops there.
    std::optional<std::string> run(const Command& command);
    // Every command in order; running out of memory stops it too, as "line N: out of memory".
    std::optional<std::string> run(const Script& script);

private:
    Game& game_;
    ScriptedRandom& rng_;
    std::ostream& out_;
    ShotSink shots_;
    std::unique_ptr<Frame> frame_;
};

// Parses the whole text first; a bad line goes to err as "line N: ..." and nothing runs (2).
// Otherwise runs every command (0).
int run_script(std::string_view text, Game& game, ScriptedRandom& rng, std::ostream& out,
               std::ostream& err);

}  // namespace quorvax::script
