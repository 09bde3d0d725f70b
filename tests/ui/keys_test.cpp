// Keys reach the game as the characters they type: every UTF-16 unit of the text,
// auto-repeats included; a key that types nothing never reaches it.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QSignalSpy>

#include <vector>

#include "ui_harness.h"

namespace quorvax::test {
namespace {

std::vector<char16_t> typed(const QSignalSpy& spy) {
    std::vector<char16_t> out;
    for (const QList<QVariant>& args : spy) out.push_back(args.at(0).value<char16_t>());
    return out;
}

struct KeyCase {
    const char* name;
    int key;
    QString text;
    bool autorepeat;
    std::vector<char16_t> expected;
};

TEST(Keys, TheViewPassesOnEachUnitOfTheTextAndNothingElse) {
    const KeyCase cases[] = {
        {"Return", Qt::Key_Return, QStringLiteral("\r"), false, {13}},
        {"auto-repeated space", Qt::Key_Space, QStringLiteral(" "), true, {32}},
        {"g", Qt::Key_G, QStringLiteral("g"), false, {103}},
        {"G", Qt::Key_G, QStringLiteral("G"), false, {71}},
        {"two units at once", Qt::Key_unknown, QStringLiteral("46"), false, {52, 54}},
        {"a character beyond ASCII", Qt::Key_unknown, QString(QChar(0x3042)), false, {0x3042}},
        {"a text with no key code", Qt::Key_unknown, QStringLiteral("\r"), false, {13}},
        {"Return that types nothing", Qt::Key_Return, QString(), false, {}},
        // The arrows along the field are "4" and "6", repeats and the keypad's too; not
        // with Ctrl, Alt or Meta, and the other arrows are nothing.
        {"left arrow", Qt::Key_Left, QString(), false, {52}},
        {"right arrow", Qt::Key_Right, QString(), false, {54}},
        {"auto-repeated left arrow", Qt::Key_Left, QString(), true, {52}},
        {"auto-repeated right arrow", Qt::Key_Right, QString(), true, {54}},
        {"up arrow", Qt::Key_Up, QString(), false, {}},
        {"down arrow", Qt::Key_Down, QString(), false, {}},
        {"F1", Qt::Key_F1, QString(), false, {}},
        {"Shift", Qt::Key_Shift, QString(), false, {}},
        {"Alt", Qt::Key_Alt, QString(), false, {}},
    };
    Harness h;
    h.start();
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy spy(&h.view(), &View::characterTyped);
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier, c.text, c.autorepeat);
        QCoreApplication::sendEvent(&h.view(), &press);
        EXPECT_EQ(typed(spy), c.expected);
    }
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        std::vector<char16_t> expected;
    } with_modifiers[] = {
        {"keypad left arrow", Qt::Key_Left, Qt::KeypadModifier, {52}},
        {"Shift+right arrow", Qt::Key_Right, Qt::ShiftModifier, {54}},
        {"Ctrl+left arrow", Qt::Key_Left, Qt::ControlModifier, {}},
        {"Alt+right arrow", Qt::Key_Right, Qt::AltModifier, {}},
        {"Meta+left arrow", Qt::Key_Left, Qt::MetaModifier, {}},
    };
    for (const auto& c : with_modifiers) {
        SCOPED_TRACE(c.name);
        QSignalSpy spy(&h.view(), &View::characterTyped);
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString());
        QCoreApplication::sendEvent(&h.view(), &press);
        EXPECT_EQ(typed(spy), c.expected);
    }
}

// In play, ← and → move the ship as "4" and "6" do, a held arrow repeating, and a recording
// holds them as those characters, 52 and 54: never a key the game does not take.
TEST(Keys, ArrowsMoveTheShipAsFourAndSix) {
    Harness arrows, digits;
    for (Harness* h : {&arrows, &digits}) {
        h->start();
        h->type(Qt::Key_Return);
        h->type(Qt::Key_Return);
        h->run_until(1020);
        ASSERT_TRUE(h->game().timer(Game::Tmr_teki).Enabled);
    }
    const float start = arrows.game().Ziki.Left;
    const struct {
        Qt::Key arrow, digit;
        bool autorepeat;
    } presses[] = {{Qt::Key_Right, Qt::Key_6, false}, {Qt::Key_Right, Qt::Key_6, true},
                   {Qt::Key_Right, Qt::Key_6, true},  {Qt::Key_Left, Qt::Key_4, false},
                   {Qt::Key_Left, Qt::Key_4, true}};
    for (const auto& p : presses) {
        QKeyEvent arrow(QEvent::KeyPress, p.arrow, Qt::NoModifier, QString(), p.autorepeat);
        QCoreApplication::sendEvent(&arrows.view(), &arrow);
        QKeyEvent digit(QEvent::KeyPress, p.digit, Qt::NoModifier,
                        QString(QChar(p.digit == Qt::Key_6 ? u'6' : u'4')), p.autorepeat);
        QCoreApplication::sendEvent(&digits.view(), &digit);
        EXPECT_EQ(arrows.game().Ziki.Left, digits.game().Ziki.Left);
    }
    EXPECT_GT(arrows.game().Ziki.Left, start);
    EXPECT_TRUE(arrows.game() == digits.game());
}

// Tab and Backtab would move focus in an ordinary window; here they are the game's keys.
TEST(Keys, TabIsAKeyAndFocusStaysOnTheField) {
    Harness h;
    h.start();
    QSignalSpy spy(&h.view(), &View::characterTyped);
    h.type(Qt::Key_Tab);
    h.type(Qt::Key_Return);
    EXPECT_EQ(typed(spy), (std::vector<char16_t>{9, 13}));
    EXPECT_EQ(h.window.focusWidget(), &h.view());
    EXPECT_EQ(h.game().Game_mode, 2);
}

// Return without text would start the game if key codes leaked through; the same character
// with no key code must.
TEST(Keys, OnlyTheTextDrivesTheGame) {
    Harness h;
    h.start();
    const Form1 before = h.game();
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Up), int(Qt::Key_F1)}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString());
        QCoreApplication::sendEvent(&h.view(), &press);
    }
    EXPECT_TRUE(h.game() == before);

    QKeyEvent carriage_return(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(&h.view(), &carriage_return);
    EXPECT_EQ(h.game().Game_mode, 2);
}

// Held keys repeat: each repeat of "6" moves the ship once more.
TEST(Keys, EveryAutoRepeatActs) {
    Harness h;
    h.start();
    h.type(Qt::Key_Return);
    h.type(Qt::Key_Return);
    h.run_until(1020);  // the banner's first scroll tick starts play
    ASSERT_TRUE(h.game().timer(Game::Tmr_teki).Enabled);
    const float start = h.game().Ziki.Left;
    QKeyEvent first(QEvent::KeyPress, Qt::Key_6, Qt::NoModifier, QStringLiteral("6"), false);
    QCoreApplication::sendEvent(&h.view(), &first);
    const float step = h.game().Ziki.Left - start;
    ASSERT_GT(step, 0.0f);
    for (int i = 0; i < 3; ++i) {
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_6, Qt::NoModifier, QStringLiteral("6"), true);
        QCoreApplication::sendEvent(&h.view(), &repeat);
    }
    EXPECT_EQ(h.game().Ziki.Left, start + 4 * step);
}

}  // namespace
}  // namespace quorvax::test
