/*
 * LivePlay turns each start command the window pump holds back into a request to the table, and
 * the table's answer decides what that start becomes. A grant makes a new LiveSender, which this
 * owns in senders_. It also reseeds the random source, restarts the pump and records into a
 * Recorder that writes to the sender's sink, so each line the game records goes to the table. A
 * refusal hands the held command back to the game on the title. When the window ends, unsettled
 * senders are hurried and the program exits once all are settled, or after last_lines_ms.
 */
#include "ui/live_play.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <iostream>

#include "ui/main_window.h"
#include "ui/table_keys.h"
#include "version.h"

namespace quorvax {

// key_from_ is cleared when there is no key, so begin() says no key is kept rather than naming a
// source that held nothing.
LivePlay::LivePlay(const QUrl& table, const QString& name, const QByteArray& name_key,
                   const QString& key_from, bool keep_key, WindowPump& pump, ScriptedRandom& rng,
                   MainWindow& window, QObject* parent)
    : QObject(parent),
      table_(table, name, name_key),
      pump_(pump),
      rng_(rng),
      window_(window),
      key_from_(name_key.isEmpty() ? QString() : key_from),
      keep_key_(keep_key) {
    connect(&pump_, &WindowPump::start_held, this, &LivePlay::start_held);
    connect(&table_, &LiveTable::granted, this, &LivePlay::granted);
    connect(&table_, &LiveTable::refused, this, &LivePlay::refused);
    window_.set_ending([this] { ending(); });
}

// The senders go before the table whose network they use, and a request still out tells
// nothing once the window is going.
LivePlay::~LivePlay() {
    table_.disconnect(this);
    // key_box_ is a QPointer, so a box that already deleted itself on close leaves it null and
    // this deletes nothing.
    delete key_box_;
    qDeleteAll(senders_);
}

void LivePlay::begin() {
    // From here the pump hands start commands to start_held instead of acting on them.
    pump_.hold_starts(true);
    // The window's closing ends the game; the program ends when the table has its lines.
    QApplication::setQuitOnLastWindowClosed(false);
    tell(QStringLiteral("Live games at %1 as \"%2\" (%3): each game started asks the table for one.")
             .arg(table_.address().toDisplayString(), table_.name(),
                  key_from_.isEmpty() ? QStringLiteral("no key kept for the name")
                                      : QStringLiteral("the name's key from %1").arg(key_from_)));
}

void LivePlay::tell(const QString& text) {
    window_.show_news(text);
    std::cerr << "quorvax: " << text.toStdString() << std::endl;
    emit told(text);
}

void LivePlay::start_held(WindowPump::StartCommand command) {
    // A start that arrives while an ask is out is dropped, not queued: held_ keeps only one
    // command.
    if (table_.asking() || ending_) return;  // one start asked for at a time
    held_ = command;
    tell(QStringLiteral("Asking the table at %1 for a live game…")
             .arg(table_.address().toDisplayString()));
    table_.ask();
}

void LivePlay::refused(const QString& why) {
    if (ending_) return;
    tell(why);
    // The held command goes to the game already on the title, so a refusal still starts an
    // ordinary game.
    pump_.release_start(held_);
}

void LivePlay::granted(const LiveGrant& grant) {
    if (ending_) return;  // the program ended while the table was asked
    // The game before, if any, is no longer played: it sends what it has left on its own.
    if (current_ != nullptr) current_->set_present(nullptr);
    auto* sender = new LiveSender(table_, grant, this);
    senders_.push_back(sender);
    current_ = sender;
    connect(sender, &LiveSender::news, this, &LivePlay::tell);
    connect(sender, &LiveSender::settled_with, this, [this](const QString& result) {
        tell(result);
        end_when_settled();
    });
    // A new game from nothing, seeded as the recording's `rng seed` at t = 0 seeds it.
    rng_.seed(grant.seed, 0);
    pump_.restart();
    // Assigning destroys the previous game's recorder; the pump is pointed at the new one just
    // below.
    recorder_ = std::make_unique<script::Recorder>(sender->sink());
    recorder_->begin(std::string("quorvax ") + QUORVAX_VERSION, Pump::floor_ms, grant.seed);
    pump_.pump().record(*recorder_);
    // sync brings the game up to date before its time is read. With write_waits, a wait line moves
    // the recording to that time, so a batch with no other line still advances the table's clock.
    // Once the game has ended, nothing more is written.
    sender->set_present([this](bool write_waits) {
        pump_.sync();
        if (write_waits && !pump_.pump().ended()) recorder_->wait_to(pump_.game().now());
        return pump_.game().now();
    });
    pump_.start();  // t = 0: now, with the table's answer in
    // The held command is released only after start(), so it lands at t = 0 of the new game.
    pump_.release_start(held_);
    tell(QStringLiteral("Live game %1: the table drew this game's seed and follows it as you "
                        "play.")
             .arg(grant.id));
    if (!grant.player_key.isEmpty()) claimed(grant.player_key);
}

void LivePlay::claimed(const QByteArray& key) {
    table_.set_name_key(key);
    const QString whose = QStringLiteral("The name \"%1\" is yours at the table now, held by "
                                         "the key this game brought")
                              .arg(table_.name());
    // The key file is tried first. Only if writing fails does the box show, with the reason, and
    // the message below still runs.
    if (keep_key_) {
        const QString why = keep_table_key(table_.address(), table_.name(), key);
        if (why.isEmpty()) {
            tell(QStringLiteral("%1: the key is kept in %2.").arg(whose, table_key_file()));
            return;
        }
        show_key(key, why);
    } else {
        show_key(key, QString());
    }
    tell(QStringLiteral("%1, shown this once in the window \"The name's key\": keep it in %2 "
                        "(or in %3), or the table will refuse the name's next games.")
             .arg(whose, table_key_file(), QString::fromLatin1(table_key_variable)));
}

// A window of its own beside the game, which it leaves the keys to: the game goes on.
void LivePlay::show_key(const QByteArray& key, const QString& why_not_kept) {
    // Only one key box is open at a time: a new claim replaces a box still open.
    delete key_box_;
    const QString line = table_key_line(table_.address(), table_.name(), key);
    auto* box = new QMessageBox(&window_);
    key_box_ = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->setModal(false);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(QStringLiteral("The name's key"));
    QString text =
        QStringLiteral("<p>The name \"%1\" is yours at %2 now. Its key is shown this once: the "
                       "table keeps no copy it could show again. Every later game under the name "
                       "must send it.</p><p>Keep it as this line in %3 (mode 0600), or give "
                       "the key in %4:</p><p style=\"white-space:pre\"><tt>%5</tt></p>")
            .arg(table_.name().toHtmlEscaped(), table_.address().toDisplayString().toHtmlEscaped(),
                 table_key_file().toHtmlEscaped(), QString::fromLatin1(table_key_variable),
                 line.toHtmlEscaped());
    if (!why_not_kept.isEmpty())
        text += QStringLiteral("<p>It was not kept there: %1.</p>").arg(why_not_kept.toHtmlEscaped());
    box->setTextFormat(Qt::RichText);
    box->setText(text);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The keep button is offered only when no attempt to keep the key has failed already.
    QPushButton* keep = why_not_kept.isEmpty()
                            ? box->addButton(QStringLiteral("Keep it in the key file"), QMessageBox::ActionRole)
                            : nullptr;
    QPushButton* copy = box->addButton(QStringLiteral("Copy the line"), QMessageBox::ActionRole);
    box->addButton(QMessageBox::Close);
    // Action buttons close the box by themselves; each is wired here instead.
    if (keep != nullptr) {
        // Dropping QMessageBox's own handler stops a click from closing the box: keep closes it
        // only on success, and copy never does.
        QObject::disconnect(keep, &QAbstractButton::clicked, nullptr, nullptr);
        connect(keep, &QPushButton::clicked, this, [this, box, keep, key] {
            const QString why = keep_table_key(table_.address(), table_.name(), key);
            if (why.isEmpty()) {
                tell(QStringLiteral("The name's key is kept in %1.").arg(table_key_file()));
                box->close();
                return;
            }
            // The box stays open after a failure, so the line can still be copied.
            keep->setEnabled(false);
            tell(QStringLiteral("The name's key was not kept: %1.").arg(why));
        });
    }
    QObject::disconnect(copy, &QAbstractButton::clicked, nullptr, nullptr);
    connect(copy, &QPushButton::clicked, box, [line] { QGuiApplication::clipboard()->setText(line); });
    // Beside the game, never over the field: on the right where the screen has room, else on
    // the left, else below.
    box->adjustSize();
    const QRect game = window_.frameGeometry();
    const QRect room = window_.screen() != nullptr ? window_.screen()->availableGeometry() : QRect();
    // Example: a frame from x 100 to 900, a box 400 wide and a screen ending at 1279. The right
    // side gives 912, and 912 + 400 passes 1279. The left side gives 100 - 12 - 400 = -312, which
    // is below 0, so the box goes below the game, pulled up to stay on screen.
    QPoint at(game.right() + 12, game.top());
    if (room.isValid() && at.x() + box->width() > room.right()) {
        at.setX(game.left() - 12 - box->width());
        if (at.x() < room.left()) at = QPoint(game.left(), std::min(game.bottom() + 12, room.bottom() - box->height()));
    }
    box->move(at);
    box->show();
}

void LivePlay::ending() {
    ending_ = true;
    bool waiting = false;
    for (LiveSender* s : senders_) {
        if (s->settled()) continue;
        s->hurry();
        waiting = true;
    }
    // No unsettled game leaves nothing to wait for, so the program exits at once.
    if (!waiting) {
        QCoreApplication::exit(0);
        return;
    }
    tell(QStringLiteral("Sending the game's last lines to the table…"));
    // This deadline exits even if some sender never settles; faults() then reports those games.
    QTimer::singleShot(last_lines_ms, this, [] { QCoreApplication::exit(0); });
}

void LivePlay::end_when_settled() {
    // This runs on every settle but acts only after ending(), and exits on the last unsettled
    // game.
    if (!ending_) return;
    for (const LiveSender* s : senders_)
        if (!s->settled()) return;
    QCoreApplication::exit(0);
}

std::string LivePlay::faults() const {
    std::string text;
    for (const LiveSender* s : senders_) {
        if (s->settled()) continue;
        // Lines recorded minus lines acknowledged: 120 recorded with 100 acked reports "20 lines
        // were not taken".
        const std::size_t left = s->lines().size() - s->acked();
        text += "quorvax: live game " + std::to_string(s->id()) + ": the table did not say how "
                "it ended";
        if (left > 0) text += "; " + std::to_string(left) + " lines were not taken";
        if (!s->trouble().isEmpty()) text += " (" + s->trouble().toStdString() + ")";
        text += "\n";
    }
    return text;
}

}  // namespace quorvax
