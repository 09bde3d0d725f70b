// The window's side of the pump: the real clock read at every event, one precise single-shot
// timer armed with the wait the pump gives back, and the window's input forwarded. Every rule
// of time lives in the pump (pump/pump.h).
#pragma once

#include <QObject>
#include <QTimer>

#include "pump/pump.h"
#include "ui/clock.h"

namespace quorvax {

class WindowPump final : public QObject {
    Q_OBJECT
public:
    WindowPump(Clock& clock, RandomSource& rng, TextMeasurer& measurer, QObject* parent = nullptr,
               Pump::Wakes wakes = Pump::Wakes::when_needed);

    const Game& game() const { return pump_.game(); }
    // Recording and playback are set up on it before start().
    Pump& pump() { return pump_; }
    const Pump& pump() const { return pump_; }

    // Form Load at virtual t = 0; then the first wake is armed.
    void start();

    // Milliseconds until the armed wake, or -1 when none is armed.
    int wake_in_ms() const;

public slots:
    // One UTF-16 unit of a typed key's text.
    void key(char16_t unit);
    void menu_start();  // "ゲームスタート"
    void menu_end();    // "終了", and closing the window
    // The timer's wake; public so that a test can stand in for the timer.
    void wake();

signals:
    // After every event: the state may have changed.
    void stepped();
    // The game has ended; sent once.
    void finished();

private:
    // Arms the timer with the pump's answer and tells the window.
    void arm(std::int64_t wait);

    Clock& clock_;
    Pump pump_;
    QTimer timer_;
    bool finished_ = false;
};

}  // namespace quorvax
