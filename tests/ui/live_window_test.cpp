// The window playing live against a real score table: quorvax-scores on 127.0.0.1 with an
// SQLite file of its own, over real HTTP, and the game driven by keys and the menu as a player
// drives it, on the real clock (the live mark is about the wall clock). Every wait polls for
// something that cannot be missed, with a generous bound.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/shell.h"
#include "ui/view.h"

namespace {

using quorvax::LiveSender;
using quorvax::Shell;

constexpr int bound_ms = 60000;  // for anything that takes a moment on a busy machine

bool wait_for(const std::function<bool()>& done, int ms = bound_ms) {
    return QTest::qWaitFor(done, ms);
}

// quorvax-scores serving a table in a folder of its own; started again on the same port and
// file after a SIGKILL.
class Table {
public:
    Table() { EXPECT_TRUE(folder_.isValid()); }
    ~Table() {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->terminate();
            process_->waitForFinished(bound_ms);
        }
    }

    // Listens on port (0: any free one), the watchers' delay 0 so its lines show at once.
    void start(int port = 0) {
        process_ = std::make_unique<QProcess>();
        process_->start(QStringLiteral(QUORVAX_SCORES_BIN),
                        {QStringLiteral("serve"), QStringLiteral("--listen"),
                         QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--database"),
                         QStringLiteral("sqlite:") + folder_.filePath(QStringLiteral("table.sqlite")),
                         QStringLiteral("--live-delay"), QStringLiteral("0")});
        // "serving on http://127.0.0.1:PORT" once it listens; read through the event loop,
        // so a game being played meanwhile keeps its pace.
        ASSERT_TRUE(wait_for([&] {
            return process_->canReadLine() || process_->state() == QProcess::NotRunning;
        })) << "the server did not start";
        const QString line = QString::fromUtf8(process_->readLine()).trimmed();
        ASSERT_TRUE(line.contains(QStringLiteral("serving on ")))
            << line.toStdString() << process_->readAllStandardError().toStdString();
        base_ = QUrl(line.section(QStringLiteral("serving on "), 1));
    }
    void kill() {
        process_->kill();  // SIGKILL
        ASSERT_TRUE(process_->waitForFinished(bound_ms));
    }

    const QUrl& base() const { return base_; }

    // GET path: the answer's whole body once the server closed it or it ended.
    QByteArray get(const QString& path) {
        QUrl url = base_;
        url.setPath(path);
        std::unique_ptr<QNetworkReply> reply(network_.get(QNetworkRequest(url)));
        EXPECT_TRUE(wait_for([&] { return reply->isFinished(); })) << path.toStdString();
        return reply->readAll();
    }
    QJsonObject game(std::int64_t id) {
        return QJsonDocument::fromJson(get(QStringLiteral("/api/live/%1").arg(id))).object();
    }
    // The game's lines as the table stored them: its event stream, all of it at once and
    // closed after the end.
    std::vector<std::string> stored(std::int64_t id) {
        std::vector<std::string> lines;
        const QList<QByteArray> stream = get(QStringLiteral("/api/live/%1/events").arg(id)).split('\n');
        for (qsizetype i = 0; i + 1 < stream.size(); ++i)
            if (stream[i] == "event: line" && stream[i + 1].startsWith("data: "))
                lines.push_back(stream[i + 1].mid(6).toStdString());
        return lines;
    }

private:
    QTemporaryDir folder_;
    std::unique_ptr<QProcess> process_;
    QUrl base_;
    QNetworkAccessManager network_;
};

// The window of a game with --table URL --name NAME, and what it told the player.
struct Window {
    Shell shell{quorvax::system_seed()};
    QStringList told;

