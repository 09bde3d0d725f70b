/*
 * Takes a command line through to an exit status. The options are parsed, the whole script is read
 * and checked, and the shot folder is checked. Only then does the script run on a fresh game.
 * run_text starts at the parse step, with text already in hand and no shot sink.
 */
#include "replay/runner.h"

#include <sys/stat.h>

#include "game/game.h"
#include "render/label_text.h"
#include "script/executor.h"
#include "replay/options.h"
#include "replay/png_file.h"
#include "script/script.h"
#include "core/scripted_random.h"

namespace quorvax::script {

namespace {

const char* const self = "quorvax-replay";

// A script that could not be had: its bad line as "line N: ...", or what kept it from being
// read at all after the program's name.
int refused(const ParseError& error, std::ostream& err) {
    if (error.line == 0) err << self << ": ";
    err << error.message() << '\n';
    return 2;
}

// Runs a parsed script on a fresh game, from Form Load at t = 0, at floor 1.
int run_parsed(const Script& parsed, ShotSink shots, std::ostream& out, std::ostream& err) {
    ScriptedRandom rng;
    GlyphMeasurer measurer;
    Game game(rng, measurer, 1);
    game.Form_Load();
    const auto fault = Executor(game, rng, out, std::move(shots)).run(parsed);
    // Flushing before testing out makes a failed buffered write show up in the stream's state.
    out.flush();
    // An executor fault is reported before any output failure and also gives status 1.
    if (fault) {
        err << *fault << '\n';
        return 1;
    }
    if (!out) {
        err << self << ": cannot write to standard output\n";
        return 1;
    }
    return 0;
}

}  // namespace

int run_replay(const std::vector<std::string>& args, std::FILE* in, std::ostream& out,
               std::ostream& err) {
    const ReplayOptions options = parse_replay_options(args);
    switch (options.action) {
        case ReplayOptions::Action::Fail: err << options.error << '\n'; break;
        case ReplayOptions::Action::Help: out << replay_help(); break;
        case ReplayOptions::Action::Version: out << replay_version(); break;
        case ReplayOptions::Action::Run: break;
    }
    if (options.action != ReplayOptions::Action::Run) return exit_status(options);

    // The whole script is read and checked before anything runs.
    const Script parsed = read_script(options.from_stdin ? std::string() : options.script, in);
    if (!parsed.ok()) return refused(*parsed.error, err);
    // A shot line with no --shots folder is refused before anything runs, reported against the
    // first such line, with status 2.
    if (const std::size_t line = first_shot_line(parsed); line != 0 && !options.shots_dir) {
        err << ParseError{line, "shot: no folder for shots (give --shots DIR)"}.message() << '\n';
        return 2;
    }
    ShotSink shots;
    if (options.shots_dir) {
        struct stat info {};
        // Only existence and being a folder are checked here. A folder that cannot be written
        // fails later, at the first shot, with status 1.
        if (::stat(options.shots_dir->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            err << self << ": shots folder \"" << *options.shots_dir << "\" is not a folder\n";
            return 2;
        }
        // dir and force are copied into the sink, so it does not depend on options. The shot "a"
        // in folder "out" becomes "out/a.png".
        shots = [dir = *options.shots_dir, force = options.force](const std::string& name,
                                                                  const Frame& frame) {
            return write_png(dir + "/" + name + ".png", frame, force);
        };
    }
    return run_parsed(parsed, std::move(shots), out, err);
}

int run_text(const std::string& text, std::ostream& out, std::ostream& err) {
    const Script parsed = parse_script(text);
    if (!parsed.ok()) return refused(*parsed.error, err);
    return run_parsed(parsed, {}, out, err);
}

}  // namespace quorvax::script
