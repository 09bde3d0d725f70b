// The least a Qt 6 window with the game's menu bar costs: the baseline of `make bench`.
//
//   quorvax-bare             a fixed 420 x 349 black field under the menu bar, idle
//   quorvax-bare --repaint   the same field repainted every 16 ms
#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstring>

namespace {

class Field final : public QWidget {
public:
    Field() {
        setFixedSize(420, 349);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    const bool repaint = argc > 1 && std::strcmp(argv[1], "--repaint") == 0;
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("QUORVAX bare"));
    window.menuBar()->setNativeMenuBar(false);
    QMenu* game = window.menuBar()->addMenu(QStringLiteral("ゲーム"));
    game->addAction(QStringLiteral("ゲームスタート"));
    game->addSeparator();
    QObject::connect(game->addAction(QStringLiteral("終了")), &QAction::triggered, &app,
                     &QApplication::quit);
    window.menuBar()->addAction(QStringLiteral("ヘルプ"));
    auto* field = new Field;
    window.setCentralWidget(field);
    window.layout()->setSizeConstraint(QLayout::SetFixedSize);

    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frames, &QTimer::timeout, field, qOverload<>(&QWidget::update));
    if (repaint) frames.start(16);

    window.show();
    return QApplication::exec();
}
