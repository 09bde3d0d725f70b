// The shell on a fake clock: the pump, the window and a way to let real time pass.
#pragma once

#include <QImage>
#include <QTest>

#include <algorithm>
#include <cstdint>

#include "core/random_source.h"
#include "core/scripted_random.h"
#include "ui/clock.h"
#include "ui/main_window.h"
#include "ui/window_pump.h"
#include "fakes.h"
#include "render/label_text.h"
#include "ui/view.h"

namespace quorvax::test {

// Random: QueuedRandom (no roll queued: every roll is its fallback, 0.5), or the game's own
// ScriptedRandom where a recording or a played script needs it.
template <class Random>
class BasicHarness {
public:
    FakeClock clock;
    Random rng;
    GlyphMeasurer measurer;
    WindowPump pump{clock, rng, measurer};
    MainWindow window;

    // scale: logical pixels a field pixel, as --scale gives it.
    explicit BasicHarness(int scale = 1) : window(pump, scale) {
        // Where the pump's timer would fire on the real clock, re-read after every event.
        QObject::connect(&pump, &WindowPump::stepped, [this] {
            wake_at_ = pump.wake_in_ms() < 0 ? -1 : clock.t + pump.wake_in_ms();
        });
    }

    const Game& game() const { return pump.game(); }
    View& view() { return *window.view(); }

    // Form Load at t = 0, then the window shows, as the game starts.
    void start() {
        pump.start();
        window.show_centred();
    }

    // The real clock runs on to `real`, the pump waking wherever its timer is armed.
    void run_until(std::int64_t real) {
        while (wake_at_ >= 0 && wake_at_ <= real) {
            clock.t = std::max(clock.t, wake_at_);
            pump.wake();
        }
        clock.t = std::max(clock.t, real);
    }

    // A key typed into the window, as the window system delivers it.
    void type(Qt::Key key) { QTest::keyClick(window.windowHandle(), key); }

    QImage grab() { return window.view()->grab().toImage(); }

private:
    std::int64_t wake_at_ = -1;
};

using Harness = BasicHarness<QueuedRandom>;

}  // namespace quorvax::test
