/*
 * Drives a Pump from Qt. Each entry point reads the real clock, passes the event to the pump with
 * that time, and hands the returned wait to arm. arm re-arms a precise single-shot timer whose
 * timeout calls wake, emits stepped after each event, and emits finished once the pump has ended;
 * after that it ignores further answers until restart builds a new Pump. With hold_starts on,
 * Return and the menu start go through hold first, which may divert them to start_held;
 * release_start replays them later.
 */
#include "ui/window_pump.h"

namespace quorvax {

WindowPump::WindowPump(Clock& clock, RandomSource& rng, TextMeasurer& measurer, QObject* parent,
                       Pump::Wakes wakes)
    : QObject(parent),
      clock_(clock),
      rng_(rng),
      measurer_(measurer),
      wakes_(wakes),
      pump_(std::make_unique<Pump>(rng, measurer, wakes)) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &WindowPump::wake);
}

void WindowPump::start() { arm(pump_->start(clock_.now_ms())); }
void WindowPump::menu_end() { arm(pump_->menu_end(clock_.now_ms())); }
void WindowPump::wake() { arm(pump_->wake(clock_.now_ms())); }
void WindowPump::sync() { arm(pump_->sync(clock_.now_ms())); }

void WindowPump::key(char16_t unit) {
    const std::int64_t now = clock_.now_ms();
    // Only '\r' can be held; every other unit goes straight to the pump.
    if (unit == u'\r' && hold(StartCommand::key_return, now)) return;
    arm(pump_->key(unit, now));
}

void WindowPump::menu_start() {
    const std::int64_t now = clock_.now_ms();
    if (hold(StartCommand::menu, now)) return;
    arm(pump_->menu_start(now));
}

bool WindowPump::hold(StartCommand command, std::int64_t now) {
    // Nothing is held before start() or after the game has ended.
    if (!hold_starts_ || !pump_->started() || pump_->ended()) return false;
    // The same reading again below moves nothing: the command lands where it would have.
    arm(pump_->sync(now));
    const Game& g = pump_->game();
    // Form_KeyPress and Gstart_Click: Return starts from the title while no enemy marches.
    const bool starts = command == StartCommand::menu
                            ? g.Gstart.Enabled
                            : g.Game_mode == 0 && !g.timer(TimerId::Tmr_teki).Enabled;
    if (!starts) return false;
    emit start_held(command);
    return true;
}

void WindowPump::release_start(StartCommand command) {
    const std::int64_t now = clock_.now_ms();
    arm(command == StartCommand::menu ? pump_->menu_start(now) : pump_->key(u'\r', now));
}

void WindowPump::restart() {
    timer_.stop();
    finished_ = false;
    // The old pump lives in old until this function returns, so handlers of restarted() run while
    // its Game still exists.
    std::unique_ptr<Pump> old = std::exchange(pump_, std::make_unique<Pump>(rng_, measurer_, wakes_));
    emit restarted();  // before the old game goes: nothing draws it any more
}

int WindowPump::wake_in_ms() const { return timer_.isActive() ? timer_.interval() : -1; }

void WindowPump::arm(std::int64_t wait) {
    // Once finished, answers are dropped: no timer is armed and no signal is sent until restart
    // clears the flag.
    if (finished_) return;
    if (wait == Pump::no_wake)
        timer_.stop();
    else
        timer_.start(static_cast<int>(wait));  // the pump keeps it within int
    emit stepped();
    if (pump_->ended()) {
        finished_ = true;
        emit finished();
    }
}

}  // namespace quorvax
