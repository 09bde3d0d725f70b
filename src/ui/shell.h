// Everything the running game is made of, in the order it is built: the Qt style,
// the real clock, the random source, the label metrics, the pump and the window.
#pragma once

#include "platform/system_random.h"
#include "render/label_text.h"
#include "ui/elapsed_clock.h"
#include "ui/main_window.h"
#include "ui/pump.h"

namespace quorvax {

class Shell final {
public:
    // Needs the QApplication to exist.
    Shell();

    // The style without Alt navigation; once, before any widget.
    static void prepare_application();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Form Load at t = 0, then the window shows, centred.
    void start();

    const MainWindow& window() const { return window_; }

private:
    // Runs prepare_application() before any member below is built.
    struct Prepared {
        Prepared() { prepare_application(); }
    };

    Prepared prepared_;
    ElapsedClock clock_;
    SystemRandom rng_;
    GlyphMeasurer measurer_;
    Pump pump_;
    MainWindow window_;
};

}  // namespace quorvax
