// The window: caption, fixed size, place, the menu bar and its two commands.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "ui/no_alt_style.h"
#include "ui/whole_scale.h"
#include "ui_harness.h"

namespace quorvax::test {
namespace {

TEST(Window, CaptionAndFixedSizeWithTheFieldUnderTheMenuBar) {
    Harness h;
    h.start();
    EXPECT_EQ(h.window.windowTitle(), QStringLiteral("QUORVAX"));
    EXPECT_EQ(h.view().size(), QSize(420, 349));
    const QRect bar = h.window.menuBar()->geometry();
    EXPECT_EQ(h.view().geometry(), QRect(0, bar.bottom() + 1, 420, 349));
    EXPECT_EQ(h.window.size(), QSize(420, bar.height() + 349));

    EXPECT_EQ(h.window.minimumSize(), h.window.maximumSize());
    const QSize before = h.window.size();
    h.window.resize(640, 480);
    EXPECT_EQ(h.window.size(), before);

    const Qt::WindowFlags flags = h.window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
}

TEST(Window, CentredOnTheScreenAtStart) {
    Harness h;
    h.start();
    const QPoint centre = h.window.screen()->availableGeometry().center();
    const QPoint mine = h.window.frameGeometry().center();
    EXPECT_LE(std::abs(mine.x() - centre.x()), 1);
    EXPECT_LE(std::abs(mine.y() - centre.y()), 1);
}

// --scale N larger than the screen holds is lowered to the largest whole scale that fits, the
// window inside the screen's available room and centred on it, and the note says so; a scale
// that fits is kept with nothing said. On the smallest screen there is, not the first one.
TEST(Window, AScaleTooLargeForTheScreenIsLoweredAndSaidOnce) {
    QScreen* smallest = QGuiApplication::primaryScreen();
    for (QScreen* s : QGuiApplication::screens())
        if (s->size().width() * s->size().height() <
            smallest->size().width() * smallest->size().height())
            smallest = s;
    for (int wanted : {1, 8}) {
        SCOPED_TRACE(wanted);
        Harness h(wanted);
        h.window.setScreen(smallest);
        h.start();
        ASSERT_EQ(h.window.screen(), smallest);
        const QRect room = h.window.screen()->availableGeometry();
        const QSize chrome = h.window.frameGeometry().size() - h.view().size();
        const int fits = fitting_scale(wanted, QSize(420, 349), chrome, room.size());
        ASSERT_LT(fits, 8) << "the test screen holds scale 8; it proves nothing here";
        EXPECT_EQ(h.view().scale(), fits);
        EXPECT_EQ(h.view().size(), QSize(420 * fits, 349 * fits));
        EXPECT_TRUE(room.contains(h.window.frameGeometry())) << "the window leaves the screen";
        const QPoint mine = h.window.frameGeometry().center();
        EXPECT_LE(std::abs(mine.x() - room.center().x()), 1);
        EXPECT_LE(std::abs(mine.y() - room.center().y()), 1);
        const QSize screen = h.window.screen()->size();
        EXPECT_EQ(h.window.scale_note(),
                  fits == wanted ? QString()
                                 : QStringLiteral("--scale %1 does not fit this %2x%3 screen; using %4")
                                       .arg(wanted).arg(screen.width()).arg(screen.height()).arg(fits));
    }
}

struct Entry {
    std::string text;  // empty for a separator
    bool separator;
};

std::vector<Entry> entries(const QMenu* menu) {
    std::vector<Entry> out;
    for (const QAction* a : menu->actions()) out.push_back({a->text().toStdString(), a->isSeparator()});
    return out;
}

bool operator==(const Entry& a, const Entry& b) {
    return a.text == b.text && a.separator == b.separator;
}

TEST(Window, MenuBarHoldsTheGameMenuAndAnEmptyHelpTitle) {
    Harness h;
    h.start();
    const QList<QAction*> titles = h.window.menuBar()->actions();
    ASSERT_EQ(titles.size(), 2);
    EXPECT_EQ(titles[0]->text(), QStringLiteral("ゲーム"));
    EXPECT_EQ(titles[1]->text(), QStringLiteral("ヘルプ"));
    ASSERT_EQ(titles[0]->menu(), h.window.game_menu());
    EXPECT_EQ(titles[1], h.window.help_action());
    EXPECT_EQ(titles[1]->menu(), nullptr);  // no items

    const std::vector<Entry> game{{"ゲームスタート", false}, {"", true}, {"終了", false}};
    EXPECT_EQ(entries(h.window.game_menu()), game);
    EXPECT_EQ(h.window.start_action(), h.window.game_menu()->actions()[0]);
    EXPECT_EQ(h.window.end_action(), h.window.game_menu()->actions()[2]);
}

// Clicking "ヘルプ" opens nothing and changes nothing; the next key still reaches the game.
// Clicking "ゲーム" the same way does open its menu, so the click itself is a real one.
TEST(Window, HelpDoesNothing) {
    Harness h;
    h.start();
    QMenuBar* bar = h.window.menuBar();
    const Form1 before = h.game();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(h.window.help_action()).center());
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(h.game() == before);
    h.type(Qt::Key_Return);
    EXPECT_EQ(h.game().Game_mode, 2);

    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(bar->actions()[0]).center());
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), h.window.game_menu());
    h.window.game_menu()->close();
}

