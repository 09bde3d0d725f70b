// Live games in the window (quorvax --table URL --name NAME): every game started from the
// title asks the table first. With the table's answer in, a new game begins at that moment
// (virtual t = 0) with the seed the table drew, its start command at t = 0, and its recording
// goes to the table as it is made. Without one (the table out of reach, or refusing), the
// start command goes to the game already on the title: an ordinary game, and the window says
// why. When a live game is settled the window says how the table ranked it; when the program
// ends in one, it waits a little for the table to take the last lines.
//
// Each game is asked for with the name's key, when the player keeps one (ui/table_keys.h). A
// game that claims the name brings the name's key, once: later games of this program send it,
// and the player gets it either in the key file (keep_key: --keep-key) or shown once in a
// window of its own, which offers to keep it there. It is never written to standard error.
#pragma once

#include <QByteArray>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

#include "core/scripted_random.h"
#include "script/recorder.h"
#include "ui/live_client.h"
#include "ui/window_pump.h"

namespace quorvax {

class MainWindow;

class LivePlay final : public QObject {
    Q_OBJECT
public:
    // How long the program, ended in a live game, waits for the table to take its last lines.
    static constexpr int last_lines_ms = 15000;

    // name_key: the key kept for the name (empty: none), found at key_from; keep_key: a key
    // the table gives for the name goes into the key file.
    LivePlay(const QUrl& table, const QString& name, const QByteArray& name_key,
             const QString& key_from, bool keep_key, WindowPump& pump, ScriptedRandom& rng,
             MainWindow& window, QObject* parent = nullptr);
    ~LivePlay() override;

    // Before the pump starts: starts are held from now on, and the window says so.
    void begin();

    // The live game being played, or the last one; null before the first.
    const LiveSender* game() const { return current_; }
    // After the program's end: each live game whose lines the table did not all take.
    std::string faults() const;
    // The window showing a name's key just claimed, while it is open; else null.
    QMessageBox* key_shown() const { return key_box_; }

signals:
    // Anything the window said of the table; for those who watch from outside.
    void told(const QString& text);

private:
    void start_held(WindowPump::StartCommand command);
    void granted(const LiveGrant& grant);
    void refused(const QString& why);
    void tell(const QString& text);
    // The game claimed the name: key is the name's from now on, and the player gets it.
    void claimed(const QByteArray& key);
    void show_key(const QByteArray& key, const QString& why_not_kept);
    // The game has ended: the program ends once the table took every line, or after a while.
    void ending();
    void end_when_settled();

    LiveTable table_;
    WindowPump& pump_;
    ScriptedRandom& rng_;
    MainWindow& window_;
    WindowPump::StartCommand held_ = WindowPump::StartCommand::menu;
    // The game being played records here; it lives as long as that game's pump.
    std::unique_ptr<script::Recorder> recorder_;
    LiveSender* current_ = nullptr;
    std::vector<LiveSender*> senders_;  // every live game of the program, owned by this
    bool ending_ = false;
    QString key_from_;
    bool keep_key_ = false;
    QPointer<QMessageBox> key_box_;
};

}  // namespace quorvax
