// The shell's tests run inside one QApplication, prepared as the game prepares its own.
#include <gtest/gtest.h>

#include <QApplication>

#include "qt_label_text.h"
#include "ui/shell.h"

int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    // No test needs a display; CTest sets this too: the offscreen screens of screens.json.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" QUORVAX_UI_TEST_SCREENS);
    QApplication app(argc, argv);
    quorvax::Shell::prepare_application();
    // The painting tests measure the labels with Qt's own font, as the reference.
    quorvax::test::install_label_font_substitutes();
    return RUN_ALL_TESTS();
}