    Window(const QUrl& table, const QString& name) {
        shell.play_live(table, name);
        QObject::connect(shell.live(), &quorvax::LivePlay::told,
                         [this](const QString& text) { told << text; });
        shell.start();
    }
    void type(Qt::Key key) { QTest::keyClick(shell.window().windowHandle(), key); }
    void type(char c) { QTest::keyClick(shell.window().windowHandle(), c); }
    const quorvax::Game& game() const { return shell.game(); }
    const LiveSender* live() { return shell.live()->game(); }
    // Virtual time runs on by ms, the game keeping its own pace.
    bool play_for(std::int64_t ms) {
        const std::int64_t until = game().now() + ms;
        return wait_for([&] {
            shell.pump().sync();
            return game().now() >= until;
        });
    }
    // Return on the title: the table is asked and answers.
    void start_live() {
        type(Qt::Key_Return);
        ASSERT_TRUE(wait_for([&] { return live() != nullptr; })) << told.join(u'\n').toStdString();
        // The table's game begins at t = 0 on the score-table screen, its start written.
        EXPECT_EQ(game().Game_mode, 2);
        EXPECT_EQ(live()->lines().back(), "key 13");
    }
    // Stage 1, and a few moves and shots a moment apart.
    void play_a_little() {
        type(Qt::Key_Return);
        ASSERT_TRUE(wait_for([&] { return game().timer(quorvax::TimerId::Tmr_teki).Enabled; }));
        for (const char key : {'4', ' ', '6', '6', ' ', '4'}) {
            type(key);
            ASSERT_TRUE(play_for(150));
        }
    }
    // "終了": the program ends once the table has settled the game.
    void quit() {
        shell.window().end_action()->trigger();
        ASSERT_TRUE(wait_for([&] { return live()->settled(); })) << told.join(u'\n').toStdString();
    }
};

// What the window sent is the recording the table keeps, line for line, up to "終了".
void expect_stored_as_played(Table& table, const LiveSender& live) {
    const std::vector<std::string> stored = table.stored(live.id());
    ASSERT_FALSE(stored.empty());
    ASSERT_LE(stored.size(), live.lines().size());
    EXPECT_EQ(stored, std::vector<std::string>(live.lines().begin(),
                                               live.lines().begin() + static_cast<std::ptrdiff_t>(stored.size())));
    EXPECT_EQ(stored.back(), "menu end");
    EXPECT_EQ(stored[1], "floor 16");
    EXPECT_EQ(stored[2].rfind("rng seed ", 0), 0u);
}

TEST(LiveWindow, APlayedGameIsRankedWithTheLiveMarkAndStoredAsRecorded) {
    Table table;
    ASSERT_NO_FATAL_FAILURE(table.start());
    Window w(table.base(), QStringLiteral("Ada"));
    // The news under the field takes its room at once, never the field's width or place.
    const QSize size = w.shell.window().size();
    EXPECT_EQ(size.width(), w.shell.window().view()->width());
    ASSERT_NO_FATAL_FAILURE(w.start_live());
    const std::int64_t id = w.live()->id();
    ASSERT_NO_FATAL_FAILURE(w.play_a_little());
    EXPECT_EQ(w.shell.window().size(), size);
    // Lines go out while the game runs, and while nothing is pressed the recording's time
    // still reaches the table (as a GAME OVER with no key after it must).
    const std::int64_t pressed = w.game().now();
    ASSERT_TRUE(wait_for([&] {
        return table.game(id).value(QStringLiteral("length_ms")).toInteger() > pressed;
    }));
    ASSERT_NO_FATAL_FAILURE(w.quit());

    const QJsonObject end = table.game(id).value(QStringLiteral("end")).toObject();
    EXPECT_EQ(end.value(QStringLiteral("ended")).toString(), QStringLiteral("quit"));
    EXPECT_EQ(end.value(QStringLiteral("rank")).toInt(), 1);
    // The mark: the table's own seed played, never ahead of the clock, no line late.
    EXPECT_TRUE(end.value(QStringLiteral("live_mark")).toBool()) << end.value(QStringLiteral("broke_why")).toString().toStdString();
    // The window says so, from the table's answer.
    EXPECT_EQ(w.live()->result().toStdString(),
              QStringLiteral("Live game %1 ended (ended by 終了): %2 points, stage 1; rank 1, 1 "
                             "among live games, with the live mark.")
                  .arg(id)
                  .arg(end.value(QStringLiteral("score")).toInteger())
                  .toStdString());
    EXPECT_TRUE(w.told.contains(w.live()->result()));
    expect_stored_as_played(table, *w.live());
    EXPECT_EQ(w.shell.faults(), "");
}

