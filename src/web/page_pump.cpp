/*
 * Wraps the pump for the page: it turns the browser's double clock into whole milliseconds,
 * records every session into an in-memory text sink, and builds the three kinds of game: live,
 * watched recording and followed live game. Watched and followed text passes the same gate before
 * the pump sees it: the size cap, UTF-8 without NUL, a clean parse and no `shot` line. A followed
 * game keeps each accepted piece alive in pieces_ while the pump reads it, and counts lines and
 * bytes across pieces so that errors carry running line numbers.
 */
#include "web/page_pump.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "script/utf8.h"
#include "version.h"

namespace quorvax::web {

namespace {

// What a watched recording's `dump` lines are written to: nothing.
class NoWhere final : public script::DumpLines {
public:
    void line(std::string_view) override {}
};

// Why the bytes are not text ("line N: …", the first numbered `line`), or nothing when they
// are UTF-8 without NUL.
std::optional<std::string> not_text(std::string_view text, std::size_t line = 1) {
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '\0')
            return "line " + std::to_string(line) + ": not a text file: a NUL byte";
        const std::size_t n = script::utf8_sequence(text, at);
        if (n == 0)
            return "line " + std::to_string(line) + ": not a text file: a byte that is not UTF-8";
        if (text[at] == '\n') ++line;
        at += n;
    }
    return std::nullopt;
}

}  // namespace

PagePump::PagePump(std::uint64_t seed, TextMeasurer& measurer)
    : PagePump(seed, measurer, nullptr) {}

PagePump::PagePump(std::uint64_t seed, TextMeasurer& measurer,
                   std::unique_ptr<script::Script> watched)
    : pump_(rng_, measurer),
      text_(new script::TextSink),
      recorder_(std::unique_ptr<script::LineSink>(text_)),
      watched_(std::move(watched)) {
    // Seeded before Form Load, whose reseed "from the clock" then follows the seed at t = 0:
    // exactly what the runner's "rng seed" does at t = 0 after its own Form Load.
    rng_.seed(seed, 0);
    // begin comes before pump_.record, so the header with version, floor and seed opens the
    // recording ahead of anything the pump writes.
    recorder_.begin(std::string("quorvax ") + QUORVAX_VERSION + " (page)", Pump::floor_ms, seed);
    pump_.record(recorder_);
    if (watched_) {
        // The sink must outlive the playing, so it is kept as a member rather than a local.
        dumps_ = std::make_unique<NoWhere>();
        pump_.play(*watched_, rng_, *dumps_);
    }
}

std::unique_ptr<PagePump> PagePump::watch(std::string_view text, std::uint64_t seed,
                                          TextMeasurer& measurer, std::string& error) {
    // The size is checked first, so oversized text is never scanned or parsed.
    if (text.size() > max_recording_bytes) {
        error = "larger than 16 MiB";
        return nullptr;
    }
    if (auto why = not_text(text)) {
        error = *why;
        return nullptr;
    }
    auto script = std::make_unique<script::Script>(script::parse_script(text));
    if (!script->ok()) {
        error = script->error->message();
        return nullptr;
    }
    // A result of 0 means no shot line; any other value is the line to report.
    if (const std::size_t shot = script::first_shot_line(*script); shot != 0) {
        error = "line " + std::to_string(shot) + ": a recording takes no shot";
        return nullptr;
    }
    return std::unique_ptr<PagePump>(new PagePump(seed, measurer, std::move(script)));
}

std::unique_ptr<PagePump> PagePump::follow(std::uint64_t seed, TextMeasurer& measurer) {
    auto pump = std::unique_ptr<PagePump>(new PagePump(seed, measurer, nullptr));
    pump->dumps_ = std::make_unique<NoWhere>();
    pump->pump_.follow(pump->rng_, *pump->dumps_);
    return pump;
}

