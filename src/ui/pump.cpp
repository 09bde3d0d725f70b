#include "ui/pump.h"

#include <algorithm>
#include <climits>

namespace quorvax {

Pump::Pump(Clock& clock, RandomSource& rng, TextMeasurer& measurer, QObject* parent, Wakes wakes)
    : QObject(parent), clock_(clock), wakes_(wakes), game_(rng, measurer, floor_ms) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Pump::wake);
}

void Pump::start() {
    if (started_) return;
    started_ = true;
    last_real_ = clock_.now_ms();
    game_.Form_Load();
    run_due_playback();  // a script's set-up, and anything else it does at t = 0
    after_event();
}

void Pump::play(const script::Script& script, ScriptedRandom& rng, std::ostream& out) {
    if (started_) return;
    player_ = std::make_unique<script::Executor>(game_, rng, out);
    out_ = &out;
    next_ = script.commands.begin();
    end_ = script.commands.end();
    next_at_ = 0;
    skip_waits();
}

void Pump::skip_waits() {
    for (; next_ != end_; ++next_) {
        const auto* input = std::get_if<Input>(&next_->action);
        if (input == nullptr || input->kind != Input::Kind::wait) break;
        next_at_ += input->value;
    }
}

void Pump::key(char16_t unit) {
    if (!started_ || finished_ || playing()) return;
    catch_up();
    handle(Input::key(static_cast<std::uint16_t>(unit)));
    after_event();
}

void Pump::menu_start() {
    if (!started_ || finished_ || playing()) return;
    catch_up();
    handle(Input::menu(MenuCommand::start));
    after_event();
}

void Pump::menu_end() {
    if (finished_) return;
    if (started_) catch_up();
    next_ = end_;
    handle(Input::menu(MenuCommand::end));
    after_event();
}

void Pump::handle(const Input& input) {
    game_.apply(input);
    if (log_) log_(game_.now(), input);
}

void Pump::advance_by(std::int64_t ms) {
    const std::int64_t target = game_.now() + ms;
    while (playing() && next_at_ <= target && !game_.ended()) {
        game_.apply(Input::wait(next_at_ - game_.now()));
        run_due_playback();
    }
    game_.apply(Input::wait(target - game_.now()));
}

void Pump::run_due_playback() {
    while (playing() && next_at_ <= game_.now()) {
        const script::Command command = *next_;
        ++next_;
        skip_waits();
        if (std::holds_alternative<script::Shot>(command.action)) continue;
        const auto fault = player_->run(command);
        // A reader of the dumps sees each as it happens, not a buffer's worth cut anywhere.
        if (std::holds_alternative<script::Dump>(command.action)) out_->flush();
        if (fault && playback_fault_.empty()) playback_fault_ = *fault;
        if (!fault && (std::holds_alternative<script::ExpectState>(command.action) ||
                       std::holds_alternative<script::ExpectClock>(command.action)))
            ++expectations_met_;
    }
}

void Pump::wake() {
    if (!started_ || finished_) return;
    // The timer fired, so real time has passed; a clock that says otherwise is stuck. Waking
    // again in 1 ms would only find it stuck again, so the next look comes a frame later.
    const bool moved = catch_up();
    after_event(moved ? 1 : floor_ms);
}

int Pump::wake_in_ms() const {
    return timer_.isActive() ? timer_.interval() : -1;
}

bool Pump::catch_up() {
    const std::int64_t real = clock_.now_ms();
    const std::int64_t elapsed = real - last_real_;
    last_real_ = real;
    // A clock that stands still or steps back moves nothing; the next step counts from here.
    if (elapsed <= 0) return false;
    if (wakes_ == Wakes::every_tick) {
        advance_by(std::min(elapsed, max_step_ms));
        return true;
    }
    // Up to the first tick that could change something, the pump slept by its own choice:
    // all that time counts, as it would have in steps of a tick each.
    const std::int64_t quiet = game_.quiet_until();
    const std::int64_t now = game_.now();
    if (quiet == Scheduler::never || elapsed <= quiet - now) {
        advance_by(elapsed);
        return true;
    }
    // Later than that the process was held up. A pump waking for every tick would have looked
    // last at the last idle tick before the change, and would now go at most 250 ms on.
    const std::int64_t idle = game_.last_idle_tick() - now;
    advance_by(std::min(elapsed, idle + max_step_ms));
    return true;
}

void Pump::after_event(std::int64_t least_wait) {
    if (game_.ended()) {
        timer_.stop();
        finished_ = true;
        emit stepped();
        emit finished();
        return;
    }
    std::int64_t due = wakes_ == Wakes::every_tick ? game_.next_due() : game_.quiet_until();
    if (playing()) due = std::min(due, next_at_);
    if (due == Scheduler::never) {
        timer_.stop();
    } else {
        // Ticks due now were delivered above, so the wait is at least 1 ms: never a busy loop.
        const std::int64_t wait = std::clamp<std::int64_t>(due - game_.now(), least_wait, INT_MAX);
        timer_.start(static_cast<int>(wait));
    }
    emit stepped();
}

}  // namespace quorvax
