// quorvax-scores' command line: `serve` and its options, --help, --version.
#pragma once

#include <string>
#include <vector>

#include "scores/server.h"

namespace quorvax::scores {

struct Options {
    enum class Action { Serve, Help, Version, Fail };
    Action action = Action::Fail;
    std::string text;  // the help, the version line or the one-line error, each ending in \n
    Settings settings;
    int exit_status() const { return action == Action::Fail ? 2 : 0; }
};

// args are the arguments after the program's name.
Options parse_options(const std::vector<std::string>& args);

}  // namespace quorvax::scores
