// The page's entry points: the pump, the field's pixels, the state and the recordings, called
// from shell.js.
//
// Every event returns the milliseconds to sleep before the next wake (-1: no wake). After an
// event the field is drawn again; when it differs from what the canvas shows, its pixels are
// made ready as RGBA and qv_frame_changed says so once. Strings handed out are UTF-8 and valid
// until the next call that hands one out.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "render/frame.h"
#include "render/label_text.h"
#include "script/state_dump.h"
#include "web/page_pump.h"

namespace {

using quorvax::Frame;

struct Page {
    quorvax::GlyphMeasurer measurer;
    std::unique_ptr<quorvax::web::PagePump> pump;
    Frame drawn;           // what the canvas shows, 0xFFRRGGBB
    Frame next;            // scratch for the newest drawing
    std::uint32_t rgba[Frame::width * Frame::height];  // drawn, as the canvas's bytes
    bool changed = false;
    bool painted_once = false;
    std::string text;      // the last string handed out
    std::string saved;     // the recording as of the last save
    std::string message;   // why the last recording was refused
};

Page* page = nullptr;

// Draws the field and keeps it when it differs from the shown one: paint only on change.
int refresh(int wait) {
    quorvax::render_frame(page->pump->game(), page->next);
    if (!page->painted_once || page->next.pixels != page->drawn.pixels) {
        page->drawn.pixels = page->next.pixels;
        page->painted_once = true;
        page->changed = true;
        // 0xFFRRGGBB is B, G, R, A in little-endian memory; the canvas wants R, G, B, A.
        for (std::size_t i = 0; i < page->drawn.pixels.size(); ++i) {
            const std::uint32_t p = page->drawn.pixels[i];
            page->rgba[i] = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
        }
    }
    return wait;
}

}  // namespace

