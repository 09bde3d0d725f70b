// Everything the running game is made of, in the order it is built: the Qt style, the real
// clock, the seeded random source, the label metrics, the pump, the window and the gamepads;
// and, when asked for, the recording it writes or the script it plays.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "render/label_text.h"
#include "script/recorder.h"
#include "script/script.h"
#include "core/scripted_random.h"
#include "ui/elapsed_clock.h"
#include "ui/gamepad.h"
#include "ui/live_play.h"
#include "ui/main_window.h"
#include "ui/window_pump.h"
#include "ui/recording.h"

namespace quorvax {

class Shell final {
public:
    // Needs the QApplication to exist. The game's generator is seeded with seed, as a
    // script's "rng seed N" at t = 0 would seed it. A recorder, its first lines written,
    // writes the game as it is played; a script is played in place of the keyboard, then the
    // game goes on live. The field is drawn scale x scale device pixels a field pixel per
    // device pixel ratio.
    explicit Shell(std::uint64_t seed, std::unique_ptr<script::Recorder> recorder = nullptr,
                   std::optional<script::Script> playback = std::nullopt, int scale = 1);

    // The style without Alt navigation; once, before any widget.
    static void prepare_application();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Before start(): every game started from the title is asked of the score table at
    // table as a live game under name (ui/live_play.h). Not with a recorder or a script.
    // name_key: the name's key (empty: none), found at key_from; keep_key: a key the table
    // gives for the name goes into the key file.
    void play_live(const QUrl& table, const QString& name, const QByteArray& name_key = {},
                   const QString& key_from = {}, bool keep_key = false);

    // Runs Form Load at t = 0, then shows the window, centred, and starts looking for
    // gamepads.
    void start();

    // After the game: what went wrong with the recording or the playback, one line each.
    // Empty when nothing did.
    std::string faults() const;
    // After a playback whose script checks its end: that it reached that state.
    std::string playback_report() const;

    const MainWindow& window() const { return window_; }
    Gamepad& gamepad() { return gamepad_; }
    const Game& game() const { return pump_.game(); }
    WindowPump& pump() { return pump_; }
    LivePlay* live() { return live_.get(); }

private:
    // Runs prepare_application() before any member below is built.
    struct Prepared {
        Prepared() { prepare_application(); }
    };

    Prepared prepared_;
    ElapsedClock clock_;
    ScriptedRandom rng_;
    GlyphMeasurer measurer_;
    WindowPump pump_;
    MainWindow window_;
    Gamepad gamepad_;  // types into the pump as the keyboard does
    std::unique_ptr<script::Recorder> recorder_;
    std::unique_ptr<Recording> recording_;
    std::optional<script::Script> playback_;
    std::unique_ptr<LivePlay> live_;
};

// A seed for the game's generator, drawn from the system once at start.
std::uint64_t system_seed();

}  // namespace quorvax
