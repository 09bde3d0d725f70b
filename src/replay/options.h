// The runner's command line, without Qt:
//
//   quorvax-replay [--shots DIR [--force]] [SCRIPT | -]
//   quorvax-replay --help | --version
//
// No SCRIPT, or "-", reads the script from standard input; "--" ends the options, and after it
// every argument is a file name: "-- -x" is the script "-x", "-- -" the file named "-". A bad
// option, a missing argument, an option given twice, --force without --shots or a second
// script is one line naming it, and exit status 2.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvax::script {

struct ReplayOptions {
    enum class Action { Run, Help, Version, Fail };
    Action action = Action::Run;
    bool from_stdin = true;                 // the script comes from standard input
    std::string script = "-";               // else the file's name
    std::optional<std::string> shots_dir;   // --shots DIR: where `shot NAME` writes frames
    bool force = false;                     // --force: a shot may replace an existing file
    std::string error;                      // Fail: the line to print, without a newline
};

// args are the arguments after the program's name.
ReplayOptions parse_replay_options(const std::vector<std::string>& args);

// What --help and --version print, each ending with a newline.
std::string replay_help();
std::string replay_version();

// What main returns when the runner stops at its command line: 0 after help or version, 2 on
// an error.
inline int exit_status(const ReplayOptions& options) {
    return options.action == ReplayOptions::Action::Fail ? 2 : 0;
}

}  // namespace quorvax::script
