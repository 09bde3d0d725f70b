// QUORVAX: the game's entry.
#include <QApplication>

#include <cstdio>

#include "ui/command_line.h"
#include "ui/shell.h"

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
    quorvax::Shell shell;
    shell.start();
    return QApplication::exec();
}
