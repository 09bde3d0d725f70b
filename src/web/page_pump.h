// The page's side of the pump: the browser's clock (a double of milliseconds) turned into the
// pump's whole milliseconds, the session recorded into memory, and recordings the player opens
// checked before they replace anything. Every rule of time lives in the pump (pump/pump.h).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "core/scripted_random.h"
#include "pump/pump.h"
#include "script/recorder.h"
#include "script/script.h"

namespace quorvax::web {

class PagePump {
public:
    static constexpr int no_wake = -1;
    // A recording larger than this is not read at all.
    static constexpr std::size_t max_recording_bytes = std::size_t{16} << 20;

    // A live game. seed: the random source's seed for it, as the runner's "rng seed" takes it.
    PagePump(std::uint64_t seed, TextMeasurer& measurer);
    // A fresh game that plays the recording in text at its own pace, then goes on live; or
    // nothing, with the one-line reason in error, when the text is not a recording the page
    // plays: not text, a line that does not parse, a `shot` line, or too large.
    static std::unique_ptr<PagePump> watch(std::string_view text, std::uint64_t seed,
                                           TextMeasurer& measurer, std::string& error);
    // A fresh game that follows a live game as the table sends its recording's lines
    // (follow_lines) and tells the player's time (follow_time): a watcher's. It plays what it
    // has at once up to the present, then at the clock's pace, never past the larger of the
    // time told and the last line's moment; a game more than catch_up_ms behind that goes
    // there at once. Until follow_end it steers alone.
    static std::unique_ptr<PagePump> follow(std::uint64_t seed, TextMeasurer& measurer);
    static constexpr std::int64_t catch_up_ms = 2000;
    PagePump(const PagePump&) = delete;
    PagePump& operator=(const PagePump&) = delete;

    const Game& game() const { return pump_.game(); }
    const Pump& pump() const { return pump_; }
    bool started() const { return pump_.started(); }
    bool ended() const { return pump_.ended(); }

    // Each call takes the browser's clock and returns how long to sleep before the next wake,
    // at least 1 ms, or no_wake.
    int start(double now_ms);
    int key(char16_t unit, double now_ms);
    int menu_start(double now_ms);
    int menu_end(double now_ms);
    int menu_help(double now_ms);
    int wake(double now_ms);
    // The page was hidden: it sleeps without a timer until shown again. The next event counts
    // its real time from here, so the game resumes where it stopped.
    void pause(double now_ms);
    // Virtual time up to the present, for a save; returns the wait as every event does.
    int save(double now_ms);

    // For a game sent as it is played: virtual time up to the present, and the recording's
    // "wait" lines up to it written now (none once the game has ended), so that its lines
    // tell how far the game has gone. Returns the wait as every event does.
    int flush(double now_ms);
    // The recording's lines written so far (each line a command or comment, as in script()).
    std::size_t lines() const { return text_->lines(); }
    // Lines from index first (0-based), each ended by a newline: up to most_lines of them and,
    // after the first, up to most_bytes. Empty when there is none from first.
    std::string_view lines_from(std::size_t first, std::size_t most_lines,
                                std::size_t most_bytes) const {
        return text_->lines_from(first, most_lines, most_bytes);
    }

    // What the table sent a follower since the last call: the recording's next lines, each
    // ending in a line end, and the player's time it told last (negative: none), up to which
    // the game may go on. -2, with the reason in error and the game going on untouched, when
    // the lines are not lines of a recording the page plays (as watch() judges them) or the
    // game follows none.
    int follow_more(std::string_view lines, double time_ms, double now_ms, std::string& error);
    // No more lines come: the game plays on from the last as a played recording does.
    int follow_end(double now_ms);
    bool following() const { return pump_.following(); }
    // How far the followed game may go now, and the lines it was given.
    std::int64_t follow_held() const { return pump_.held(); }
    std::size_t followed_lines() const { return followed_lines_; }

    // Everything handed to the game so far, as `quorvax --record` writes it, without its
    // end: the runner's final state after it equals game().
    std::string script() const;
    // The recording to keep: script() with `expect clock` and `expect state` for the state
    // as it stands (once the game has ended, those it ended with).
    std::string recording() const;

private:
    PagePump(std::uint64_t seed, TextMeasurer& measurer, std::unique_ptr<script::Script> watched);
    static std::int64_t whole_ms(double now_ms);
    static int wait(std::int64_t ms) { return static_cast<int>(ms); }  // within int, or -1

    ScriptedRandom rng_;
    Pump pump_;
    script::TextSink* text_;  // owned by recorder_
    script::Recorder recorder_;
    std::unique_ptr<script::Script> watched_;
    std::unique_ptr<script::DumpLines> dumps_;  // a watched recording's dumps go nowhere
    // A followed game's recording, a piece as it came: the pump reads them where they lie.
    std::deque<std::unique_ptr<script::Script>> pieces_;
    std::size_t followed_lines_ = 0;
    std::size_t followed_bytes_ = 0;
};

}  // namespace quorvax::web
