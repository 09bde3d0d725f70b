// quorvax-make-recording: writes a recording as the window or the page makes it, for the
// server's tests and the bench, and prints what its player saw as one JSON line.
//   quorvax-make-recording window|page SEED PLAYER MINUTES OUT [one-hit-then-idle|one-long-game]
// MINUTES may have a fraction (0.1: six seconds), for the live games' tests played in real time.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "recording_maker.h"

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::cerr << "usage: quorvax-make-recording window|page SEED PLAYER MINUTES OUT"
                     " [one-hit-then-idle|one-long-game]\n";
        return 2;
    }
    quorvax::test::Plan plan;
    plan.origin = std::string(argv[1]) == "page" ? quorvax::test::Origin::page
                                                 : quorvax::test::Origin::window;
    plan.seed = std::stoull(argv[2]);
    plan.player = static_cast<std::uint32_t>(std::stoul(argv[3]));
    const std::string minutes = argv[4];
    if (minutes.find('.') != std::string::npos)
        plan.ms = static_cast<std::int64_t>(std::stod(minutes) * 60'000);
    else
        plan.minutes = std::stoll(minutes);
    if (argc == 7) {
        const std::string mode = argv[6];
        if (mode == "one-long-game") {
            plan.one_long_game = true;
        } else if (mode == "one-hit-then-idle") {
            plan.one_hit_then_idle = true;
            plan.games = 2;
        } else {
            std::cerr << "unknown player " << mode << ": one-hit-then-idle or one-long-game\n";
            return 2;
        }
    }
    const quorvax::test::MadeRecording made = quorvax::test::make_recording(plan);
    std::ofstream out(argv[5], std::ios::binary);
    out << made.text;
    if (!out.flush()) {
        std::cerr << "cannot write " << argv[5] << '\n';
        return 1;
    }
    std::cout << "{\"score\": " << made.best_score << ", \"stage\": " << made.best_stage
              << ", \"games\": " << made.games << ", \"length_ms\": " << made.length_ms << "}\n";
    return 0;
}
