// quorvax-scores' command line: `serve` and its options, the keeper's `list`, `remove ID`,
// `rename ID NAME`, `release NAME` and `new-key NAME`, --help, --version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scores/server.h"

namespace quorvax::scores {

struct Options {
    enum class Action { Serve, List, Remove, Rename, Release, NewKey, Help, Version, Fail };
    Action action = Action::Fail;
    std::string text;  // the help, the version line or the one-line error, each ending in \n
    Settings settings; // for every command, the database; the rest for serve
    std::int64_t id = 0;   // remove, rename
    std::string name;      // rename: the new name; release, new-key: the name; as given
    int exit_status() const { return action == Action::Fail ? 2 : 0; }
};

// args are the arguments after the program's name.
Options parse_options(const std::vector<std::string>& args);

}  // namespace quorvax::scores