// A table out of reach, or one that refuses a live game: the start goes to the game on the
// title at once, an ordinary game, and the window says why.
TEST(LiveWindow, WithoutALiveGameTheGameStartsAsAnOrdinaryOne) {
    Table table;
    ASSERT_NO_FATAL_FAILURE(table.start());
    QTcpServer closed;  // a port nothing listens on once it is closed again
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    const struct {
        const char* what;
        QUrl table;
        QString name;
        bool by_menu;  // "ゲームスタート", else Return
        QString said;
    } cases[] = {
        {"out of reach", nowhere, QStringLiteral("Ada"), false, QStringLiteral("cannot be reached")},
        {"a name the table refuses", table.base(), QString(40, u'x'), true, QStringLiteral("HTTP 400")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Window w(c.table, c.name);
        if (c.by_menu)
            w.shell.window().start_action()->trigger();
        else
            w.type(Qt::Key_Return);
        ASSERT_TRUE(wait_for([&] { return w.game().Game_mode == 2; }));
        EXPECT_EQ(w.live(), nullptr);
        ASSERT_FALSE(w.told.isEmpty());
        EXPECT_TRUE(w.told.back().contains(c.said)) << w.told.back().toStdString();
        EXPECT_TRUE(w.told.back().endsWith(QStringLiteral("an ordinary game, not sent to the table.")))
            << w.told.back().toStdString();
        // The ordinary game plays on.
        w.type(Qt::Key_Return);
        EXPECT_TRUE(w.play_for(200));
        EXPECT_EQ(w.game().Game_mode, 1);
    }
}

// The table killed mid-game and started again on the same port and file: the game goes on,
// the lines not taken are sent again, and the game is ranked with every line it played.
TEST(LiveWindow, ATableKilledMidGameTakesTheGameWhenItIsBack) {
    Table table;
    ASSERT_NO_FATAL_FAILURE(table.start());
    Window w(table.base(), QStringLiteral("Kim"));
    ASSERT_NO_FATAL_FAILURE(w.start_live());
    const std::int64_t id = w.live()->id();
    ASSERT_NO_FATAL_FAILURE(w.play_a_little());
    ASSERT_TRUE(wait_for([&] { return w.live()->acked() == w.live()->lines().size(); }));
    ASSERT_NO_FATAL_FAILURE(table.kill());
    const std::size_t taken = w.live()->acked();
    // Played on while the table is away: these lines wait.
    for (const char key : {'6', ' ', '4'}) {
        w.type(key);
        ASSERT_TRUE(w.play_for(150));
    }
    ASSERT_TRUE(wait_for([&] { return !w.live()->trouble().isEmpty(); }));
    EXPECT_GT(w.live()->lines().size(), taken);
    EXPECT_TRUE(w.told.back().startsWith(QStringLiteral("The table is out of reach"))) << w.told.back().toStdString();
    ASSERT_NO_FATAL_FAILURE(table.start(table.base().port()));
    ASSERT_TRUE(wait_for([&] { return w.live()->trouble().isEmpty(); })) << w.told.join(u'\n').toStdString();
    EXPECT_GT(w.live()->acked(), taken);
    ASSERT_NO_FATAL_FAILURE(w.quit());

    const QJsonObject end = table.game(id).value(QStringLiteral("end")).toObject();
    EXPECT_EQ(end.value(QStringLiteral("rank")).toInt(), 1) << QJsonDocument(end).toJson().toStdString();
    expect_stored_as_played(table, *w.live());
    EXPECT_EQ(w.shell.faults(), "");
}

}  // namespace
