#include "web/web_pump.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "script/script.h"

namespace quorvax::web {

WebPump::WebPump(std::uint64_t seed, TextMeasurer& measurer)
    : game_(rng_, measurer, floor_ms) {
    // Seeded before Form Load, whose reseed "from the clock" then follows the seed at t = 0:
    // exactly what the runner's "rng seed" does at t = 0 after its own Form Load.
    rng_.seed(seed, 0);
    log_ = "rng seed " + std::to_string(seed) + "\nfloor " + std::to_string(floor_ms) + "\n";
}

std::int64_t WebPump::whole_ms(double now_ms) {
    if (!std::isfinite(now_ms)) return 0;
    return static_cast<std::int64_t>(std::floor(now_ms));
}

int WebPump::start(double now_ms) {
    if (started_) return after_event();
    started_ = true;
    last_real_ = whole_ms(now_ms);
    game_.Form_Load();
    return after_event();
}

int WebPump::key(char16_t unit, double now_ms) {
    return command(Input::key(static_cast<std::uint16_t>(unit)), now_ms);
}
int WebPump::menu_start(double now_ms) { return command(Input::menu(MenuCommand::start), now_ms); }
int WebPump::menu_end(double now_ms) { return command(Input::menu(MenuCommand::end), now_ms); }
int WebPump::menu_help(double now_ms) { return command(Input::menu(MenuCommand::help), now_ms); }

int WebPump::command(const Input& input, double now_ms) {
    if (!started_ || ended()) return no_wake;
    catch_up(now_ms);
    if (input.kind == Input::Kind::key) {
        note("key " + std::to_string(input.code()));
    } else {
        static constexpr const char* names[] = {"menu start", "menu end", "menu help"};
        note(names[static_cast<int>(input.command())]);
    }
    game_.apply(input);
    return after_event();
}

int WebPump::wake(double now_ms) {
    if (!started_ || ended()) return no_wake;
    // A timer fired, so real time has passed; a clock that says otherwise is stuck, and the
    // next look comes a frame later rather than in 1 ms.
    const bool moved = catch_up(now_ms);
    return after_event(moved ? 1 : floor_ms);
}

void WebPump::pause(double now_ms) {
    if (!started_ || ended()) return;
    catch_up(now_ms);
}

bool WebPump::catch_up(double now_ms) {
    const std::int64_t real = whole_ms(now_ms);
    const std::int64_t elapsed = real - last_real_;
    last_real_ = real;
    if (elapsed <= 0) return false;
    // Up to the first tick that could change something the page slept by its own choice, and
    // all that time counts. Past it the page was held up (a busy or hidden tab): at most
    // 250 ms beyond the last idle tick, where a page waking for every tick would have looked.
    const std::int64_t quiet = game_.quiet_until();
    const std::int64_t now = game_.now();
    if (quiet == Scheduler::never || elapsed <= quiet - now) {
        advance(elapsed);
    } else {
        advance(std::min(elapsed, game_.last_idle_tick() - now + max_step_ms));
    }
    return true;
}

void WebPump::advance(std::int64_t ms) {
    game_.apply(Input::wait(ms));
    pending_wait_ += ms;
}

int WebPump::after_event(std::int64_t least_wait) {
    if (ended()) return no_wake;
    const std::int64_t due = game_.quiet_until();
    if (due == Scheduler::never) return no_wake;
    // Ticks due now were delivered, so the wait is at least 1 ms: never a busy loop.
    return static_cast<int>(std::clamp<std::int64_t>(due - game_.now(), least_wait, INT_MAX));
}

namespace {

void append_waits(std::string& text, std::int64_t ms) {
    script::for_each_wait(ms, [&text](std::int64_t part) {
        text += "wait " + std::to_string(part) + "\n";
    });
}

}  // namespace

void WebPump::note(const std::string& line) {
    append_waits(log_, pending_wait_);
    pending_wait_ = 0;
    log_ += line;
    log_ += '\n';
}

std::string WebPump::script() const {
    std::string text = log_;
    append_waits(text, pending_wait_);
    return text;
}

}  // namespace quorvax::web
