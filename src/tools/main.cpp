// quorvax-replay: the game without a window, driven by a script on a virtual clock.
//
//   quorvax-replay [--shots DIR [--force]] [SCRIPT | -]
//
// No argument or "-" reads the script from standard input. Dumps go to standard output,
// `shot` frames to DIR as PNG files. A bad script, a bad option or an unreadable file exits
// with status 2 before anything runs; a shot that cannot be written stops the run with
// status 1.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "game/game.h"
#include "render/label_text.h"
#include "tools/executor.h"
#include "tools/png_file.h"
#include "tools/script.h"
#include "tools/scripted_random.h"

namespace {

const char* const self = "quorvax-replay";

std::optional<std::string> read_all(std::FILE* file) {
    std::string text;
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
    if (std::ferror(file)) return std::nullopt;
    return text;
}

int usage_error(const std::string& what) {
    std::cerr << self << ": " << what << " (see " << self << " --help)\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvax;
    std::optional<std::string> shots_dir;
    bool force = false;
    std::optional<std::string> script_path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--shots") {
            if (i + 1 >= argc) return usage_error("option --shots needs a folder");
            shots_dir = argv[++i];
        } else if (arg == "--force") {
            force = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option " + arg);
        } else if (script_path) {
            return usage_error("more than one script: " + arg);
        } else {
            script_path = arg;
        }
    }

    const bool from_stdin = !script_path || *script_path == "-";
    std::optional<std::string> text;
    if (from_stdin) {
        text = read_all(stdin);
        if (!text) {
            std::cerr << self << ": cannot read the script from standard input: "
                      << std::strerror(errno) << '\n';
            return 2;
        }
    } else {
        std::FILE* file = std::fopen(script_path->c_str(), "rb");
        if (file) {
            text = read_all(file);
            std::fclose(file);
        }
        if (!text) {
            std::cerr << self << ": cannot read script file \"" << *script_path
                      << "\": " << std::strerror(errno) << '\n';
            return 2;
        }
    }

    // The whole script is checked before anything runs.
    const script::Script parsed = script::parse_script(*text);
    if (!parsed.ok()) {
        std::cerr << parsed.error->message() << '\n';
        return 2;
    }
    if (const std::size_t line = script::first_shot_line(parsed); line != 0 && !shots_dir) {
        std::cerr << script::ParseError{line, "shot: no folder for shots (give --shots DIR)"}
                         .message()
                  << '\n';
        return 2;
    }
    if (shots_dir) {
        struct stat info {};
        if (::stat(shots_dir->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            std::cerr << self << ": shots folder \"" << *shots_dir << "\" is not a folder\n";
            return 2;
        }
    }
    script::ShotSink shots;
    if (shots_dir)
        shots = [dir = *shots_dir, force](const std::string& name, const Frame& frame) {
            return write_png(dir + "/" + name + ".png", frame, force);
        };

    std::ios::sync_with_stdio(false);
    script::ScriptedRandom rng;
    GlyphMeasurer measurer;
    Game game(rng, measurer, 1);
    game.Form_Load();
    const auto fault = script::Executor(game, rng, std::cout, std::move(shots)).run(parsed);
    std::cout.flush();
    if (fault) {
        std::cerr << *fault << '\n';
        return 1;
    }
    if (!std::cout) {
        std::cerr << self << ": cannot write to standard output\n";
        return 1;
    }
    return 0;
}
