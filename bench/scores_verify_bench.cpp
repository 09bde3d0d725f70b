// The score table's check of one recording against the runner's replay of it, in one process
// on the same text: quorvax-replay's run_text (parse and replay) beside verify_recording (text
// checks, parse, origin checks, replay watching the score). Prints both medians as JSON.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "replay/runner.h"
#include "scores/verify.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: scores_verify_bench RECORDING RUNS\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    const int runs = std::stoi(argv[2]);
    using clock = std::chrono::steady_clock;
    std::vector<double> replay, verify;
    std::ostringstream out, err;
    for (int i = 0; i < runs; ++i) {
        // Side by side, so that both meet the same load.
        auto t0 = clock::now();
        if (quorvax::script::run_text(text, out, err) != 0) {
            std::cerr << "the runner refused it: " << err.str();
            return 1;
        }
        auto t1 = clock::now();
        const auto verdict = quorvax::scores::verify_recording(text);
        auto t2 = clock::now();
        if (!std::holds_alternative<quorvax::scores::Verified>(verdict)) {
            std::cerr << "refused: " << std::get<quorvax::scores::Refusal>(verdict).message << '\n';
            return 1;
        }
        replay.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        verify.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        out.str({});
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::cout << "{\"replay_ms\": " << median(replay) << ", \"verify_ms\": " << median(verify)
              << ", \"score\": " << std::get<quorvax::scores::Verified>(
                                         quorvax::scores::verify_recording(text)).score
              << "}\n";
    return 0;
}
