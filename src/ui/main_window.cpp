#include "ui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>

#include <algorithm>

#include "ui/window_pump.h"
#include "ui/view.h"
#include "ui/whole_scale.h"

namespace quorvax {

MainWindow::MainWindow(WindowPump& pump, int scale, QWidget* parent)
    : QMainWindow(parent,
                  Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                      Qt::MSWindowsFixedSizeDialogHint),
      pump_(pump),
      wanted_scale_(std::clamp(scale, 1, View::max_scale)) {
    setWindowTitle(QStringLiteral("QUORVAX"));

    // Always in the window, never a global menu, so the field keeps its place under it.
    menuBar()->setNativeMenuBar(false);
    // No access key and no shortcut anywhere: the texts carry no '&'.
    game_menu_ = menuBar()->addMenu(QStringLiteral("ゲーム"));
    start_ = game_menu_->addAction(QStringLiteral("ゲームスタート"));
    game_menu_->addSeparator();
    end_ = game_menu_->addAction(QStringLiteral("終了"));
    // "ヘルプ" has no items and does nothing. A bare title rather than an empty menu: an
    // empty menu would still open an invisible popup that swallows the next key.
    help_ = menuBar()->addAction(QStringLiteral("ヘルプ"));

    view_ = new View(pump_.game(), scale, this);
    setCentralWidget(view_);
    setFocusProxy(view_);
    view_->setFocus();

    // The window takes the size of the menu bar plus the view and cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    layout()->activate();
    setFixedSize(sizeHint());

    connect(view_, &View::characterTyped, &pump_, &WindowPump::key);
    connect(start_, &QAction::triggered, &pump_, &WindowPump::menu_start);
    connect(end_, &QAction::triggered, &pump_, &WindowPump::menu_end);
    connect(&pump_, &WindowPump::stepped, this, &MainWindow::sync);
    connect(&pump_, &WindowPump::finished, this, [this] {
        if (ending_)
            ending_();
        else
            QCoreApplication::exit(0);
    });
    // A game begun afresh is drawn from its first event on.
    connect(&pump_, &WindowPump::restarted, this, [this] { view_->set_form(pump_.game()); });

    apply_window_icon();
    sync();
}

void MainWindow::sync() {
    view_->refresh();
    start_->setEnabled(pump_.game().Gstart.Enabled);
}

void MainWindow::show_centred() {
    fit_to_screen();
    centre_on_screen();
    show();
    // Again now that the frame may be known: fitting and centring are of the whole window,
    // frame included.
    fit_to_screen();
    centre_on_screen();
    view_->setFocus();
}

void MainWindow::fit_to_screen() {
    const QScreen* s = screen();
    if (s == nullptr) return;
    // Everything around the view keeps its size at any scale: the menu bar, a status bar,
    // the frame once the window system has given it one.
    const QSize chrome = frameGeometry().size() - view_->size();
    const QSize room = s->availableGeometry().size();
    const int scale = fitting_scale(wanted_scale_, QSize(View::width_px, View::height_px),
                                    chrome, room);
    if (scale == view_->scale()) return;
    view_->set_scale(scale);
    layout()->activate();
    setFixedSize(sizeHint());
    if (scale < wanted_scale_) fitted_screen_ = s->size();
}

QString MainWindow::scale_note() const {
    if (view_->scale() >= wanted_scale_) return {};
    return QStringLiteral("--scale %1 does not fit this %2x%3 screen; using %4")
        .arg(wanted_scale_)
        .arg(fitted_screen_.width())
        .arg(fitted_screen_.height())
        .arg(view_->scale());
}

void MainWindow::centre_on_screen() {
    const QScreen* s = screen();
    if (s == nullptr) return;
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
}

void MainWindow::apply_window_icon() {
    const QString path = QStringLiteral(":/icons/quorvax.png");
    if (QFile::exists(path)) setWindowIcon(QIcon(path));
}

void MainWindow::show_status(const QString& text) {
    // A label rather than a status message: menus' tips and the like never replace it.
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    statusBar()->addWidget(label, 1);
    statusBar()->setSizeGripEnabled(false);
    layout()->activate();
    setFixedSize(sizeHint());
}

void MainWindow::show_news(const QString& text) {
    if (news_ == nullptr) {
        news_ = new QLabel;
        news_->setWordWrap(true);
        // Three lines, whatever each piece of news holds: the window keeps one size all game
        // (a longer piece is cut, and whole in its tip).
        news_->setFixedHeight(3 * news_->fontMetrics().lineSpacing());
        news_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        statusBar()->addWidget(news_, 1);
        statusBar()->setSizeGripEnabled(false);
        news_->setText(text);
        news_->setToolTip(text);
        layout()->activate();
        setFixedSize(sizeHint());
        return;
    }
    news_->setText(text);
    news_->setToolTip(text);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing ends the game the way "終了" does.
    pump_.menu_end();
    event->accept();
}

}  // namespace quorvax
