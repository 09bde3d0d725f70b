#include "ui/window_pump.h"

namespace quorvax {

WindowPump::WindowPump(Clock& clock, RandomSource& rng, TextMeasurer& measurer, QObject* parent,
                       Pump::Wakes wakes)
    : QObject(parent), clock_(clock), pump_(rng, measurer, wakes) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &WindowPump::wake);
}

void WindowPump::start() { arm(pump_.start(clock_.now_ms())); }
void WindowPump::key(char16_t unit) { arm(pump_.key(unit, clock_.now_ms())); }
void WindowPump::menu_start() { arm(pump_.menu_start(clock_.now_ms())); }
void WindowPump::menu_end() { arm(pump_.menu_end(clock_.now_ms())); }
void WindowPump::wake() { arm(pump_.wake(clock_.now_ms())); }

int WindowPump::wake_in_ms() const { return timer_.isActive() ? timer_.interval() : -1; }

void WindowPump::arm(std::int64_t wait) {
    if (finished_) return;
    if (wait == Pump::no_wake)
        timer_.stop();
    else
        timer_.start(static_cast<int>(wait));  // the pump keeps it within int
    emit stepped();
    if (pump_.ended()) {
        finished_ = true;
        emit finished();
    }
}

}  // namespace quorvax
