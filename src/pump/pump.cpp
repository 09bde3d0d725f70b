#include "pump/pump.h"

#include <algorithm>
#include <climits>

namespace quorvax {

Pump::Pump(RandomSource& rng, TextMeasurer& measurer, Wakes wakes)
    : wakes_(wakes), game_(rng, measurer, floor_ms) {}

std::int64_t Pump::start(std::int64_t now_ms) {
    if (started_) return after_event();
    started_ = true;
    last_real_ = now_ms;
    game_.Form_Load();
    run_due_playback();  // a script's set-up, and anything else it does at t = 0
    return after_event();
}

void Pump::play(const script::Script& script, ScriptedRandom& rng, script::DumpLines& out) {
    if (started_) return;
    player_ = std::make_unique<script::Executor>(game_, rng, out);
    out_ = &out;
    played_ = true;
    next_ = script.commands.begin();
    end_ = script.commands.end();
    next_at_ = 0;
    skip_waits();
}

void Pump::follow(ScriptedRandom& rng, script::DumpLines& out) {
    if (started_) return;
    player_ = std::make_unique<script::Executor>(game_, rng, out);
    out_ = &out;
    played_ = true;
    following_ = true;
    next_ = end_ = script::Commands::const_iterator();
    next_at_ = hold_ = given_at_ = 0;
}

std::int64_t Pump::more(const script::Script& script, std::int64_t now_ms) {
    if (!following()) return started_ && !finished_ ? after_event() : no_wake;
    if (started_) catch_up(now_ms);
    for (const script::Command& command : script.commands) {
        const auto* input = std::get_if<Input>(&command.action);
        if (input != nullptr && input->kind == Input::Kind::wait) given_at_ += input->value;
    }
    // A command may run at its time once it is here, whatever the hold said before.
    hold_ = std::max(hold_, given_at_);
    pieces_.push_back(&script.commands);
    skip_waits();
    if (!started_) return no_wake;
    run_due_playback();
    return after_event();
}

std::int64_t Pump::hold(std::int64_t ms, std::int64_t now_ms) {
    if (!following()) return started_ && !finished_ ? after_event() : no_wake;
    if (!started_) {
        hold_ = std::max(hold_, ms);
        return no_wake;
    }
    catch_up(now_ms);
    hold_ = std::max(hold_, ms);
    return after_event();
}

std::int64_t Pump::skip(std::int64_t now_ms) {
    if (!started_ || finished_) return no_wake;
    if (!following()) return after_event();
    catch_up(now_ms);
    if (hold_ > game_.now()) advance_by(hold_ - game_.now(), false);
    return after_event();
}

std::int64_t Pump::close(std::int64_t now_ms) {
    if (!following()) return started_ && !finished_ ? after_event() : no_wake;
    if (started_) catch_up(now_ms);
    following_ = false;
    // The time held past the last command is the script's trailing wait.
    std::size_t line = 0;
    script::for_each_wait(hold_ - given_at_, [&](std::int64_t ms) {
        closing_.push(++line, Input::wait(ms));
    });
    if (!closing_.empty()) {
        pieces_.push_back(&closing_);
        skip_waits();
    }
    return started_ ? after_event() : no_wake;
}

bool Pump::playing() const {
    if (commands_left()) return true;
    if (following()) return true;
    // Past the last command only its trailing waits are left; an ended game's clock stands.
    return played_ && !stopped_ && !game_.ended() && game_.now() < next_at_;
}

Pump::Playback Pump::playback() const {
    if (!played_) return Playback::none;
    if (stopped_) return Playback::stopped;
    if (playing()) return Playback::playing;
    if (!playback_fault_.empty()) return Playback::differed;
    return expectations_met_ == 0 ? Playback::unchecked : Playback::as_recorded;
}

void Pump::skip_waits() {
    for (;;) {
        if (next_ == end_) {
            // The next piece of a followed script, if it came.
            if (pieces_.empty()) return;
            next_ = pieces_.front()->begin();
            end_ = pieces_.front()->end();
            pieces_.pop_front();
            continue;
        }
        const auto* input = std::get_if<Input>(&next_->action);
        if (input == nullptr || input->kind != Input::Kind::wait) return;
        next_at_ += input->value;
        ++next_;
    }
}

std::int64_t Pump::key(char16_t unit, std::int64_t now_ms) {
    return command(Input::key(static_cast<std::uint16_t>(unit)), now_ms);
}
std::int64_t Pump::menu_start(std::int64_t now_ms) {
    return command(Input::menu(MenuCommand::start), now_ms);
}
std::int64_t Pump::menu_help(std::int64_t now_ms) {
    return command(Input::menu(MenuCommand::help), now_ms);
}

std::int64_t Pump::command(const Input& input, std::int64_t now_ms) {
    if (!started_ || finished_) return no_wake;
    catch_up(now_ms);
    // While a script plays it alone steers; the key still brought time up to the present.
    if (!playing()) handle(input);
    return after_event();
}

std::int64_t Pump::menu_end(std::int64_t now_ms) {
    if (finished_) return no_wake;
    if (started_) catch_up(now_ms);
    if (playing()) {
        stopped_ = true;
        next_ = end_;
        pieces_.clear();
        following_ = false;
    }
    handle(Input::menu(MenuCommand::end));
    return after_event();
}

std::int64_t Pump::wake(std::int64_t now_ms) {
    if (!started_ || finished_) return no_wake;
    // The timer fired, so real time has passed; a clock that says otherwise is stuck. Waking
    // again in 1 ms would only find it stuck again, so the next look comes a frame later.
    const bool moved = catch_up(now_ms, true);
    return after_event(moved ? 1 : floor_ms);
}

std::int64_t Pump::sync(std::int64_t now_ms) {
    if (!started_ || finished_) return no_wake;
    catch_up(now_ms);
    return after_event();
}

void Pump::handle(const Input& input) {
    game_.apply(input);
    if (recorder_ != nullptr) recorder_->input(game_.now(), input);
}

std::int64_t Pump::advance_by(std::int64_t ms, bool stop_at_script_end) {
    // A followed script's time goes no further than its hold; past the commands it has, it
    // waits there for more.
    const std::int64_t target = std::max(game_.now(), std::min(game_.now() + ms, limit()));
    const bool was_playing = playing();
    while (playing() && next_at_ <= target && !game_.ended() && (commands_left() || !following_)) {
        game_.apply(Input::wait(next_at_ - game_.now()));
        run_due_playback();
    }
    if (stop_at_script_end && was_playing && !playing()) return target - game_.now();
    game_.apply(Input::wait(target - game_.now()));
    return 0;
}

void Pump::run_due_playback() {
    // Once the game has ended its clock stands still, and what the script still holds (its
    // last checks) runs at once, as in the runner.
    while (commands_left() && (next_at_ <= game_.now() || game_.ended())) {
        const script::Command command = *next_;
        ++next_;
        skip_waits();
        if (std::holds_alternative<script::Shot>(command.action)) continue;
        const auto fault = player_->run(command);
        // A reader of the dumps sees each as it happens, not a buffer's worth cut anywhere.
        if (std::holds_alternative<script::Dump>(command.action)) out_->flush();
        if (fault && playback_fault_.empty()) playback_fault_ = *fault;
        const bool check = std::holds_alternative<script::ExpectState>(command.action) ||
                           std::holds_alternative<script::ExpectClock>(command.action);
        if (check && !fault) ++expectations_met_;
        if (recorder_ == nullptr || check ||
            std::holds_alternative<script::Dump>(command.action))
            continue;
        // What drove the game goes into the recording: its inputs and its set-up.
        if (const auto* input = std::get_if<Input>(&command.action))
            recorder_->input(game_.now(), *input);
        else
            recorder_->command(game_.now(), script::script_line(command.action));
    }
}

bool Pump::catch_up(std::int64_t now_ms, bool stop_at_script_end) {
    // Differences are taken in unsigned arithmetic, so a clock anywhere in its range, or
    // jumping across it, never overflows; a step back reads as a huge step and is refused.
    const auto diff = static_cast<std::uint64_t>(now_ms) - static_cast<std::uint64_t>(last_real_);
    last_real_ = now_ms;
    // A clock that stands still or steps back moves nothing; the next step counts from here.
    if (diff == 0 || diff > static_cast<std::uint64_t>(INT64_MAX)) return false;
    const auto elapsed = static_cast<std::int64_t>(diff);
    std::int64_t step = elapsed;
    if (wakes_ == Wakes::every_tick) {
        step = std::min(elapsed, max_step_ms);
    } else {
        // Up to the first tick that could change something, the pump slept by its own choice:
        // all that time counts, as it would have in steps of a tick each.
        const std::int64_t quiet = game_.quiet_until();
        const std::int64_t now = game_.now();
        // Later than that the process was held up. A pump waking for every tick would have
        // looked last at the last idle tick before the change, and would now go at most 250 ms
        // on.
        if (quiet != Scheduler::never && elapsed > quiet - now)
            step = std::min(elapsed, game_.last_idle_tick() - now + max_step_ms);
    }
    const std::int64_t left = advance_by(step, stop_at_script_end);
    // What a step stopped at the script's end did not take is still to come.
    last_real_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(now_ms) -
                                           static_cast<std::uint64_t>(left));
    return true;
}

std::int64_t Pump::after_event(std::int64_t least_wait) {
    if (game_.ended()) {
        if (!finished_) {
            finished_ = true;
            run_due_playback();
            if (recorder_ != nullptr) recorder_->end(game_);
        }
        return no_wake;
    }
    std::int64_t due = wakes_ == Wakes::every_tick ? game_.next_due() : game_.quiet_until();
    if (playing() && (commands_left() || !following_)) due = std::min(due, next_at_);
    if (due == Scheduler::never) return no_wake;
    // Held: nothing to wake for until the hold moves on (the shell calls again then).
    if (following() && due > hold_) return no_wake;
    // Ticks due now were delivered above, so the wait is at least 1 ms: never a busy loop.
    return std::clamp<std::int64_t>(due - game_.now(), least_wait, INT_MAX);
}

}  // namespace quorvax
