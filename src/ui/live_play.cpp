#include "ui/live_play.h"

#include <QApplication>
#include <QTimer>

#include <iostream>

#include "ui/main_window.h"
#include "version.h"

namespace quorvax {

LivePlay::LivePlay(const QUrl& table, const QString& name, WindowPump& pump, ScriptedRandom& rng,
                   MainWindow& window, QObject* parent)
    : QObject(parent), table_(table, name), pump_(pump), rng_(rng), window_(window) {
    connect(&pump_, &WindowPump::start_held, this, &LivePlay::start_held);
    connect(&table_, &LiveTable::granted, this, &LivePlay::granted);
    connect(&table_, &LiveTable::refused, this, &LivePlay::refused);
    window_.set_ending([this] { ending(); });
}

// The senders go before the table whose network they use, and a request still out tells
// nothing once the window is going.
LivePlay::~LivePlay() {
    table_.disconnect(this);
    qDeleteAll(senders_);
}

void LivePlay::begin() {
    pump_.hold_starts(true);
    // The window's closing ends the game; the program ends when the table has its lines.
    QApplication::setQuitOnLastWindowClosed(false);
    tell(QStringLiteral("Live games at %1: each game started asks the table for one.")
             .arg(table_.address().toDisplayString()));
}

void LivePlay::tell(const QString& text) {
    window_.show_news(text);
    std::cerr << "quorvax: " << text.toStdString() << std::endl;
    emit told(text);
}

void LivePlay::start_held(WindowPump::StartCommand command) {
    if (table_.asking() || ending_) return;  // one start asked for at a time
    held_ = command;
    tell(QStringLiteral("Asking the table at %1 for a live game…")
             .arg(table_.address().toDisplayString()));
    table_.ask();
}

void LivePlay::refused(const QString& why) {
    if (ending_) return;
    tell(why);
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
    recorder_ = std::make_unique<script::Recorder>(sender->sink());
    recorder_->begin(std::string("quorvax ") + QUORVAX_VERSION, Pump::floor_ms, grant.seed);
    pump_.pump().record(*recorder_);
    sender->set_present([this](bool write_waits) {
        pump_.sync();
        if (write_waits && !pump_.pump().ended()) recorder_->wait_to(pump_.game().now());
        return pump_.game().now();
    });
    pump_.start();  // t = 0: now, with the table's answer in
    pump_.release_start(held_);
    tell(QStringLiteral("Live game %1: the table drew this game's seed and follows it as you "
                        "play.")
             .arg(grant.id));
}

void LivePlay::ending() {
    ending_ = true;
    bool waiting = false;
    for (LiveSender* s : senders_) {
        if (s->settled()) continue;
        s->hurry();
        waiting = true;
    }
    if (!waiting) {
        QCoreApplication::exit(0);
        return;
    }
    tell(QStringLiteral("Sending the game's last lines to the table…"));
    QTimer::singleShot(last_lines_ms, this, [] { QCoreApplication::exit(0); });
}

void LivePlay::end_when_settled() {
    if (!ending_) return;
    for (const LiveSender* s : senders_)
        if (!s->settled()) return;
    QCoreApplication::exit(0);
}

std::string LivePlay::faults() const {
    std::string text;
    for (const LiveSender* s : senders_) {
        if (s->settled()) continue;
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
