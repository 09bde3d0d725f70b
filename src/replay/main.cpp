// quorvax-replay: the game without a window, driven by a script on a virtual clock.
//
//   quorvax-replay [--shots DIR [--force]] [SCRIPT | -]    no SCRIPT or "-" reads standard input
//
// Dumps go to standard output, `shot` frames to DIR as PNG files. Needs no Qt, no font and no
// display. The exit statuses are run_replay's.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "replay/runner.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    return quorvax::script::run_replay(std::vector<std::string>(argv + 1, argv + argc), stdin,
                                       std::cout, std::cerr);
}
