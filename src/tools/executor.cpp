/*
 * Carries out script commands on a game one at a time. run(Command) dispatches on the action
 * variant with one branch per alternative. The last branch is checked by static_assert, so an
 * action type without a branch does not compile. run(Script) runs commands in order and stops at
 * the first fault. run_script parses the whole text first and returns 2 for a parse error, 1 for a
 * fault and 0 otherwise.
 */
#include "tools/executor.h"

#include <type_traits>

#include "tools/state_dump.h"

namespace quorvax::script {

// One frame is allocated here and reused by every shot.
Executor::Executor(Game& game, ScriptedRandom& rng, std::ostream& out, ShotSink shots)
    : game_(game), rng_(rng), out_(out), shots_(std::move(shots)), frame_(std::make_unique<Frame>()) {}

std::optional<std::string> Executor::run(const Command& command) {
    const bool looks = std::holds_alternative<Dump>(command.action) ||
                       std::holds_alternative<Shot>(command.action);
    // After the game ends, only Dump and Shot act; anything else is skipped with no fault.
    if (game_.ended() && !looks) return std::nullopt;
    std::optional<std::string> fault;
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, Wait>) {
                game_.advance(a.ms);
            } else if constexpr (std::is_same_v<A, Key>) {
                game_.Form_KeyPress(a.code);
            } else if constexpr (std::is_same_v<A, Menu>) {
                switch (a.item) {
                    case MenuItem::start: game_.menu_start(); break;
                    case MenuItem::end: game_.End_Click(); break;
                    case MenuItem::help: break;  // a title with no items
                }
            } else if constexpr (std::is_same_v<A, RngSeed>) {
                rng_.seed(a.n, game_.now());
            } else if constexpr (std::is_same_v<A, RngFixed>) {
                rng_.fix(a.r);
            } else if constexpr (std::is_same_v<A, RngNext>) {
                rng_.queue(a.rolls);
            } else if constexpr (std::is_same_v<A, Floor>) {
                game_.set_floor(a.ms);
            } else if constexpr (std::is_same_v<A, Dump>) {
                out_ << dump_json(game_) << '\n';
            } else {
                static_assert(std::is_same_v<A, Shot>);
                render_frame(game_, *frame_);
                // Without a sink the frame is still rendered, but nothing is saved and no fault
                // arises.
                if (!shots_) return;
                // Dumps so far reach the output before the run may stop here.
                out_.flush();
                const std::string what = shots_(a.name, *frame_);
                // An empty string from the sink means the shot succeeded.
                if (!what.empty()) fault = ParseError{command.line, "shot: " + what}.message();
            }
        },
        command.action);
    return fault;
}

std::optional<std::string> Executor::run(const Script& script) {
    for (const Command& command : script.commands)
        if (auto fault = run(command)) return fault;
    return std::nullopt;
}

int run_script(std::string_view text, Game& game, ScriptedRandom& rng, std::ostream& out,
               std::ostream& err) {
    const Script script = parse_script(text);
    if (!script.ok()) {
        err << script.error->message() << '\n';
        return 2;
    }
    const auto fault = Executor(game, rng, out).run(script);
    // Flushed even when there is a fault, so the dumps appear before the error is reported.
    out.flush();
    if (fault) {
        err << *fault << '\n';
        return 1;
    }
    return 0;
}

}  // namespace quorvax::script
