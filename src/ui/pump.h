// The pump: the one place where real time enters the game.
//
// It owns the Game (timer floor 16 ms) and one precise single-shot timer. At each wake it
// moves virtual time on by the real time elapsed since the last step. A wake that comes late
// because the process was held up goes at most 250 ms past the last tick a pump waking for
// every tick would have seen, so a stalled process resumes where it stopped instead of firing
// a burst of catch-up ticks. Key characters and menu commands first bring virtual time up to
// the present, delivering every tick due by then, and are then handled.
//
// The timer is armed for the first tick that could change the state (Game::quiet_until), not
// for every due tick: on the title screen nothing is armed at all and the process sleeps
// until a key or a menu command. Ticks that change nothing still count: virtual time, the
// state and every timer's phase come out exactly as from a pump that wakes for every due tick
// (Wakes::every_tick, kept to check that against).
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "game/game.h"
#include "script/executor.h"
#include "script/script.h"
#include "ui/clock.h"

namespace quorvax {

class Pump final : public QObject {
    Q_OBJECT
public:
    static constexpr std::int32_t floor_ms = 16;
    static constexpr std::int64_t max_step_ms = 250;

    enum class Wakes : std::uint8_t {
        when_needed,  // for the first tick that could change the state
        every_tick,   // for every due tick, idle or not
    };

    Pump(Clock& clock, RandomSource& rng, TextMeasurer& measurer, QObject* parent = nullptr,
         Wakes wakes = Wakes::when_needed);

    const Game& game() const { return game_; }

    // Form Load at virtual t = 0, now on the real clock; then the first wake is armed.
    void start();

    // One UTF-16 unit of a typed key's text.
    void key(char16_t unit);
    void menu_start();  // "ゲームスタート"
    void menu_end();    // "終了", and closing the window

    // Milliseconds until the armed wake, or -1 when none is armed.
    int wake_in_ms() const;

    // Every key and menu command the game handles from now on, with its virtual time.
    void set_input_log(std::function<void(std::int64_t t, const Input& input)> log) {
        log_ = std::move(log);
    }

    // Before start(): plays a script's commands at their virtual times in place of the
    // keyboard, then goes on live. Its rng lines act on rng (the game's random source); its
    // dumps go to out, each line whole and flushed as it is made, as the runner's; its shots
    // are not taken. Only "終了" still acts while it plays.
    void play(const script::Script& script, ScriptedRandom& rng, std::ostream& out);
    bool playing() const { return next_ != end_; }
    // Empty while every `expect` of the script has held; else the first that did not.
    const std::string& playback_fault() const { return playback_fault_; }
    // How many `expect` lines of the script held.
    int expectations_met() const { return expectations_met_; }

public slots:
    // The timer's wake; public so that a test on a fake clock can stand in for the timer.
    void wake();

signals:
    // After every event: the state may have changed.
    void stepped();
    // The game has ended; sent once.
    void finished();

private:
    // Moves virtual time to the clock; false when the clock had not moved on.
    bool catch_up();
    // Moves virtual time on by ms, running the played script's commands at their times.
    void advance_by(std::int64_t ms);
    void run_due_playback();
    void handle(const Input& input);
    void after_event(std::int64_t least_wait = 1);

    // Moves next_ past the waits before the next other command, adding them to next_at_.
    void skip_waits();

    Clock& clock_;
    Wakes wakes_;
    Game game_;
    QTimer timer_;
    std::int64_t last_real_ = 0;
    bool started_ = false;
    bool finished_ = false;
    std::function<void(std::int64_t, const Input&)> log_;
    // The played script is read where it lies, one command at a time (it outlives the pump):
    // the next command that is not a wait, and its virtual time.
    script::Commands::const_iterator next_, end_;
    std::int64_t next_at_ = 0;
    std::unique_ptr<script::Executor> player_;
    std::ostream* out_ = nullptr;  // where the script's dumps go
    std::string playback_fault_;
    int expectations_met_ = 0;
};

}  // namespace quorvax
