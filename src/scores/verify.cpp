#include "scores/verify.h"

#include <new>
#include <optional>
#include <ostream>
#include <streambuf>
#include <type_traits>

#include "core/scripted_random.h"
#include "game/game.h"
#include "render/label_text.h"
#include "script/executor.h"
#include "script/script.h"
#include "script/utf8.h"

namespace quorvax::scores {

namespace {

using script::Command;
using script::ParseError;

Refusal bad(int status, std::size_t line, std::string what) {
    return Refusal{status, ParseError{line, std::move(what)}.message()};
}

// The bytes themselves, before the reader sees them: text, and lines of a sane length.
std::optional<Refusal> check_text(std::string_view text) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            line_start = ++i;
            continue;
        }
        if (i - line_start >= max_line_bytes)
            return bad(400, line, "longer than " + std::to_string(max_line_bytes) + " bytes");
        if (c == '\0') return bad(400, line, "a NUL byte at column " + std::to_string(i - line_start + 1));
        const std::size_t n = script::utf8_sequence(text, i);
        if (n == 0) return bad(400, line, "not UTF-8 at column " + std::to_string(i - line_start + 1));
        i += n;
    }
    return std::nullopt;
}

// What a window or page recording holds, and no more.
std::optional<Refusal> check_origin(const script::Script& parsed, std::uint64_t& seed) {
    bool time_moved = false, floor_seen = false, seed_seen = false, input_seen = false;
    std::int64_t length = 0;
    for (const Command& command : parsed.commands) {
        const std::size_t line = command.line;
        std::optional<Refusal> fault;
        std::visit(
            [&](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, Input>) {
                    if (a.kind == Input::Kind::wait) {
                        if (a.value > 0 && !floor_seen)
                            fault = bad(422, line, "time moves before `floor 16`");
                        time_moved = time_moved || a.value > 0;
                        length += a.value;
                        if (length > max_length_ms)
                            fault = bad(422, line, "the recording runs longer than 12 hours");
                    } else {
                        if (!seed_seen)
                            fault = bad(422, line, "a key or menu command before `rng seed`");
                        input_seen = true;
                    }
                } else if constexpr (std::is_same_v<A, script::Floor>) {
                    // A page that played someone's recording writes its own set-up and then the
                    // played one's: the same floor again, before time moves.
                    if (a.ms != recording_floor || time_moved)
                        fault = bad(422, line,
                                    "the window and the page write `floor 16`, before time moves");
                    floor_seen = true;
                } else if constexpr (std::is_same_v<A, script::RngSeed>) {
                    // The last seed before the first key is the game's (a played recording's
                    // seed follows the page's own); one after it would let rolls be chosen.
                    if (input_seen)
                        fault = bad(422, line,
                                    "the window and the page write `rng seed` before the first key");
                    seed_seen = true;
                    seed = a.n;
                } else if constexpr (std::is_same_v<A, script::RngFixed>) {
                    fault = bad(422, line, "`rng fixed` is not in a recording from the window or the page");
                } else if constexpr (std::is_same_v<A, script::RngNext>) {
                    fault = bad(422, line, "`rng next` is not in a recording from the window or the page");
                } else if constexpr (std::is_same_v<A, script::Shot>) {
                    fault = bad(422, line, "`shot` is not in a recording from the window or the page");
                } else if constexpr (std::is_same_v<A, script::Dump>) {
                    fault = bad(422, line, "`dump` is not in a recording from the window or the page");
                }
            },
            command.action);
        if (fault) return fault;
    }
    if (!floor_seen) return Refusal{422, "no `floor 16` line: not a recording from the window or the page"};
    if (!seed_seen) return Refusal{422, "no `rng seed` line: not a recording from the window or the page"};
    return std::nullopt;
}

// Swallows what the executor would print; the accepted lines print nothing anyway.
class NullBuffer final : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
};

// The replay, watching the score. The score only grows during a game and drops back to 0
// only in Title_reset, which only Timer1's tick runs (2 s after GAME OVER); no tick due in
// the same millisecond before Timer1 (the blasts, Tmr_dead) scores. So each game's best is
// its score just before that tick, or at the end of the recording.
class Replay {
public:
    Replay() : out_(&null_), game_(rng_, measurer_, 1), executor_(game_, rng_, out_) {
        game_.Form_Load();
    }

    std::optional<Refusal> run(const script::Script& parsed) {
        for (const Command& command : parsed.commands) {
            const auto* input = std::get_if<Input>(&command.action);
            if (input != nullptr && input->kind == Input::Kind::wait) {
                wait(input->value);
                continue;
            }
            if (auto fault = executor_.run(command)) return Refusal{422, *fault};
        }
        if (!observe()) return Refusal{422, "the score does not fit in 64 bits"};
        return std::nullopt;
    }

    Verified result(std::uint64_t seed) const {
        return Verified{best_, best_stage_, game_.now(), seed};
    }

private:
    // Moves the clock on by ms as the game would in one step, stopping just before every
    // Timer1 tick in it to see the game's score before it is reset.
    void wait(std::int64_t ms) {
        if (game_.ended()) return;  // an ended program's clock stands still
        const std::int64_t end = game_.now() + ms;
        while (game_.now() < end) {
            const Timer& t1 = game_.timer(TimerId::Timer1);
            if (t1.Enabled && game_.due(TimerId::Timer1) <= end) {
                const std::int64_t due = game_.due(TimerId::Timer1);
                game_.advance(due - 1 - game_.now());
                observe();
                game_.advance(1);
            } else {
                // Timer1 switched on inside this step is due a whole period after it.
                const std::int64_t period = std::max<std::int64_t>(t1.Interval, game_.floor());
                game_.advance(std::min(end - game_.now(), period));
            }
        }
    }

    bool observe() {
        std::uint64_t score = 0;
        if (!score_value(game_.Lbl_score.Caption, score)) return false;
        if (score > best_) {
            best_ = score;
            best_stage_ = game_.Stage_no;
        }
        return true;
    }

    NullBuffer null_;
    std::ostream out_;
    ScriptedRandom rng_;
    GlyphMeasurer measurer_;
    Game game_;
    script::Executor executor_;
    std::uint64_t best_ = 0;
    std::int32_t best_stage_ = 1;
};

}  // namespace

bool score_value(std::string_view caption, std::uint64_t& value) {
    value = 0;
    if (caption.empty()) return false;
    for (const char c : caption) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - d) / 10) return false;
        value = value * 10 + d;
    }
    return true;
}

Verdict verify_recording(std::string_view text) {
    try {
        if (auto fault = check_text(text)) return *fault;
        const script::Script parsed = script::parse_script(text);
        if (!parsed.ok()) return Refusal{400, parsed.error->message()};
        std::uint64_t seed = 0;
        if (auto fault = check_origin(parsed, seed)) return *fault;
        auto replay = std::make_unique<Replay>();
        if (auto fault = replay->run(parsed)) return *fault;
        return replay->result(seed);
    } catch (const std::bad_alloc&) {
        return Refusal{503, "out of memory while checking the recording"};
    }
}

}  // namespace quorvax::scores
