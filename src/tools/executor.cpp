#include "tools/executor.h"

#include <type_traits>

#include "tools/state_dump.h"

namespace quorvax::script {

void Executor::run(const Command& command) {
    if (game_.ended() && !std::holds_alternative<Dump>(command.action)) return;
    std::visit(
        [this](const auto& a) {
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
            } else {
                static_assert(std::is_same_v<A, Dump>);
                out_ << dump_json(game_) << '\n';
            }
        },
        command.action);
}

void Executor::run(const Script& script) {
    for (const Command& command : script.commands) run(command);
}

int run_script(std::string_view text, Game& game, ScriptedRandom& rng, std::ostream& out,
               std::ostream& err) {
    const Script script = parse_script(text);
    if (!script.ok()) {
        err << script.error->message() << '\n';
        return 2;
    }
    Executor(game, rng, out).run(script);
    out.flush();
    return 0;
}

}  // namespace quorvax::script
