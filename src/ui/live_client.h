// A score table's live games over HTTP, through Qt's network module and never blocking: the
// window asks the table for a live game (POST /api/live?name=) and then sends that game's
// recording, line by line as it is made (POST /api/live/ID/lines), until the table says the
// game ended and how it was ranked.
//
// The game never waits on the network: every request is answered later through the event
// loop, lines wait in memory until the table acknowledges them, and a failure (no answer,
// 503, a table restarted) only means the same lines are sent again a moment later.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "script/recorder.h"

class QNetworkReply;

namespace quorvax {

// The table's answer to a live game asked for.
struct LiveGrant {
    std::int64_t id = 0;
    std::uint64_t seed = 0;  // the game's seed, drawn by the table
    QByteArray key;          // what the game's lines are sent with
    QByteArray player_key;   // the name's own key, when this game claimed the name; else empty
};

// The table at one address, for one player's name.
class LiveTable final : public QObject {
    Q_OBJECT
public:
    // table: an http:// or https:// address, the table's site (a path below a host is kept).
    // name_key: the name's key, sent with each game asked for (empty: none).
    LiveTable(const QUrl& table, const QString& name, const QByteArray& name_key = {},
              QObject* parent = nullptr);

    // The name's key from now on (the name was just claimed).
    void set_name_key(const QByteArray& key) { name_key_ = key; }
    const QString& name() const { return name_; }

    // Asks for a live game; answered once, by granted or refused. One request at a time: a
    // second ask while one is out is ignored.
    void ask();
    bool asking() const { return asking_; }

    const QUrl& address() const { return table_; }
    // The table's address with path added to its own: "/api/live".
    QUrl at(const QString& path) const;
    QNetworkAccessManager& network() { return network_; }

    // How long a request may go without a byte before it is given up (and, for lines, tried
    // again).
    static constexpr int transfer_timeout_ms = 5000;

signals:
    void granted(const LiveGrant& grant);
    // Why there is no live game, in the player's words; the game is then an ordinary one.
    void refused(const QString& why);

private:
    void answered(QNetworkReply* reply);

    QUrl table_;
    QString name_;
    QByteArray name_key_;
    QNetworkAccessManager network_;
    bool asking_ = false;
};

// One live game's lines on their way to the table.
class LiveSender final : public QObject {
    Q_OBJECT
public:
    // The table's limits on a batch.
    static constexpr std::size_t batch_lines = 4096;
    static constexpr std::size_t batch_bytes = 200 * 1024;  // under its 256 KiB, with room for JSON
    // New lines go out at the next look, a look every look_ms; with none, a heartbeat goes
    // after heartbeat_ms.
    static constexpr int look_ms = 200;
    static constexpr std::int64_t heartbeat_ms = 1000;

    LiveSender(LiveTable& table, const LiveGrant& grant, QObject* parent = nullptr);
    ~LiveSender() override;

    // Where the game's recorder writes. Every line is kept until the game is settled; once it
    // is, lines are no longer kept. The sink may outlive the sender.
    std::unique_ptr<script::LineSink> sink();

    // How the sender learns the game's present virtual time, asked before each batch (the
    // batch's `now`); with write_waits (a batch that would otherwise hold no line) the
    // recording's time is brought up to it first, so the table follows the game's time. An
    // empty function: the game is no longer played, and batches go without `now`.
    void set_present(std::function<std::int64_t(bool write_waits)> present);

    // Sends what is not yet acknowledged now rather than at the next look (the program is
    // ending).
    void hurry();

    std::int64_t id() const { return grant_.id; }
    const std::vector<std::string>& lines() const;
    std::size_t acked() const { return acked_; }
    // The table told how the game ended (or refused it for good): nothing more is sent.
    bool settled() const { return settled_; }
    // After settling: what the table said of the game, in the player's words.
    const QString& result() const { return result_; }
    // The last failure while the table was out of reach, or empty.
    const QString& trouble() const { return trouble_; }

signals:
    // Something the player should know: the table out of reach, or back.
    void news(const QString& text);
    // The game is settled (result() says how); sent once.
    void settled_with(const QString& result);

private:
    struct Lines;
    class Sink;

    void look();
    void send();
    void answered(QNetworkReply* reply);
    // The table could not be reached or asked for a pause: the same lines again after ms.
    void retry(const QString& why, int ms);
    // The table says the game ended: its end object, else it is asked for it.
    void ended(const QJsonObject& answer);
    void ask_end();
    void settle(const QString& result);
    QString end_words(const QJsonObject& end) const;

    LiveTable& table_;
    LiveGrant grant_;
    std::shared_ptr<Lines> lines_;
    std::size_t acked_ = 0;
    std::function<std::int64_t(bool)> present_;
    QTimer looker_;
    QElapsedTimer since_;
    std::int64_t last_sent_ = -heartbeat_ms;
    std::int64_t retry_at_ = 0;
    QPointer<QNetworkReply> reply_;
    int end_asks_ = 0;
    bool over_ = false;  // the table said the game ended: no batch goes any more
    bool settled_ = false;
    QString result_;
    QString trouble_;
};

}  // namespace quorvax
