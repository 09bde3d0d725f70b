// The pump: the one place where real time enters the game, for every shell.
//
// It owns the Game (timer floor 16 ms). Each call hands in the real clock's reading in
// milliseconds and gets back how long to sleep before the next wake (at least 1 ms), or
// no_wake; the shell arms its own timer with that and forwards input, nothing more.
//
// At each wake virtual time moves on by the real time elapsed since the last step. A wake
// that comes late because the process was held up goes at most 250 ms past the last tick a
// pump waking for every tick would have seen, so a stalled process resumes where it stopped
// instead of firing a burst of catch-up ticks. A clock that stands still or steps back moves
// nothing. Key characters and menu commands first bring virtual time up to the present,
// delivering every tick due by then, and are then handled.
//
// The wait is for the first tick that could change the state (Game::quiet_until), not for
// every due tick: on the title screen there is none at all and the shell sleeps until a key
// or a menu command. Ticks that change nothing still count: virtual time, the state and every
// timer's phase come out exactly as from a pump that wakes for every due tick
// (Wakes::every_tick, kept to check that against).
//
// It can write everything it hands the game to a recorder, and play a script at the script's
// own virtual times in place of the keyboard, checking its `expect` lines as the runner does.
#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <string>

#include "core/scripted_random.h"
#include "game/game.h"
#include "script/executor.h"
#include "script/recorder.h"
#include "script/script.h"

namespace quorvax {

class Pump {
public:
    static constexpr std::int32_t floor_ms = 16;
    static constexpr std::int64_t max_step_ms = 250;
    static constexpr std::int64_t no_wake = -1;

    enum class Wakes : std::uint8_t {
        when_needed,  // for the first tick that could change the state
        every_tick,   // for every due tick, idle or not
    };

    // Where a played script stands.
    enum class Playback : std::uint8_t {
        none,         // nothing was played
        playing,      // commands are still to come
        as_recorded,  // every command ran and every `expect` held
        differed,     // every command ran; an `expect` did not hold (playback_fault says which)
        stopped,      // "終了" came before its end
        unchecked,    // every command ran; it had no `expect` to check
    };

    Pump(RandomSource& rng, TextMeasurer& measurer, Wakes wakes = Wakes::when_needed);
    Pump(const Pump&) = delete;
    Pump& operator=(const Pump&) = delete;

    const Game& game() const { return game_; }
    bool started() const { return started_; }
    bool ended() const { return game_.ended(); }

    // Each event takes the real clock's reading and returns the wait before the next wake.
    // Form Load at virtual t = 0, whatever the clock reads.
    std::int64_t start(std::int64_t now_ms);
    // One UTF-16 unit of a typed key's text.
    std::int64_t key(char16_t unit, std::int64_t now_ms);
    std::int64_t menu_start(std::int64_t now_ms);  // "ゲームスタート"
    std::int64_t menu_end(std::int64_t now_ms);    // "終了", and closing the window
    std::int64_t menu_help(std::int64_t now_ms);   // the title "ヘルプ": changes nothing
    // The shell's timer fired.
    std::int64_t wake(std::int64_t now_ms);
    // Virtual time up to the present with no input: before the state is looked at (a save),
    // or before the shell sleeps without a timer (a hidden page).
    std::int64_t sync(std::int64_t now_ms);

    // Before start(): every key and menu command the game handles from now on goes to the
    // recorder at its virtual time, and the state the game ends in after the last one. A
    // played script's own set-up lines go to it too, so the recording replays what was seen.
    // The recorder outlives the pump.
    void record(script::Recorder& recorder) { recorder_ = &recorder; }

