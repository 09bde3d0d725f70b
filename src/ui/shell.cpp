#include "ui/shell.h"

#include <QApplication>
#include <QTimer>

#include <iostream>
#include <random>

#include "ui/no_alt_style.h"
#include "ui/view.h"

namespace quorvax {

void Shell::prepare_application() {
    QApplication::setStyle(new NoAltStyle);  // the application owns it
}

Shell::Shell(std::uint64_t seed, std::unique_ptr<script::Recorder> recorder,
             std::optional<script::Script> playback, int scale)
    : pump_(clock_, rng_, measurer_),
      window_(pump_, scale),
      gamepad_(clock_),
      recorder_(std::move(recorder)),
      playback_(std::move(playback)) {
    rng_.seed(seed, 0);
    QObject::connect(&gamepad_, &Gamepad::characterTyped, &pump_, &WindowPump::key);
    // Without gamepads the game plays on from the keyboard; the player is told why.
    QObject::connect(&gamepad_, &Gamepad::unavailable, [this] {
        std::cerr << "quorvax: " << gamepad_.error() << std::endl;
    });
    if (recorder_) recording_ = std::make_unique<Recording>(pump_, *recorder_, window_);
}

std::uint64_t system_seed() {
    std::random_device device;
    return std::uint64_t{device()} << 32 | device();
}

void Shell::play_live(const QUrl& table, const QString& name, const QByteArray& name_key,
                      const QString& key_from, bool keep_key) {
    live_ = std::make_unique<LivePlay>(table, name, name_key, key_from, keep_key, pump_, rng_, window_);
}

void Shell::start() {
    if (live_) live_->begin();
    if (playback_) pump_.pump().play(*playback_, rng_, std::cout);
    pump_.start();
    window_.show_centred();
    // A scale the screen cannot hold was lowered: the player is told, once.
    const QString note = window_.scale_note();
    if (!note.isEmpty()) std::cerr << "quorvax: " << note.toStdString() << std::endl;
    // Once the window is on its way: SDL, where a joystick has it loaded, takes a few
    // milliseconds to start.
    QTimer::singleShot(0, &gamepad_, &Gamepad::start);
}

std::string Shell::playback_report() const {
    if (!playback_ || pump_.pump().playback() != Pump::Playback::as_recorded) return {};
    return "quorvax: the playback reached the recorded state\n";
}

std::string Shell::faults() const {
    std::string text;
    if (recorder_ && !recorder_->error().empty()) text += "quorvax: " + recorder_->error() + "\n";
    if (playback_ && !pump_.pump().playback_fault().empty())
        text += "quorvax: playback: " + pump_.pump().playback_fault() + "\n";
    if (live_) text += live_->faults();
    return text;
}

}  // namespace quorvax