extern "C" {

// Builds the game with the session's random seed (two 32-bit halves) and loads the form.
EMSCRIPTEN_KEEPALIVE int qv_start(std::uint32_t seed_hi, std::uint32_t seed_lo, double now_ms) {
    if (page == nullptr) page = new Page();
    const std::uint64_t seed = (std::uint64_t{seed_hi} << 32) | seed_lo;
    page->pump = std::make_unique<quorvax::web::PagePump>(seed, page->measurer);
    page->painted_once = false;
    return refresh(page->pump->start(now_ms));
}

// A recording's bytes: a fresh game (seeded as qv_start's) plays it, and the wait comes back;
// or -2 when it is refused, the game going on untouched, with the reason in qv_message().
EMSCRIPTEN_KEEPALIVE int qv_watch(const char* bytes, int length, std::uint32_t seed_hi,
                                  std::uint32_t seed_lo, double now_ms) {
    if (page == nullptr) page = new Page();
    const std::uint64_t seed = (std::uint64_t{seed_hi} << 32) | seed_lo;
    const std::string_view text(bytes, length < 0 ? 0 : static_cast<std::size_t>(length));
    std::string error;
    auto watched = quorvax::web::PagePump::watch(text, seed, page->measurer, error);
    if (!watched) {
        page->message = error;
        return -2;
    }
    page->pump = std::move(watched);
    page->painted_once = false;
    return refresh(page->pump->start(now_ms));
}

// A fresh game (seeded as qv_start's) that follows a live game as the table sends it: what
// comes goes to qv_follow_more, the end to qv_follow_end. Until then the keys do not steer.
EMSCRIPTEN_KEEPALIVE int qv_follow(std::uint32_t seed_hi, std::uint32_t seed_lo, double now_ms) {
    if (page == nullptr) page = new Page();
    const std::uint64_t seed = (std::uint64_t{seed_hi} << 32) | seed_lo;
    page->pump = quorvax::web::PagePump::follow(seed, page->measurer);
    page->painted_once = false;
    return refresh(page->pump->start(now_ms));
}

// The followed game's next lines (each ending in a line end; none is length 0) and the
// player's time the table told last (negative: none); the wait, or -2 when the lines are
// refused (nothing of them played), with the reason in qv_message().
EMSCRIPTEN_KEEPALIVE int qv_follow_more(const char* bytes, int length, double time_ms, double now_ms) {
    const std::string_view lines(bytes, length < 0 ? 0 : static_cast<std::size_t>(length));
    std::string error;
    const int wait = page->pump->follow_more(lines, time_ms, now_ms, error);
    if (wait == -2) {
        page->message = error;
        return -2;
    }
    return refresh(wait);
}

// The followed game ended: it plays on from its last line as a played recording does.
EMSCRIPTEN_KEEPALIVE int qv_follow_end(double now_ms) { return refresh(page->pump->follow_end(now_ms)); }

// 1 while the game follows a live game (not ended, not stopped by "終了").
EMSCRIPTEN_KEEPALIVE int qv_following() { return page->pump->following() ? 1 : 0; }

// The followed game's lines had so far, how far it may go, and its virtual time.
EMSCRIPTEN_KEEPALIVE double qv_followed_lines() { return static_cast<double>(page->pump->followed_lines()); }
EMSCRIPTEN_KEEPALIVE double qv_follow_held() { return static_cast<double>(page->pump->follow_held()); }
EMSCRIPTEN_KEEPALIVE double qv_time() { return static_cast<double>(page->pump->game().now()); }

// Why the last recording was refused.
EMSCRIPTEN_KEEPALIVE const char* qv_message() { return page->message.c_str(); }

// Where the played recording stands: 0 none was played in this game, 1 playing, 2 ended as
// recorded, 3 differed (qv_playback_message says where first), 4 stopped by "終了" before its
// end, 5 ended with no `expect` to check.
EMSCRIPTEN_KEEPALIVE int qv_playback() {
    using Playback = quorvax::Pump::Playback;
    switch (page->pump->pump().playback()) {
        case Playback::none: return 0;
        case Playback::playing: return 1;
        case Playback::as_recorded: return 2;
        case Playback::differed: return 3;
        case Playback::stopped: return 4;
        case Playback::unchecked: return 5;
    }
    return 0;
}

EMSCRIPTEN_KEEPALIVE const char* qv_playback_message() {
    page->text = page->pump->pump().playback_fault();
    return page->text.c_str();
}

// Brings the game up to now and keeps its recording as of this moment, for qv_recording().
EMSCRIPTEN_KEEPALIVE int qv_save(double now_ms) {
    const int wait = refresh(page->pump->save(now_ms));
    page->saved = page->pump->recording();
    return wait;
}

EMSCRIPTEN_KEEPALIVE const char* qv_recording() { return page->saved.c_str(); }

EMSCRIPTEN_KEEPALIVE int qv_key(int unit, double now_ms) {
    return refresh(page->pump->key(static_cast<char16_t>(unit), now_ms));
}

EMSCRIPTEN_KEEPALIVE int qv_menu_start(double now_ms) {
    return refresh(page->pump->menu_start(now_ms));
}

EMSCRIPTEN_KEEPALIVE int qv_menu_end(double now_ms) {
    return refresh(page->pump->menu_end(now_ms));
}

EMSCRIPTEN_KEEPALIVE int qv_menu_help(double now_ms) {
    return refresh(page->pump->menu_help(now_ms));
}

EMSCRIPTEN_KEEPALIVE int qv_wake(double now_ms) { return refresh(page->pump->wake(now_ms)); }

EMSCRIPTEN_KEEPALIVE void qv_pause(double now_ms) { page->pump->pause(now_ms); }

// 1 once after the field changed, then 0 until it changes again.
EMSCRIPTEN_KEEPALIVE int qv_frame_changed() {
    const bool changed = page->changed;
    page->changed = false;
    return changed ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const std::uint32_t* qv_frame_rgba() { return page->rgba; }
EMSCRIPTEN_KEEPALIVE int qv_frame_width() { return Frame::width; }
EMSCRIPTEN_KEEPALIVE int qv_frame_height() { return Frame::height; }

// "ゲームスタート" is enabled exactly while the game keeps it so (Game_mode 0).
EMSCRIPTEN_KEEPALIVE int qv_start_enabled() { return page->pump->game().Gstart.Enabled ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int qv_ended() { return page->pump->ended() ? 1 : 0; }

// The runner's dump of the state, and the session so far as a recording without its end.
EMSCRIPTEN_KEEPALIVE const char* qv_state() {
    page->text = quorvax::script::dump_json(page->pump->game());
    return page->text.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* qv_script() {
    page->text = page->pump->script();
    return page->text.c_str();
}

// A game sent as it is played: virtual time and the recording's waits brought up to now.
EMSCRIPTEN_KEEPALIVE int qv_flush(double now_ms) { return refresh(page->pump->flush(now_ms)); }

// The game's virtual time, in milliseconds from its Form Load.
EMSCRIPTEN_KEEPALIVE double qv_now() { return static_cast<double>(page->pump->game().now()); }

// How many lines the recording holds, and those from index first, each ended by a newline:
// up to most_lines and, after the first, most_bytes of them.
EMSCRIPTEN_KEEPALIVE int qv_line_count() { return static_cast<int>(page->pump->lines()); }

EMSCRIPTEN_KEEPALIVE const char* qv_lines(int first, int most_lines, int most_bytes) {
    page->text = first < 0 || most_lines <= 0 || most_bytes < 0
                     ? std::string()
                     : std::string(page->pump->lines_from(static_cast<std::size_t>(first),
                                                          static_cast<std::size_t>(most_lines),
                                                          static_cast<std::size_t>(most_bytes)));
    return page->text.c_str();
}

}  // extern "C"
