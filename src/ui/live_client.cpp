/*
 * Runs one live game against the score table over HTTP. LiveTable posts the player's name, with
 * its key when one is held, and turns the answer into either a grant (id, seed, key, player key)
 * or one line of refusal. LiveSender collects the recording's lines through sinks that share one
 * Lines buffer. A timer sends those lines in batches from the table's acknowledged count, with at
 * most one request out at a time, and backs off while the table cannot be reached. When the table
 * says the game ended, the sender stops keeping lines, fetches the ranking if it is missing, and
 * settles with one summary line.
 */
#include "ui/live_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <optional>

#include "ui/table_keys.h"

namespace quorvax {

namespace {

// No HTTP answer at all (a failed connection, a timeout, an abort) leaves the attribute invalid,
// so this gives 0, which callers read as unreachable.
int http_status(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// The answer's JSON object, or an empty one.
QJsonObject body_of(QNetworkReply* reply) {
    // A body that is not JSON, or is JSON but not an object, gives an empty object, so every
    // lookup below yields an undefined value instead of failing.
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    return doc.isObject() ? doc.object() : QJsonObject();
}

// The table's own words for a refusal, "HTTP 409: …".
QString refusal_words(int status, const QJsonObject& body, QNetworkReply* reply) {
    QString said = body.value(QStringLiteral("error")).toString();
    // With no "error" in the body, the server's reason phrase is used, so a bare 429 still reads
    // "HTTP 429: " plus whatever phrase came.
    if (said.isEmpty()) said = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    return QStringLiteral("HTTP %1: %2").arg(status).arg(said);
}

// A JSON number that is a whole count, or -1.
std::int64_t whole(const QJsonValue& v) {
    if (!v.isDouble()) return -1;
    const double d = v.toDouble();
    // Rejects negatives, fractions and anything above 9e15 (still exact in a double), so -1, 3.5
    // or a string all give -1. The bound is tested before the cast.
    if (d < 0 || d > 9.0e15 || d != static_cast<double>(static_cast<std::int64_t>(d))) return -1;
    return static_cast<std::int64_t>(d);
}

}  // namespace

LiveTable::LiveTable(const QUrl& table, const QString& name, const QByteArray& name_key,
                     QObject* parent)
    : QObject(parent), table_(table), name_(name), name_key_(name_key) {
    // A transfer that stalls this long is aborted and reaches its handler with status 0.
    network_.setTransferTimeout(transfer_timeout_ms);
}

QUrl LiveTable::at(const QString& path) const {
    QUrl url = table_;
    QString base = url.path();
    while (base.endsWith(u'/')) base.chop(1);
    url.setPath(base + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

void LiveTable::ask() {
    // A second ask while one is out is dropped, not queued; asking_ clears only in answered.
    if (asking_) return;
    asking_ = true;
    QUrl url = at(QStringLiteral("/api/live"));
    // Percent-encoded whole: a '+' in a name must not read as a space.
    url.setQuery(QStringLiteral("name=") + QString::fromLatin1(QUrl::toPercentEncoding(name_)),
                 QUrl::StrictMode);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
    // With no key, no Authorization header is sent at all; a name held by a key then comes back as
    // 403.
    if (!name_key_.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + name_key_);
    QNetworkReply* reply = network_.post(request, QByteArray());
    connect(reply, &QNetworkReply::finished, this, [this, reply] { answered(reply); });
}

void LiveTable::answered(QNetworkReply* reply) {
    // deleteLater and not delete, because the reply is still emitting finished.
    reply->deleteLater();
    asking_ = false;
    const int status = http_status(reply);
    const QString where = table_.toDisplayString();
    if (status == 0) {
        emit refused(QStringLiteral("The table at %1 cannot be reached (%2): an ordinary game, "
                                    "not sent to the table.")
                         .arg(where, reply->errorString()));
        return;
    }
    const QJsonObject body = body_of(reply);
    if (status == 403 && body.value(QStringLiteral("about")).toString() == QStringLiteral("key")) {
        // The name, or one that looks the same, is held by a key this window did not send.
        QString held = body.value(QStringLiteral("name")).toString();
        if (held.isEmpty()) held = name_;
        emit refused(QStringLiteral("The name \"%1\" belongs to another player at the table at %2 "
                                    "(it holds \"%3\" by its key, and %4): an ordinary game, not "
                                    "sent to the table.")
                         .arg(name_, where, held,
                              name_key_.isEmpty()
                                  ? QStringLiteral("this window has none: if the name is yours, "
                                                   "give its key in %1 or %2")
                                        .arg(table_key_file(), QString::fromLatin1(table_key_variable))
                                  : QStringLiteral("the key given is not its key")));
        return;
    }
    if (status != 201) {
        emit refused(QStringLiteral("The table at %1 gave no live game (%2): an ordinary game, "
                                    "not sent to the table.")
                         .arg(where, refusal_words(status, body, reply)));
        return;
    }
    LiveGrant grant;
    grant.id = whole(body.value(QStringLiteral("id")));
    const QString seed = body.value(QStringLiteral("seed")).toString();
    // The seed arrives as a decimal string so the full 64-bit range survives JSON. Twenty digits
    // can still overflow (99999999999999999999), and toULongLong then clears seed_ok.
    bool seed_ok = !seed.isEmpty() && seed.size() <= 20 &&
                   std::all_of(seed.begin(), seed.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    grant.seed = seed_ok ? seed.toULongLong(&seed_ok) : 0;
    grant.key = body.value(QStringLiteral("key")).toString().toLatin1();
    grant.player_key = well_formed_key(body.value(QStringLiteral("player_key")).toString().toLatin1());
    // A missing or non-positive id, a bad seed or an empty key refuses the whole grant; the player
    // key may be absent.
    if (grant.id <= 0 || !seed_ok || grant.key.isEmpty()) {
        emit refused(QStringLiteral("The table at %1 answered with no game, seed or key: an "
                                    "ordinary game, not sent to the table.")
                         .arg(where));
        return;
    }
    emit granted(grant);
}

// The recording's lines, shared by the sender and the recorder's sink.
struct LiveSender::Lines {
    std::vector<std::string> text;
    bool kept = true;  // false once the game is settled
};

class LiveSender::Sink final : public script::LineSink {
public:
    explicit Sink(std::shared_ptr<Lines> lines) : lines_(std::move(lines)) {}
    void write(std::string_view line) override {
        // Once kept is false, lines are dropped silently, so the recorder can go on writing after
        // the game is settled.
        if (lines_->kept) lines_->text.emplace_back(line);
    }

private:
    std::shared_ptr<Lines> lines_;
};

LiveSender::LiveSender(LiveTable& table, const LiveGrant& grant, QObject* parent)
    : QObject(parent), table_(table), grant_(grant), lines_(std::make_shared<Lines>()) {
    // Every time below (last_sent_, retry_at_) is in milliseconds since this start.
    since_.start();
    looker_.setInterval(look_ms);
    connect(&looker_, &QTimer::timeout, this, &LiveSender::look);
    looker_.start();
}

LiveSender::~LiveSender() {
    // Not answered any more: an aborted request is no news for the player.
    if (reply_) {
        // Disconnecting first keeps any finished signal the abort emits from reaching answered on
        // a sender being destroyed.
        reply_->disconnect(this);
        reply_->abort();
    }
}

// Each sink shares lines_, so it keeps working, unkept, even if it outlives the sender.
std::unique_ptr<script::LineSink> LiveSender::sink() { return std::make_unique<Sink>(lines_); }

const std::vector<std::string>& LiveSender::lines() const { return lines_->text; }

void LiveSender::set_present(std::function<std::int64_t(bool)> present) {
    present_ = std::move(present);
}

// Clears any back-off and makes the last send look a heartbeat old, so look sends now unless a
// request is out or the game is over.
void LiveSender::hurry() {
    retry_at_ = 0;
    last_sent_ = -heartbeat_ms;
    look();
}

void LiveSender::look() {
    if (over_ || settled_ || reply_) return;
    const std::int64_t now = since_.elapsed();
    if (now < retry_at_) return;
    // With every line acknowledged, a send goes out only once heartbeat_ms has passed, so the
    // table still hears from a quiet game.
    if (lines_->text.size() <= acked_ && now - last_sent_ < heartbeat_ms) return;
    send();
}

void LiveSender::send() {
    QJsonObject batch;
    // Time brought up to the present; with no line to send, the recording's too.
    const std::optional<std::int64_t> now =
        present_ ? std::optional(present_(lines_->text.size() <= acked_)) : std::nullopt;
    QJsonArray lines;
    std::size_t bytes = 0;
    // The batch stops at batch_lines lines or about batch_bytes bytes, counting 8 bytes per line.
    // The first line always goes, so one long line cannot stall sending. With a limit of 1000 and
    // lines of 592 bytes, the first counts 600, and the second would reach 1200, so it waits.
    for (std::size_t i = acked_; i < lines_->text.size() && static_cast<std::size_t>(lines.size()) < batch_lines;
         ++i) {
        const std::string& line = lines_->text[i];
        bytes += line.size() + 8;
        if (bytes > batch_bytes && !lines.isEmpty()) break;
        lines.append(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    }
    // The time goes with a batch that holds every line written: watchers go up to it, and
    // must not pass a line still to come.
    if (now && acked_ + static_cast<std::size_t>(lines.size()) == lines_->text.size())
        batch.insert(QStringLiteral("now"), static_cast<qint64>(*now));
    // "from" lets the table see a gap or a resend; it answers those with 409 and its own count.
    batch.insert(QStringLiteral("from"), static_cast<qint64>(acked_));
    batch.insert(QStringLiteral("lines"), lines);
    QNetworkRequest request(table_.at(QStringLiteral("/api/live/%1/lines").arg(grant_.id)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + grant_.key);
    // Stamped at sending, not at answering, so heartbeats are spaced from the start of each
    // request.
    last_sent_ = since_.elapsed();
    QNetworkReply* reply =
        table_.network().post(request, QJsonDocument(batch).toJson(QJsonDocument::Compact));
    reply_ = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { answered(reply); });
}

void LiveSender::answered(QNetworkReply* reply) {
    reply->deleteLater();
    // Cleared only if this reply is still the current one, so an answer that arrives late cannot
    // forget a newer request.
    if (reply_ == reply) reply_ = nullptr;
    if (settled_) return;
    const int status = http_status(reply);
    if (status == 0) {
        // Unreachable: try again in one second; the lines stay unacknowledged.
        retry(reply->errorString(), 1000);
        return;
    }
    const QJsonObject body = body_of(reply);
    const std::int64_t acked = whole(body.value(QStringLiteral("acked")));
    // The table's count is the one to send from, never past what was made.
    if (acked >= 0 && (status == 200 || status == 409))
        acked_ = std::min(static_cast<std::size_t>(acked), lines_->text.size());
    if (status == 200) {
        if (!trouble_.isEmpty()) {
            trouble_.clear();
            emit news(QStringLiteral("Live game %1: the table answers again; the lines held "
                                     "back go to it now.")
                          .arg(grant_.id));
        }
        // Here an "ended" that is null counts as not ended; on a 409 below, any "ended" key ends
        // the game.
        if (!body.value(QStringLiteral("ended")).isNull() &&
            !body.value(QStringLiteral("ended")).isUndefined())
            ended(body);
        return;
    }
    if (status == 409) {
        // A gap or a resend after the end: from the table's count again, or the game is over.
        if (body.contains(QStringLiteral("ended"))) {
            ended(body);
        } else if (acked < 0) {
            settle(QStringLiteral("Live game %1 was refused by the table (%2): the game goes on, "
                                  "no longer sent.")
                       .arg(grant_.id)
                       .arg(refusal_words(status, body, reply)));
        } else {
            // A usable count came with the 409, so the lines are sent again at once from it.
            retry_at_ = 0;
            look();
        }
        return;
    }
    if (status == 503 || status == 429 || status >= 500) {
        const int after = reply->rawHeader(QByteArrayLiteral("Retry-After")).toInt();
        // Retry-After is read as whole seconds; a missing or non-numeric value gives 0. The wait
        // is clamped to 1–10 s, so "120" waits 10 s.
        retry(refusal_words(status, body, reply), std::clamp(after, 1, 10) * 1000);
        return;
    }
    // 400, 413, 422: a line the table will never take; 401, 404: the game is not the table's.
    settle(QStringLiteral("The table refused live game %1 (%2): the game goes on, no longer sent.")
               .arg(grant_.id)
               .arg(refusal_words(status, body, reply)));
}

void LiveSender::retry(const QString& why, int ms) {
    retry_at_ = since_.elapsed() + ms;
    // News goes out only for the first failure of a run; later ones just replace trouble_, which a
    // 200 then reports as cleared.
    const bool first = trouble_.isEmpty();
    trouble_ = why;
    if (first)
        emit news(QStringLiteral("The table is out of reach (%1): live game %2 goes on, and its "
                                 "lines are sent when the table answers.")
                      .arg(why)
                      .arg(grant_.id));
}

void LiveSender::ended(const QJsonObject& answer) {
    // over_ stops further sends, while settling waits for the ranking.
    over_ = true;
    lines_->kept = false;
    const QJsonValue end = answer.value(QStringLiteral("end"));
    if (end.isObject()) {
        settle(end_words(end.toObject()));
        return;
    }
    ask_end();
}

// The game ended but its ranking was not in the answer: asked of the game itself, a few times.
void LiveSender::ask_end() {
    constexpr int most_asks = 10;
    // At most ten asks, one second apart, before settling without a ranking.
    if (++end_asks_ > most_asks) {
        settle(QStringLiteral("Live game %1 ended; the table has not said how it was ranked.")
                   .arg(grant_.id));
        return;
    }
    QNetworkRequest request(table_.at(QStringLiteral("/api/live/%1").arg(grant_.id)));
    QNetworkReply* reply = table_.network().get(request);
    // Held in reply_ so the destructor aborts it.
    reply_ = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (reply_ == reply) reply_ = nullptr;
        // Any status but 200 counts as no ranking yet, and the game is asked again.
        const QJsonObject body = http_status(reply) == 200 ? body_of(reply) : QJsonObject();
        if (body.value(QStringLiteral("end")).isObject()) {
            settle(end_words(body.value(QStringLiteral("end")).toObject()));
            return;
        }
        // Parented to this, so the ask is dropped if the sender is gone.
        QTimer::singleShot(1000, this, &LiveSender::ask_end);
    });
}

QString LiveSender::end_words(const QJsonObject& end) const {
    const QString how = end.value(QStringLiteral("how")).toString();
    // The score goes through toVariant so it prints as the table sent it; a stage that is not a
    // whole count shows as -1.
    QString text = QStringLiteral("Live game %1 ended (%2): %3 points, stage %4")
                       .arg(grant_.id)
                       .arg(how)
                       .arg(end.value(QStringLiteral("score")).toVariant().toString())
                       .arg(whole(end.value(QStringLiteral("stage"))));
    const QString refused = end.value(QStringLiteral("refused")).toString();
    const std::int64_t rank = whole(end.value(QStringLiteral("rank")));
    if (rank < 0) {
        text += refused.isEmpty() ? QStringLiteral("; not ranked.")
                                  : QStringLiteral("; not ranked: %1.").arg(refused);
        return text;
    }
    text += QStringLiteral("; rank %1").arg(rank);
    if (end.value(QStringLiteral("live_mark")).toBool()) {
        const std::int64_t live_rank = whole(end.value(QStringLiteral("live_rank")));
        // The live rank is added only when it is a positive count.
        if (live_rank > 0) text += QStringLiteral(", %1 among live games").arg(live_rank);
        return text + QStringLiteral(", with the live mark.");
    }
    return text + QStringLiteral(", without the live mark (%1: %2).")
                      .arg(end.value(QStringLiteral("broke")).toString(),
                           end.value(QStringLiteral("broke_why")).toString());
}

void LiveSender::settle(const QString& result) {
    // Only the first result counts; any later ended, refusal or ask is ignored.
    if (settled_) return;
    settled_ = true;
    lines_->kept = false;
    looker_.stop();
    // Cleared so it is not called again and what it holds is let go.
    present_ = nullptr;
    result_ = result;
    emit settled_with(result);
}

}  // namespace quorvax