    // Before start(): plays a script's commands at their virtual times in place of the
    // keyboard, then goes on live. Its rng lines act on rng (the game's random source); its
    // dumps go to out, each line whole and flushed as it is made, as the runner's; its shots
    // are not taken. Only "終了" still acts while it plays. The script outlives the pump.
    void play(const script::Script& script, ScriptedRandom& rng, script::DumpLines& out);
    void play(const script::Script& script, ScriptedRandom& rng, std::ostream& out) {
        stream_lines_ = std::make_unique<script::StreamLines>(out);
        play(script, rng, *stream_lines_);
    }
    // Before start(): plays a script that is still being written, a live game's as it comes:
    // its commands come in pieces (more()), each run at its virtual time as play() runs them,
    // and virtual time never passes what hold() allows, so that no command comes after its
    // time. It steers alone until close(), even with no command left; "終了" stops it.
    void follow(ScriptedRandom& rng, script::DumpLines& out);
    // The commands that come after those given so far; the script outlives the pump. Those
    // due now (at the time held) run at once.
    std::int64_t more(const script::Script& script, std::int64_t now_ms);
    // Virtual time may go on up to ms (a smaller ms changes nothing). The real time before
    // now_ms counted against the hold as it was: a game that waited at its hold goes on from
    // there at the clock's pace.
    std::int64_t hold(std::int64_t ms, std::int64_t now_ms);
    // Virtual time to the hold at once, every command on the way run at its own time.
    std::int64_t skip(std::int64_t now_ms);
    // No more commands come: the script is played as any other from here, and ends with the
    // last one, or with the time held past it, as a trailing wait.
    std::int64_t close(std::int64_t now_ms);
    // A followed script is open and playing.
    bool following() const { return following_ && !stopped_ && !game_.ended(); }
    std::int64_t held() const { return hold_; }

    // Commands are still to come, or the script's last wait has not run out: a script that
    // ends in `wait N` holds the game for those N ms, as the runner's does.
    bool playing() const;
    Playback playback() const;
    // Empty while every `expect` of the script has held; else the first that did not,
    // as "line N: …".
    const std::string& playback_fault() const { return playback_fault_; }
    // How many `expect` lines of the script held.
    int expectations_met() const { return expectations_met_; }

private:
    // Brings virtual time up to the clock, hands the input to the game and writes it down.
    std::int64_t command(const Input& input, std::int64_t now_ms);
    // Moves virtual time to the clock; false when the clock had not moved on. With
    // stop_at_script_end (a wake), a step that ends the played script stops at its end: the
    // state is then the one the runner ends the script in, and the real time past the end is
    // counted at the next event, so that no input lands a millisecond earlier.
    bool catch_up(std::int64_t now_ms, bool stop_at_script_end = false);
    // Moves virtual time on by ms, running the played script's commands at their times;
    // returns the milliseconds it did not take because it stopped at the script's end.
    std::int64_t advance_by(std::int64_t ms, bool stop_at_script_end);
    void run_due_playback();
    void handle(const Input& input);
    std::int64_t after_event(std::int64_t least_wait = 1);
    // Moves next_ past the waits before the next other command, adding them to next_at_;
    // after the last command, next_at_ is where the script's trailing waits end.
    void skip_waits();
    bool commands_left() const { return next_ != end_; }
    // Virtual time may not pass this now.
    std::int64_t limit() const { return following_ ? hold_ : INT64_MAX; }

    Wakes wakes_;
    Game game_;
    std::int64_t last_real_ = 0;
    bool started_ = false;
    bool finished_ = false;  // the end was seen and written down
    script::Recorder* recorder_ = nullptr;
    // The played script is read where it lies, one command at a time: the next command that
    // is not a wait, and its virtual time.
    bool played_ = false;
    bool stopped_ = false;
    script::Commands::const_iterator next_, end_;
    std::int64_t next_at_ = 0;
    // A followed script: the pieces after the one being read, and how far time may go.
    std::deque<const script::Commands*> pieces_;
    bool following_ = false;
    std::int64_t hold_ = 0;
    std::int64_t given_at_ = 0;      // where the waits of every piece given end
    script::Commands closing_;       // the time held past the last piece, when closed
    std::unique_ptr<script::Executor> player_;
    script::DumpLines* out_ = nullptr;  // where the script's dumps go
    std::unique_ptr<script::DumpLines> stream_lines_;  // out_, when given a stream
    std::string playback_fault_;
    int expectations_met_ = 0;
};

}  // namespace quorvax
