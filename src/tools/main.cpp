// quorvax-replay: the game without a window, driven by a script on a virtual clock.
//
//   quorvax-replay [--shots DIR] [SCRIPT | -]    no SCRIPT or "-" reads standard input
//
// Lays text out with Qt on the offscreen platform, exactly as the game does. Dumps go to
// standard output; a bad script or an unreadable file exits with status 2.
#include <QGuiApplication>
#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "game/game.h"
#include "tools/executor.h"
#include "tools/options.h"
#include "tools/script.h"
#include "tools/scripted_random.h"
#include "ui/qt_text_measurer.h"

namespace {

std::optional<std::string> read_all(std::FILE* file) {
    std::string text;
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
    if (std::ferror(file)) return std::nullopt;
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvax;
    const char* const self = "quorvax-replay";
    const script::ReplayOptions options =
        script::parse_replay_options(std::vector<std::string>(argv + 1, argv + argc));
    switch (options.action) {
        case script::ReplayOptions::Action::Fail: std::cerr << options.error << '\n'; break;
        case script::ReplayOptions::Action::Help: std::cout << script::replay_help(); break;
        case script::ReplayOptions::Action::Version: std::cout << script::replay_version(); break;
        case script::ReplayOptions::Action::Run: break;
    }
    if (options.action != script::ReplayOptions::Action::Run) return script::exit_status(options);
    const char* const script_path = options.script.c_str();
    const bool from_stdin = options.script == "-";
    std::optional<std::string> text;
    if (from_stdin) {
        text = read_all(stdin);
        if (!text) {
            std::cerr << self << ": cannot read the script from standard input: "
                      << std::strerror(errno) << '\n';
            return 2;
        }
    } else {
        std::FILE* file = std::fopen(script_path, "rb");
        if (file) {
            text = read_all(file);
            std::fclose(file);
        }
        if (!text) {
            std::cerr << self << ": cannot read script file \"" << script_path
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

    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program's name, so no script name is taken for a Qt option.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QGuiApplication app(qt_argc, qt_argv);
    install_font_substitutes();

    std::ios::sync_with_stdio(false);
    script::ScriptedRandom rng;
    QtTextMeasurer measurer;
    Game game(rng, measurer, 1);
    game.Form_Load();
    script::Executor(game, rng, std::cout).run(parsed);
    std::cout.flush();
    if (!std::cout) {
        std::cerr << self << ": cannot write to standard output\n";
        return 1;
    }
    return 0;
}
