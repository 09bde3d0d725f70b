// The page's entry points: the pump, the field's pixels and the state, called from shell.js.
//
// Every event returns the milliseconds to sleep before the next wake (-1: no wake). After an
// event the field is drawn again; when it differs from what the canvas shows, its pixels are
// made ready as RGBA and qv_frame_changed says so once.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "render/frame.h"
#include "render/label_text.h"
#include "script/state_dump.h"
#include "web/web_pump.h"

namespace {

using quorvax::Frame;

struct Page {
    quorvax::GlyphMeasurer measurer;
    std::unique_ptr<quorvax::web::WebPump> pump;
    Frame drawn;           // what the canvas shows, 0xFFRRGGBB
    Frame next;            // scratch for the newest drawing
    std::uint32_t rgba[Frame::width * Frame::height];  // drawn, as the canvas's bytes
    bool changed = false;
    bool painted_once = false;
    std::string text;      // the last string handed out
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
    page->pump = std::make_unique<quorvax::web::WebPump>(seed, page->measurer);
    page->painted_once = false;
    return refresh(page->pump->start(now_ms));
}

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

// The runner's dump of the state, and the runner script that replays the session; UTF-8,
// valid until the next call of either.
EMSCRIPTEN_KEEPALIVE const char* qv_state() {
    page->text = quorvax::script::dump_json(page->pump->game());
    return page->text.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* qv_script() {
    page->text = page->pump->script();
    return page->text.c_str();
}

}  // extern "C"
