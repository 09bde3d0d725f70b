// quorvax-page-replay: a page session's script on the runner's engine, with the game built as
// the page builds it.
//
//   quorvax-page-replay [--shots DIR] < SCRIPT
//
// The page's game runs at the 16 ms floor from its first moment, like the window's; the
// runner's starts at floor 1, so Ufo_mov's first tick comes 15 ms apart and a whole session
// drifts. This is quorvax-replay with that one difference, for the browser tests.
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "game/game.h"
#include "render/label_text.h"
#include "tools/executor.h"
#include "tools/png_file.h"
#include "tools/script.h"
#include "tools/scripted_random.h"
#include "web/web_pump.h"

int main(int argc, char** argv) {
    using namespace quorvax;
    std::string shots_dir;
    if (argc == 3 && std::strcmp(argv[1], "--shots") == 0) {
        shots_dir = argv[2];
    } else if (argc != 1) {
        std::cerr << "usage: quorvax-page-replay [--shots DIR] < SCRIPT\n";
        return 2;
    }
    const std::string text{std::istreambuf_iterator<char>(std::cin), {}};
    const script::Script parsed = script::parse_script(text);
    if (!parsed.ok()) {
        std::cerr << parsed.error->message() << '\n';
        return 2;
    }
    script::ShotSink shots;
    if (!shots_dir.empty())
        shots = [&](const std::string& name, const Frame& frame) {
            return write_png(shots_dir + "/" + name + ".png", frame, true);
        };
    script::ScriptedRandom rng;
    GlyphMeasurer measurer;
    Game game(rng, measurer, web::WebPump::floor_ms);
    game.Form_Load();
    const auto fault = script::Executor(game, rng, std::cout, std::move(shots)).run(parsed);
    if (fault) {
        std::cerr << *fault << '\n';
        return 1;
    }
    return std::cout.flush() ? 0 : 1;
}
