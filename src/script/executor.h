// Runs parsed script commands on a game: the clock, keys, menus, the random source, dumps and
// shots.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "game/game.h"
#include "render/frame.h"
#include "script/script.h"
#include "core/scripted_random.h"

namespace quorvax::script {

// Takes a `shot`: the name and the frame; returns what went wrong, or an empty string.
using ShotSink = std::function<std::string(const std::string& name, const Frame& frame)>;

// Where a script's dumps go: a line each, and what is written handed on at a flush.
class DumpLines {
public:
    virtual ~DumpLines() = default;
    virtual void line(std::string_view text) = 0;
    virtual void flush() {}
};

// Dumps written to a stream. (The page has no stream: its C++ library's stream and locale
// code would be most of its WebAssembly, so nothing there makes one of these.)
class StreamLines final : public DumpLines {
public:
    explicit StreamLines(std::ostream& out) : out_(out) {}
    void line(std::string_view text) override { out_ << text << '\n'; }
    void flush() override { out_.flush(); }

private:
    std::ostream& out_;
};

class Executor {
public:
    // rng must be the random source the game was built with; dumps go to out, a line each.
    // Without a sink a shot still draws its frame and writes nothing.
    Executor(Game& game, ScriptedRandom& rng, DumpLines& out, ShotSink shots = {});
    Executor(Game& game, ScriptedRandom& rng, std::ostream& out, ShotSink shots = {})
        : owned_(std::make_unique<StreamLines>(out)), game_(game), rng_(rng), out_(*owned_),
          shots_(std::move(shots)) {}

    // Once the game has ended only dump, shot and expect still act. A shot that cannot be
    // kept, or a state that differs from an expected one, returns "line N: ..." and the run
    // stops there.
    std::optional<std::string> run(const Command& command);
    // Every command in order; running out of memory stops it too, as "line N: out of memory".
    std::optional<std::string> run(const Script& script);

private:
    std::unique_ptr<DumpLines> owned_;  // the stream's lines, when given a stream
    Game& game_;
    ScriptedRandom& rng_;
    DumpLines& out_;
    ShotSink shots_;
    std::unique_ptr<Frame> frame_;
};

// Parses the whole text first; a bad line goes to err as "line N: ..." and nothing runs (2).
// Otherwise runs every command (0).
int run_script(std::string_view text, Game& game, ScriptedRandom& rng, std::ostream& out,
               std::ostream& err);

}  // namespace quorvax::script