int PagePump::follow_more(std::string_view lines, double time_ms, double now_ms, std::string& error) {
    if (!pump_.following()) {
        error = "the game follows no live game";
        return -2;
    }
    const std::int64_t now = whole_ms(now_ms);
    // Starts from the pump's wait with a hold of 0, so a call that brings no lines and no time
    // still returns a wait.
    std::int64_t wait_ms = pump_.hold(0, now);
    if (!lines.empty()) {
        // The cap counts every piece so far; a refused piece leaves the counters and pieces_
        // untouched, so the game goes on as before.
        if (followed_bytes_ + lines.size() > max_recording_bytes) {
            error = "larger than 16 MiB";
            return -2;
        }
        if (auto why = not_text(lines, followed_lines_ + 1)) {
            error = *why;
            return -2;
        }
        auto piece = std::make_unique<script::Script>(script::parse_script(lines, followed_lines_ + 1));
        if (!piece->ok()) {
            error = piece->error->message();
            return -2;
        }
        if (const std::size_t shot = script::first_shot_line(*piece); shot != 0) {
            error = "line " + std::to_string(shot) + ": a recording takes no shot";
            return -2;
        }
        // A last line without a line end still counts as one: "a\nb" adds 2. lines.back() is safe
        // here because the text is not empty.
        followed_lines_ += static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')) +
                           (lines.back() != '\n' ? 1 : 0);
        followed_bytes_ += lines.size();
        pieces_.push_back(std::move(piece));
        wait_ms = pump_.more(*pieces_.back(), now);
    }
    // Only a finite, positive time is held to, and it is capped at 9e15 so that the cast stays
    // within int64.
    if (std::isfinite(time_ms) && time_ms > 0)
        wait_ms = pump_.hold(static_cast<std::int64_t>(std::min(time_ms, 9.0e15)), now);
    // Far behind what it may play (it joined late, or was cut off a while): there at once.
    if (pump_.following() && pump_.held() - game().now() > catch_up_ms) wait_ms = pump_.skip(now);
    return wait(wait_ms);
}

int PagePump::follow_end(double now_ms) { return wait(pump_.close(whole_ms(now_ms))); }

// Flooring makes 12.9 read as 12 and -0.5 as -1; the range check keeps the cast within int64.
std::int64_t PagePump::whole_ms(double now_ms) {
    // A clock that reads nothing usable reads as the start of time, a step back.
    if (!std::isfinite(now_ms) || now_ms < -9.0e15 || now_ms > 9.0e15) return 0;
    return static_cast<std::int64_t>(std::floor(now_ms));
}

int PagePump::start(double now_ms) { return wait(pump_.start(whole_ms(now_ms))); }
int PagePump::key(char16_t unit, double now_ms) { return wait(pump_.key(unit, whole_ms(now_ms))); }
int PagePump::menu_start(double now_ms) { return wait(pump_.menu_start(whole_ms(now_ms))); }
int PagePump::menu_end(double now_ms) { return wait(pump_.menu_end(whole_ms(now_ms))); }
int PagePump::menu_help(double now_ms) { return wait(pump_.menu_help(whole_ms(now_ms))); }
int PagePump::wake(double now_ms) { return wait(pump_.wake(whole_ms(now_ms))); }
// Only syncs virtual time; no wait comes back because the page sleeps without a timer.
void PagePump::pause(double now_ms) { pump_.sync(whole_ms(now_ms)); }
int PagePump::save(double now_ms) { return wait(pump_.sync(whole_ms(now_ms))); }

int PagePump::flush(double now_ms) {
    const int next = wait(pump_.sync(whole_ms(now_ms)));
    // Wait lines are written only between start and end, up to the game's virtual time.
    if (started() && !ended()) recorder_.wait_to(game().now());
    return next;
}

std::string PagePump::script() const {
    // Once the game has ended, the text already holds its end; before that the trailing waits are
    // added to a copy, leaving text_ unchanged.
    if (ended()) return text_->text();
    return text_->text() + recorder_.waits_to(game().now());
}

std::string PagePump::recording() const {
    // Same as script(), but the game's closing (`expect clock` and `expect state` for the current
    // state) is appended instead of the waits.
    if (ended()) return text_->text();
    return text_->text() + recorder_.closing(game());
}

}  // namespace quorvax::web
