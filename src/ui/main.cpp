// QUORVAX: the game's entry.
#include <QApplication>

#include "ui/shell.h"

int main(int argc, char* argv[]) {
    // Sprites are pixel art: at a fractional screen scale some source pixels would become one
    // device pixel wide and others two. Rounding the scale to a whole number keeps every
    // sprite pixel the same size (1.25 draws at 1, 1.5 and 1.75 at 2).
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::Round);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvax"));
    // Ties the window to its installed desktop entry (and its icon) on every desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quorvax.Quorvax"));
    quorvax::Shell shell;
    shell.start();
    return QApplication::exec();
}
