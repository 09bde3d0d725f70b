// The render tests run inside one QApplication with the labels' font substitution, as the
// game prepares its own.
#include <gtest/gtest.h>

#include <QApplication>

#include "qt_label_text.h"

int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quorvax::test::install_label_font_substitutes();
    return RUN_ALL_TESTS();
}
