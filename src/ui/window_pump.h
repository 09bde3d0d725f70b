// The window's side of the pump: the real clock read at every event, one precise single-shot
// timer armed with the wait the pump gives back, and the window's input forwarded. Every rule
// of time lives in the pump (pump/pump.h).
#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

#include "pump/pump.h"
#include "ui/clock.h"

namespace quorvax {

class WindowPump final : public QObject {
    Q_OBJECT
public:
    // What starts a game from the title: Return, or "ゲームスタート".
    enum class StartCommand { key_return, menu };

    WindowPump(Clock& clock, RandomSource& rng, TextMeasurer& measurer, QObject* parent = nullptr,
               Pump::Wakes wakes = Pump::Wakes::when_needed);

    const Game& game() const { return pump_->game(); }
    // Recording and playback are set up on it before start().
    Pump& pump() { return *pump_; }
    const Pump& pump() const { return *pump_; }

    // Form Load at virtual t = 0; then the first wake is armed.
    void start();

    // Milliseconds until the armed wake, or -1 when none is armed.
    int wake_in_ms() const;

    // A new game in place of this one, from nothing: the pump is built afresh on the same
    // clock and random source (seeded by the caller first) and waits for start(). Whatever
    // the old game had armed is dropped; restarted() tells the window to draw the new one.
    void restart();

    // With the hold on, a command that would start a game from the title (Return while the
    // title shows, "ゲームスタート") is not handed to the game: start_held says so and the
    // shell decides (a live game asks the table first); release_start hands it to the game
    // at the present moment. Time is first brought up to the present, so "the title shows" is
    // what the game shows when the command comes.
    void hold_starts(bool on) { hold_starts_ = on; }
    void release_start(StartCommand command);

public slots:
    // One UTF-16 unit of a typed key's text.
    void key(char16_t unit);
    void menu_start();  // "ゲームスタート"
    void menu_end();    // "終了", and closing the window
    // The timer's wake; public so that a test can stand in for the timer.
    void wake();
    // Virtual time up to the present with no input, as a wake would bring it: before the
    // game's time is told to someone.
    void sync();

signals:
    // After every event: the state may have changed.
    void stepped();
    // The game has ended; sent once.
    void finished();
    // restart() has made a new game.
    void restarted();
    // With hold_starts on: a command that would have started a game from the title.
    void start_held(StartCommand command);

private:
    // Arms the timer with the pump's answer and tells the window.
    void arm(std::int64_t wait);
    // With the hold on, whether the command would start a game now; then start_held is sent.
    bool hold(StartCommand command, std::int64_t now);

    Clock& clock_;
    RandomSource& rng_;
    TextMeasurer& measurer_;
    Pump::Wakes wakes_;
    std::unique_ptr<Pump> pump_;
    QTimer timer_;
    bool finished_ = false;
    bool hold_starts_ = false;
};

}  // namespace quorvax
