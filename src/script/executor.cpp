/*
 * Runs parsed script commands on a game one at a time, dispatching on each command's action type:
 * inputs go to the game, `rng` lines to the scripted random source, `floor` to the game, dumps to
 * the line sink, and `expect` lines compare the live state with the recorded one. The first
 * command that returns a fault stops run(Script). run_script parses the whole text before any
 * command runs, so a bad line leaves the game untouched. The frame a shot draws is held by the
 * executor and reused by later shots.
 */
#include "script/executor.h"

#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

#include "script/state_dump.h"

namespace quorvax::script {

namespace {

// Where a replay's dump first parts from the recorded one, shown in both.
std::string state_difference(std::string_view got, std::string_view want) {
    // Equal dumps give an empty string, which the caller reads as no difference.
    if (got == want) return {};
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    // If the dumps first differ at index 100, from is 60, so both excerpts show up to 80
    // characters starting 40 before the difference, and the message names character 101. A
    // difference at index 10 starts both excerpts at 0. When one dump is a prefix of the other, at
    // stops at the shorter one's length.
    const std::size_t from = at > 40 ? at - 40 : 0;
    return "the replay's state differs from the recorded one at character " +
           std::to_string(at + 1) + ": replayed ..." + std::string(got.substr(from, 80)) +
           "... recorded ..." + std::string(want.substr(from, 80)) + "...";
}

// Checks the floor first, then each timer in index order, and reports only the first mismatch;
// empty when all agree.
std::string clock_difference(const Snapshot& s, const ExpectClock& want) {
    if (s.floor != want.floor)
        return "the replay's floor is " + std::to_string(s.floor) + ", the recorded one " +
               std::to_string(want.floor);
    for (int i = 0; i < timer_count; ++i)
        if (s.due[static_cast<std::size_t>(i)] != want.due[static_cast<std::size_t>(i)])
            return std::string("the replay's ") + timer_name(TimerId(i)) + " is due at " +
                   std::to_string(s.due[static_cast<std::size_t>(i)]) + ", the recorded one at " +
                   std::to_string(want.due[static_cast<std::size_t>(i)]);
    return {};
}

}  // namespace

Executor::Executor(Game& game, ScriptedRandom& rng, DumpLines& out, ShotSink shots)
    : game_(game), rng_(rng), out_(out), shots_(std::move(shots)) {}

std::optional<std::string> Executor::run(const Command& command) {
    // Once the program has ended, the game refuses its input itself; the rest would only
    // change the runner's own set-up, so only the commands that look still act.
    const bool looks = std::holds_alternative<Dump>(command.action) ||
                       std::holds_alternative<Shot>(command.action) ||
                       std::holds_alternative<ExpectState>(command.action) ||
                       std::holds_alternative<ExpectClock>(command.action);
    // Input still reaches the game after the end so that the game refuses it itself; `rng` and
    // `floor` lines are dropped without a fault.
    if (game_.ended() && !looks && !std::holds_alternative<Input>(command.action))
        return std::nullopt;
    // Stays empty unless an expect or a shot check fails inside the visit.
    std::optional<std::string> fault;
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, Input>) {
                game_.apply(a);
            } else if constexpr (std::is_same_v<A, RngSeed>) {
                // The seed is stored with the present virtual time.
                rng_.seed(a.n, game_.now());
            } else if constexpr (std::is_same_v<A, RngFixed>) {
                rng_.fix(a.r);
            } else if constexpr (std::is_same_v<A, RngNext>) {
                rng_.queue(std::vector<double>(a.rolls.begin(), a.rolls.end()));
            } else if constexpr (std::is_same_v<A, Floor>) {
                game_.set_floor(a.ms);
            } else if constexpr (std::is_same_v<A, Dump>) {
                out_.line(dump_json(game_));
            } else if constexpr (std::is_same_v<A, ExpectState>) {
                const std::string what = state_difference(dump_json(game_), a.dump);
                // ParseError is used here only to format the fault as "line N: ..." with this
                // command's line.
                if (!what.empty()) fault = ParseError{command.line, "expect state: " + what}.message();
            } else if constexpr (std::is_same_v<A, ExpectClock>) {
                const std::string what = clock_difference(game_.snapshot(), a);
                if (!what.empty()) fault = ParseError{command.line, "expect clock: " + what}.message();
            } else {
                static_assert(std::is_same_v<A, Shot>);
                // Made at the first shot: most scripts take none, and 586 KB of pixels
                // would cost the start-up its page faults.
                if (!frame_) frame_.reset(new Frame);
                render_frame(game_, *frame_);
                // This return leaves only the lambda, so fault stays empty and run reports
                // nothing.
                if (!shots_) return;
                // Dumps so far reach the output before the run may stop here.
                out_.flush();
                const std::string what = shots_(std::string(a.name), *frame_);
                if (!what.empty()) fault = ParseError{command.line, "shot: " + what}.message();
            }
        },
        command.action);
    return fault;
}

std::optional<std::string> Executor::run(const Script& script) {
    for (const Command& command : script.commands) {
        try {
            if (auto fault = run(command)) return fault;
        } catch (const std::bad_alloc&) {
            return ParseError{command.line, "out of memory"}.message();
        }
    }
    return std::nullopt;
}

int run_script(std::string_view text, Game& game, ScriptedRandom& rng, std::ostream& out,
               std::ostream& err) {
    const Script script = parse_script(text);
    // Exit codes: 2 for a parse error, 1 for a fault while running, 0 when every command ran.
    if (!script.ok()) {
        err << script.error->message() << '\n';
        return 2;
    }
    const auto fault = Executor(game, rng, out).run(script);
    // Flushes the dumps before any fault is written to err.
    out.flush();
    if (fault) {
        err << *fault << '\n';
        return 1;
    }
    return 0;
}

}  // namespace quorvax::script