TEST(Window, NoMenuEntryHasAShortcutOrAccessKey) {
    Harness h;
    h.start();
    std::vector<QAction*> all;
    for (QAction* title : h.window.menuBar()->actions()) {
        all.push_back(title);
        if (title->menu() != nullptr)
            for (QAction* item : title->menu()->actions()) all.push_back(item);
    }
    for (const QAction* a : all) {
        SCOPED_TRACE(a->text().toStdString());
        EXPECT_TRUE(a->shortcut().isEmpty());
        EXPECT_TRUE(a->shortcuts().isEmpty());
        EXPECT_FALSE(a->text().contains(QLatin1Char('&')));
        EXPECT_TRUE(QKeySequence::mnemonic(a->text()).isEmpty());
    }
    EXPECT_FALSE(h.window.game_menu()->title().contains(QLatin1Char('&')));
}

// "ゲームスタート" is greyed from the step that leaves the title screen.
TEST(Window, StartIsGreyedOnceTheTitleScreenIsLeft) {
    const std::pair<const char*, std::function<void(Harness&)>> ways[] = {
        {"Return typed", [](Harness& h) { h.type(Qt::Key_Return); }},
        {"menu chosen", [](Harness& h) { h.window.start_action()->trigger(); }},
    };
    for (const auto& [name, leave] : ways) {
        SCOPED_TRACE(name);
        Harness h;
        h.start();
        EXPECT_TRUE(h.window.start_action()->isEnabled());
        leave(h);
        EXPECT_EQ(h.game().Game_mode, 2);
        EXPECT_FALSE(h.window.start_action()->isEnabled());
        h.type(Qt::Key_Return);
        EXPECT_EQ(h.game().Game_mode, 1);
        EXPECT_FALSE(h.window.start_action()->isEnabled());
    }
}

// A whole game, every enemy shot fired at once: at every wake the item follows Gstart, and
// it is enabled again when "GAME OVER" has returned the game to its title screen.
TEST(Window, StartFollowsTheGameThroughAWholeGame) {
    Harness h;
    h.rng.fallback = 0.0;
    h.start();
    h.type(Qt::Key_Return);
    h.type(Qt::Key_Return);
    bool back_to_title = false;
    for (std::int64_t t = 16; t <= 600000 && !back_to_title; t += 16) {
        h.run_until(t);
        ASSERT_EQ(h.window.start_action()->isEnabled(), h.game().Gstart.Enabled) << "t " << t;
        back_to_title = h.game().Game_mode == 0;
    }
    ASSERT_TRUE(back_to_title);
    EXPECT_TRUE(h.window.start_action()->isEnabled());
    EXPECT_TRUE(h.game().Title.Visible);
}

// The program's own event loop must end, with status 0, at the command.
TEST(Window, EndAndClosingEndTheProgramAtOnce) {
    const std::pair<const char*, std::function<void(Harness&)>> ways[] = {
        {"終了 on the title screen", [](Harness& h) { h.window.end_action()->trigger(); }},
        {"終了 in play",
         [](Harness& h) {
             h.type(Qt::Key_Return);
             h.type(Qt::Key_Return);
             h.run_until(2000);
             h.window.end_action()->trigger();
         }},
        {"closing the window", [](Harness& h) { h.window.close(); }},
    };
    for (const auto& [name, end] : ways) {
        SCOPED_TRACE(name);
        Harness h;
        h.start();
        // Fires one loop pass later: only if the command did not end the loop at once.
        QTimer still_running;
        still_running.setSingleShot(true);
        QObject::connect(&still_running, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        QTimer::singleShot(0, [&, end = end] {
            end(h);
            still_running.start(0);
        });
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_TRUE(h.game().ended());
    }
}

TEST(Window, TheStyleNeverSendsABareAltToTheMenuBar) {
    for (const char* base : {"Windows", "Fusion"}) {
        SCOPED_TRACE(base);
        NoAltStyle style(QStyleFactory::create(QString::fromLatin1(base)));
        EXPECT_EQ(style.styleHint(QStyle::SH_MenuBar_AltKeyNavigation), 0);
    }
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_MenuBar_AltKeyNavigation), 0);
}

// On a style that would take Alt to the menu bar, Alt then Return must still reach the game.
TEST(Window, AltLeavesTheKeysWithTheGame) {
    QApplication::setStyle(new NoAltStyle(QStyleFactory::create(QStringLiteral("Windows"))));
    {
        Harness h;
        h.start();
        h.window.activateWindow();
        QCoreApplication::processEvents();
        h.type(Qt::Key_Alt);
        EXPECT_EQ(h.window.menuBar()->activeAction(), nullptr);
        EXPECT_FALSE(h.window.menuBar()->hasFocus());
        h.type(Qt::Key_Return);
        EXPECT_EQ(h.game().Game_mode, 2);
    }
    QApplication::setStyle(new NoAltStyle);
}

}  // namespace
}  // namespace quorvax::test
