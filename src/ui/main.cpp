// QUORVAX: the game's entry.
#include <QApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "tools/recorder.h"
#include "tools/script.h"
#include "ui/command_line.h"
#include "ui/shell.h"

namespace {

// The script to play, read and checked whole; nothing on failure, with the reason on stderr.
std::optional<quorvax::script::Script> read_playback(const QString& path) {
    const std::string name = path.toLocal8Bit().toStdString();
    quorvax::script::Script script = quorvax::script::read_script(name);
    if (!script.ok()) {
        std::cerr << "quorvax: ";
        if (script.error->line != 0) std::cerr << name << ": ";
        std::cerr << script.error->message() << '\n';
        return std::nullopt;
    }
    return script;
}

}  // namespace

int main(int argc, char* argv[]) {
    // The command line is read before Qt opens the display, so --help, --version and
    // errors work without one, and no window ever shows for them.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const quorvax::CommandLine command = quorvax::parse_command_line(arguments);
    if (command.action != quorvax::CommandLine::Action::Play) {
        std::FILE* out = command.action == quorvax::CommandLine::Action::Fail ? stderr : stdout;
        std::fputs(command.text.toLocal8Bit().constData(), out);
        return command.exit_status();
    }
    // A file to record to or to play is opened before any window: a fault is one line, exit 2.
    std::unique_ptr<quorvax::script::Recorder> recorder;
    if (!command.record.isEmpty()) {
        std::string error;
        recorder = quorvax::script::Recorder::create(command.record.toLocal8Bit().toStdString(),
                                                     command.force, error);
        if (!recorder) {
            std::cerr << "quorvax: " << error << '\n';
            return 2;
        }
    }
    std::optional<quorvax::script::Script> playback;
    if (!command.play.isEmpty()) {
        playback = read_playback(command.play);
        if (!playback) return 2;
    }

    // Sprites are pixel art: at a fractional screen scale some source pixels would become one
    // device pixel wide and others two. Rounding the scale to a whole number keeps every
    // sprite pixel the same size (1.25 draws at 1, 1.5 and 1.75 at 2).
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::Round);
    // Qt sees only the program's name: every argument is the game's, read above.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    QApplication::setApplicationName(QStringLiteral("quorvax"));
    // Ties the window to its installed desktop entry (and its icon) on every desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quorvax.Quorvax"));
    quorvax::Shell shell(std::move(recorder), std::move(playback));
    shell.start();
    const int status = QApplication::exec();
    std::cout << shell.playback_report() << std::flush;
    const std::string faults = shell.faults();
    std::cerr << faults;
    return status != 0 ? status : faults.empty() ? 0 : 1;
}
