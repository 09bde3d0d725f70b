// The runner's script language: one command a line, parsed whole before anything runs.
//
//   wait MS            advance the virtual clock MS ms (0 .. max_wait_ms), every due tick in order
//   key CODE           a key character, decimal 0 .. 65535
//   menu start|end|help
//   rng seed N         N in 0 .. 2^64-1
//   rng fixed R        0 <= R < 1
//   rng next R1 R2 ... at least one value, each 0 <= R < 1
//   floor MS           the timer floor, 1 .. 2^31-1
//   dump               the whole state as one JSON line
//   expect state JSON  the state must be exactly this dump (a recording's last lines)
//   expect clock F D0 .. D9
//                      the floor must be F and the ten timers due at D0 .. D9 (-1: stopped)
//   shot NAME          the frame as NAME.png in the shots folder; NAME is 1 to 64 letters,
//                      digits, '-' and '_', each name once in a script
//
// Words are separated by spaces or tabs; a trailing CR is ignored. A line that is empty or
// whose first non-blank character is '#' is a comment. A '#' anywhere else is not special,
// so "wait 5 # pause" is refused for its extra argument. Numbers are plain decimal digits
// (no sign, no hex); R may use a fraction and an exponent ("0.25", "5e-1").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "game/input.h"
#include "core/scheduler.h"

namespace quorvax::script {

// One wait may span at most a virtual day (86.4 million ticks of Ufo_mov at floor 1, well
// under a second of real time); longer spans are written as several waits.
inline constexpr std::int64_t max_wait_ms = 86'400'000;

inline constexpr std::size_t max_shot_name = 64;

struct RngSeed { std::uint64_t n; };
struct RngFixed { double r; };
struct RngNext { std::vector<double> rolls; };
struct Floor { std::int32_t ms; };
struct Dump {};
struct Shot { std::string name; };
struct ExpectState { std::string dump; };
struct ExpectClock {
    std::int32_t floor;
    std::array<std::int64_t, timer_count> due;
};

// wait, key and menu are the game's own input; the rest set the runner up or look.
using Action = std::variant<Input, RngSeed, RngFixed, RngNext, Floor, Dump, Shot, ExpectState,
                            ExpectClock>;

struct Command {
    std::size_t line;  // 1-based, for messages
    Action action;
};

struct ParseError {
    std::size_t line;
    std::string what;
    // "line N: <what>"
    std::string message() const;
};

struct Script {
    std::vector<Command> commands;
    std::optional<ParseError> error;  // the first bad line; commands is then empty
    bool ok() const { return !error; }
};

Script parse_script(std::string_view text);

// An input as a script line: "wait 120", "key 54", "menu start".
std::string script_line(const Input& input);

// The line of the first `shot` command, or 0 when the script takes none.
std::size_t first_shot_line(const Script& script);

}  // namespace quorvax::script
