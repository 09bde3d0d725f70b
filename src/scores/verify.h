// A recording sent to the score table, checked and replayed on the core: what the replay shows
// is the entry's score, never a number taken from the text.
//
// Accepted is what the window (`quorvax --record`) and the page write: `floor 16` before
// virtual time moves, one `rng seed` before the first key or menu command, then `wait`, `key`
// and `menu` lines and any `expect` lines, every one of which must hold. No `rng fixed`,
// `rng next`, `shot` or `dump` lines, no other floor, at most 12 virtual hours.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quorvax::scores {

inline constexpr std::int64_t max_length_ms = 12LL * 60 * 60 * 1000;
// A recording's longest line is its `expect state` dump, a few kilobytes.
inline constexpr std::size_t max_line_bytes = 64 * 1024;
inline constexpr std::int32_t recording_floor = 16;

struct Verified {
    std::uint64_t score = 0;       // the best any game in the recording reached
    std::int32_t stage = 1;        // the stage that game reached
    std::int64_t length_ms = 0;    // the virtual time the replay ended at
    std::uint64_t seed = 0;
};

struct Refusal {
    int status;           // 400: not a script; 422: a script, but not a fair recording
    std::string message;  // "line N: ..." where one line is at fault
};

using Verdict = std::variant<Verified, Refusal>;

// Checks the text (UTF-8 without NUL bytes, no line over max_line_bytes), parses it with the
// runner's reader, checks that a window or the page could have written it, and replays it.
Verdict verify_recording(std::string_view text);

// The score as the game shows it: plain decimal digits. False when it does not fit 64 bits.
bool score_value(std::string_view caption, std::uint64_t& value);

}  // namespace quorvax::scores
