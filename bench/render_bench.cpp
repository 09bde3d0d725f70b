// How long the core takes to draw one frame, beside the least any frame costs: filling and
// copying the 420 x 349 pixels once. Prints one line of JSON for run_bench.py.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "game/game.h"
#include "render/frame.h"
#include "render/label_text.h"

namespace {

class NoRandom final : public quorvax::RandomSource {
public:
    double next() override { return 0.5; }
    void reseed_from_clock(std::int64_t) override {}
};

// Median of several timed rounds, in microseconds a frame.
template <class F>
double per_frame_us(F&& draw, int frames) {
    std::vector<double> rounds;
    for (int r = 0; r < 9; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) draw(i);
        const std::chrono::duration<double, std::micro> spent =
            std::chrono::steady_clock::now() - start;
        rounds.push_back(spent.count() / frames);
    }
    std::nth_element(rounds.begin(), rounds.begin() + 4, rounds.end());
    return rounds[4];
}

}  // namespace

int main() {
    using namespace quorvax;
    NoRandom rng;
    GlyphMeasurer measurer;
    Game game(rng, measurer, 1);
    game.Form_Load();
    const Form1 title = game;
    game.Form_KeyPress(13);
    game.Form_KeyPress(13);
    game.advance(1500);  // play: the formation, the ship, the bunkers, the banner scrolling
    const Form1 play = game;

    auto frame = std::make_unique<Frame>();
    auto copy = std::make_unique<Frame>();
    render_frame(title, *frame);  // decodes the pictures once
    constexpr int frames = 2000;
    volatile std::uint32_t sink = 0;
    const double title_us = per_frame_us([&](int) { render_frame(title, *frame); }, frames);
    const double play_us = per_frame_us([&](int) { render_frame(play, *frame); }, frames);
    const double copy_us = per_frame_us(
        [&](int i) {
            frame->pixels.fill(0xFF000000u | static_cast<std::uint32_t>(i));
            *copy = *frame;
            sink = sink + copy->pixels[static_cast<std::size_t>(i) % copy->pixels.size()];
        },
        frames);
    std::printf("{\"title_us\": %.2f, \"play_us\": %.2f, \"fill_and_copy_us\": %.2f}\n", title_us,
                play_us, copy_us);
    return 0;
}
