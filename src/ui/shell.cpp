#include "ui/shell.h"

#include <QApplication>

#include <iostream>
#include <random>

#include "ui/no_alt_style.h"
#include "ui/view.h"
#include "version.h"

namespace quorvax {

void Shell::prepare_application() {
    QApplication::setStyle(new NoAltStyle);  // the application owns it
}

Shell::Shell(std::unique_ptr<script::Recorder> recorder, std::optional<script::Script> playback)
    : pump_(clock_, rng_, measurer_),
      window_(pump_),
      recorder_(std::move(recorder)),
      playback_(std::move(playback)) {}

std::uint64_t system_seed() {
    std::random_device device;
    return std::uint64_t{device()} << 32 | device();
}

void Shell::start() {
    // The runner's seeded generator, seeded as a script's "rng seed N" at t = 0 would seed
    // it: a recording's seed line makes every roll and every reseed of the game again.
    const std::uint64_t seed = system_seed();
    rng_.seed(seed, 0);
    if (recorder_) {
        recorder_->begin(std::string("quorvax ") + QUORVAX_VERSION, Pump::floor_ms, seed);
        pump_.set_input_log([this](std::int64_t t, const Input& input) {
            recorder_->input(t, input);
        });
        QObject::connect(&pump_, &Pump::finished, [this] { recorder_->end(pump_.game()); });
    }
    if (playback_) pump_.play(*playback_, rng_, std::cout);
    pump_.start();
    window_.show_centred();
}

std::string Shell::playback_report() const {
    if (!playback_ || !pump_.playback_fault().empty() || pump_.expectations_met() == 0) return {};
    return "quorvax: the playback reached the recorded state\n";
}

std::string Shell::faults() const {
    std::string text;
    if (recorder_ && !recorder_->error().empty()) text += "quorvax: " + recorder_->error() + "\n";
    if (playback_ && !pump_.playback_fault().empty())
        text += "quorvax: playback: " + pump_.playback_fault() + "\n";
    return text;
}

}  // namespace quorvax
