/*
 * Drives quorvax-replay: it parses the options, reads the script from a file or from standard
 * input, parses and checks the whole script, then plays it on a fresh game through the Executor.
 * The exit status is 2 for anything caught before play starts: an unreadable or bad script, a shot
 * with no folder, or a folder that is not a directory. It is 1 when the run reports a fault or
 * standard output fails, and 0 otherwise. run_text takes the same path for a script already in
 * memory, with no shot sink.
 */
#include "tools/runner.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "game/game.h"
#include "render/label_text.h"
#include "tools/executor.h"
#include "tools/options.h"
#include "tools/png_file.h"
#include "tools/script.h"
#include "core/scripted_random.h"

namespace quorvax::script {

namespace {

const char* const self = "quorvax-replay";

std::optional<std::string> read_all(std::FILE* file) {
    std::string text;
    // A file's size is known: one allocation instead of a copy at every doubling.
    struct stat info {};
    // The reserve is only a size hint. An input that is not a regular file, such as a pipe, just
    // grows as it is read.
    if (::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode))
        text.reserve(static_cast<std::size_t>(info.st_size) + 1);
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
    // fread returns 0 both at end of file and on error. ferror tells the two apart, so a read
    // error never passes as a short script.
    if (std::ferror(file)) return std::nullopt;
    return text;
}

// Runs a parsed script on a fresh game, from Form Load at t = 0, at floor 1.
int run_parsed(const Script& parsed, ShotSink shots, std::ostream& out, std::ostream& err) {
    ScriptedRandom rng;
    GlyphMeasurer measurer;
    Game game(rng, measurer, 1);
    game.Form_Load();
    const auto fault = Executor(game, rng, out, std::move(shots)).run(parsed);
    out.flush();
    if (fault) {
        err << *fault << '\n';
        return 1;
    }
    // Flushing first makes a write failure that was still buffered show up in the stream state
    // checked here.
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
    // Help, version and option errors end here, before any script is read.
    if (options.action != ReplayOptions::Action::Run) return exit_status(options);

    std::optional<std::string> text;
    if (options.from_stdin) {
        text = read_all(in);
        if (!text) {
            err << self << ": cannot read the script from standard input: "
                << std::strerror(errno) << '\n';
            return 2;
        }
    } else {
        std::FILE* file = std::fopen(options.script.c_str(), "rb");
        if (file) {
            text = read_all(file);
            std::fclose(file);
        }
        if (!text) {
            err << self << ": cannot read script file \"" << options.script
                << "\": " << std::strerror(errno) << '\n';
            return 2;
        }
    }

    // The whole script is checked before anything runs.
    const Script parsed = parse_script(*text);
    if (!parsed.ok()) {
        err << parsed.error->message() << '\n';
        return 2;
    }
    // A script that takes a shot but has no --shots is refused before anything runs, and the
    // message names that shot's line.
    if (const std::size_t line = first_shot_line(parsed); line != 0 && !options.shots_dir) {
        err << ParseError{line, "shot: no folder for shots (give --shots DIR)"}.message() << '\n';
        return 2;
    }
    ShotSink shots;
    if (options.shots_dir) {
        struct stat info {};
        if (::stat(options.shots_dir->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            err << self << ": shots folder \"" << *options.shots_dir << "\" is not a folder\n";
            return 2;
        }
        // The folder and the force flag are copied into the lambda, so the sink does not depend on
        // options once this function returns.
        shots = [dir = *options.shots_dir, force = options.force](const std::string& name,
                                                                  const Frame& frame) {
            return write_png(dir + "/" + name + ".png", frame, force);
        };
    }
    return run_parsed(parsed, std::move(shots), out, err);
}

int run_text(const std::string& text, std::ostream& out, std::ostream& err) {
    const Script parsed = parse_script(text);
    if (!parsed.ok()) {
        err << parsed.error->message() << '\n';
        return 2;
    }
    return run_parsed(parsed, {}, out, err);
}

}  // namespace quorvax::script
