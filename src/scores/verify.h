// A recording sent to the score table, checked and replayed on the core: what the replay shows
// is the entry's score, never a number taken from the text.
//
// Accepted is what the window (`quorvax --record`) and the page write: `floor 16` and
// `rng seed` before virtual time moves (and the seed before the first key or menu command),
// then `wait`, `key` and `menu` lines and any `expect` lines, every one of which must hold. No
// `rng fixed`, `rng next`, `shot` or `dump` lines, no other floor, at most 12 virtual hours.
//
// A game is ranked once: the table tells games apart by what decided the ranked one (its
// key, Verified::game), never by the file's bytes. The ranked game is the first game of the
// recording that reached its best score. A game begins when Return on the score-table screen
// starts stage 1 (Stage_1_start): from the reset of score, lives and stage (Form Load, or
// Title_reset 2 s after GAME OVER) up to then the player's keys and the time spent change
// nothing but the clock, the timers' phases and a saucer still flying, all of which the state
// at that moment holds; no roll is drawn. It
// ends at GAME OVER (when the core decides it), at `menu end`, or with the recording. Its key
// is the SHA-256 of
//   - the generator as the game began: the engine's seed (from `rng seed` and the virtual
//     time of its last reseed) and the rolls drawn since;
//   - the whole state then, with the clock at 0 and every running timer's due time counted
//     from that moment (the floor included);
//   - for each virtual millisecond of the game in which the inputs handled changed the state,
//     that millisecond counted from the start and what they left of all a key or menu command
//     can change in play: the ship's place, the shot, the enemies counted as destroyed.
// Inputs that change nothing (a key with no use at that moment, a shot while one flies, a
// move and its reverse in one millisecond) and how or when the game was cut off are not in it:
// a copy of a game with such keys added, or cut a little later, is the same game. So comments,
// blank lines, line ends, a byte order mark, blanks, how waits are split, lines after the end
// and anything before the game began (the page's own set-up, another game played first) make
// no difference, and every input or timing that changes the game does.
// A recording in which no game began (it never left the title and score-table screens)
// played nothing: its key covers the seed alone, so however long it idles it is one entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvax::scores {

inline constexpr std::int64_t max_length_ms = 12LL * 60 * 60 * 1000;
// A recording's longest line is its `expect state` dump, a few kilobytes.
inline constexpr std::size_t max_line_bytes = 64 * 1024;
inline constexpr std::int32_t recording_floor = 16;

// The largest recording the table reads, from 12 hours of the densest input the game's own
// sources make: every repeating source held at once (the keyboard's repeat, the page's two
// touch move buttons and a pad's two directions), each typing every 33 ms, every key in a
// millisecond of its own behind a wait line of its own: at most "wait 33\n" and "key 54\n",
// 15 bytes a key, 5 keys every 33 ms. 12 h = 43,200,000 ms is 1,309,091 beats of 33 ms, so
// 1,309,091 * 5 * 15 = 98,181,825 bytes, and room for the lines around them (the comment,
// floor, seed and `expect` lines, none longer than max_line_bytes): 98,312,897 bytes, about
// 94 MiB. One key held for 12 hours (a keyboard repeating every 33 ms) writes 19.6 MB, 1.6 MB
// an hour; the limit also holds one key repeating every 6.6 ms (150 a second) for 12 hours.
inline constexpr std::int64_t densest_beat_ms = 33;
inline constexpr std::size_t densest_keys_a_beat = 5;
inline constexpr std::size_t densest_key_bytes = 15;
inline constexpr std::size_t max_recording_bytes =
    static_cast<std::size_t>((max_length_ms + densest_beat_ms - 1) / densest_beat_ms) *
        densest_keys_a_beat * densest_key_bytes +
    2 * max_line_bytes;

struct Verified {
    std::uint64_t score = 0;       // the best any game in the recording reached
    std::int32_t stage = 1;        // the stage that game reached
    std::int64_t length_ms = 0;    // the virtual time the replay ended at
    std::uint64_t seed = 0;
    std::string game;              // the ranked game's key: 64 lower-case hex digits
    // The recording as the table keeps it: its first comment line and every command line as
    // sent, in order, less their leading and trailing blanks; no other comment, no blank line,
    // no byte order mark, each line ended by LF. Verifying it gives this same Verified.
    std::string stored;
    bool operator==(const Verified&) const = default;
};

struct Refusal {
    int status;           // 400: not a script; 413: over max_recording_bytes;
                          // 422: a script, but not a fair recording
    std::string message;  // "line N: ..." where one line is at fault
};

using Verdict = std::variant<Verified, Refusal>;

// Checks the text (at most max_recording_bytes, refused before anything else is read; UTF-8
// without NUL bytes, no line over max_line_bytes), parses it with the runner's reader, checks
// that a window or the page could have written it, and replays it.
Verdict verify_recording(std::string_view text);

// How a live game's play ended: not yet; GAME OVER of its first game; "終了" (the program's
// end), after a game began or before any did.
enum class LiveEnd { none, game_over, quit };

// A recording fed a line at a time as a live game sends it, replayed as it comes on the same
// core and with the same checks as verify_recording, never from the first line again. The
// text as a whole (the lines, each ended by LF) is what verify_recording ranks once play ends.
class LiveReplay {
public:
    LiveReplay();
    ~LiveReplay();
    LiveReplay(const LiveReplay&) = delete;
    LiveReplay& operator=(const LiveReplay&) = delete;

    // Checks one line (no line end in it; number is its 1-based place in the recording) as
    // verify_recording checks a file's, and plays it. After a refusal the replay is not to
    // be fed again: a new one is fed the lines taken so far.
    std::optional<Refusal> feed(std::string_view line, std::size_t number);

    LiveEnd ended() const;
    bool began() const;             // a game began (Return on the score-table screen)
    std::int64_t now() const;       // the virtual time, ms
    // As the game shows them now; once play ended, those of the game as it ended (GAME OVER's
    // score stays on show only 2 s).
    std::uint64_t score() const;
    std::int32_t stage() const;
    std::int32_t lives() const;
    std::optional<std::uint64_t> seed() const;  // the last `rng seed` so far

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The score as the game shows it: plain decimal digits. False when it does not fit 64 bits.
bool score_value(std::string_view caption, std::uint64_t& value);

}  // namespace quorvax::scores
