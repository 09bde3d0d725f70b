// The window playing live against a real score table: quorvax-scores on 127.0.0.1 with an
// SQLite file of its own, over real HTTP, and the game driven by keys and the menu as a player
// drives it, on the real clock (the live mark is about the wall clock). Every wait polls for
// something that cannot be missed, with a generous bound.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/shell.h"
#include "ui/table_keys.h"
#include "ui/view.h"

namespace {

using quorvax::LiveSender;
using quorvax::Shell;

constexpr int bound_ms = 60000;  // for anything that takes a moment on a busy machine

bool wait_for(const std::function<bool()>& done, int ms = bound_ms) {
    return QTest::qWaitFor(done, ms);
}

// The player's config folder, a fresh temporary one, and QUORVAX_TABLE_KEY as a case sets it
// (null: unset); both as they were once the case is done, so that no case reads the machine's.
class Config {
public:
    explicit Config(const QByteArray& variable = {})
        : xdg_(qgetenv("XDG_CONFIG_HOME")),
          had_xdg_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")),
          key_(qgetenv(quorvax::table_key_variable)),
          had_key_(qEnvironmentVariableIsSet(quorvax::table_key_variable)) {
        EXPECT_TRUE(folder_.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder_.path()));
        if (variable.isNull())
            qunsetenv(quorvax::table_key_variable);
        else
            qputenv(quorvax::table_key_variable, variable);
    }
    ~Config() {
        had_xdg_ ? qputenv("XDG_CONFIG_HOME", xdg_) : qunsetenv("XDG_CONFIG_HOME");
        had_key_ ? qputenv(quorvax::table_key_variable, key_) : qunsetenv(quorvax::table_key_variable);
    }

    QString file() const { return folder_.filePath(QStringLiteral("quorvax/table-keys")); }
    // The key file as a player wrote it, with mode.
    void write(const QByteArray& text, mode_t mode) const {
        ASSERT_TRUE(QDir(folder_.path()).mkpath(QStringLiteral("quorvax")));
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(text), text.size());
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), mode), 0);
    }
    QByteArray read() const {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The file's permission bits, or -1 when there is none.
    static int mode_of(const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }

private:
    QTemporaryDir folder_;
    QByteArray xdg_;
    bool had_xdg_;
    QByteArray key_;
    bool had_key_;
};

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
    // POST path?query with the name's key (if any): the answer's status and JSON.
    std::pair<int, QJsonObject> post(const QString& path, const QString& query, const QByteArray& key = {}) {
        QUrl url = base_;
        url.setPath(path);
        url.setQuery(query);
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
        if (!key.isEmpty()) request.setRawHeader("Authorization", "Bearer " + key);
        std::unique_ptr<QNetworkReply> reply(network_.post(request, QByteArray()));
        EXPECT_TRUE(wait_for([&] { return reply->isFinished(); })) << path.toStdString();
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                QJsonDocument::fromJson(reply->readAll()).object()};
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

    // The name's key found as the game finds it (ui/table_keys.h), in the case's Config.
    Window(const QUrl& table, const QString& name, bool keep_key = false) {
        const quorvax::TableKey key = quorvax::find_table_key(table, name);
        EXPECT_EQ(key.error.toStdString(), "");
        shell.play_live(table, name, key.key, key.from, keep_key);
        QObject::connect(shell.live(), &quorvax::LivePlay::told,
                         [this](const QString& text) { told << text; });
        shell.start();
    }
    void type(Qt::Key key) { QTest::keyClick(shell.window().windowHandle(), key); }
    void type(char c) { QTest::keyClick(shell.window().windowHandle(), c); }
    const quorvax::Game& game() const { return shell.game(); }
    const LiveSender* live() { return shell.live()->game(); }
    QMessageBox* key_shown() { return shell.live()->key_shown(); }
    // Nothing the window said (and wrote to standard error) holds key.
    void expect_never_told(const QByteArray& key) const {
        ASSERT_FALSE(key.isEmpty());
        for (const QString& line : told) EXPECT_FALSE(line.contains(QString::fromLatin1(key))) << line.toStdString();
    }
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
    Config config;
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
    Config config;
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
    Config config;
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

// The table's address as the key file holds it: no trailing '/'.
QByteArray address(const Table& table) {
    QString text = table.base().toString();
    while (text.endsWith(u'/')) text.chop(1);
    return text.toUtf8();
}

// The name's key in the box that shows it once, or empty.
QByteArray key_in(const QMessageBox* box) {
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\b[0-9a-f]{64}\\b")).match(box->text());
    return m.hasMatch() ? m.captured().toLatin1() : QByteArray();
}

QPushButton* button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// A first live game claims its name: its key is shown once beside the game, never told (nor
// written to standard error), and kept in the key file, 0600, only when the player asks. The
// next program reads it from there and plays live under the name.
TEST(LiveWindow, AClaimedNamesKeyIsShownOnceKeptWhenAskedAndSentByTheNextGame) {
    Config config;
    Table table;
    ASSERT_NO_FATAL_FAILURE(table.start());
    QByteArray key;
    {
        Window w(table.base(), QStringLiteral("Ada"));
        ASSERT_NO_FATAL_FAILURE(w.start_live());
        ASSERT_NE(w.key_shown(), nullptr) << w.told.join(u'\n').toStdString();
        key = key_in(w.key_shown());
        ASSERT_EQ(key.size(), 64) << w.key_shown()->text().toStdString();
        // Beside the window, not over the field.
        EXPECT_FALSE(w.key_shown()->frameGeometry().intersects(w.shell.window().frameGeometry()));
        EXPECT_TRUE(w.told.back().contains(QStringLiteral("The name \"Ada\" is yours at the table now")))
            << w.told.back().toStdString();
        EXPECT_TRUE(w.told.back().contains(config.file())) << w.told.back().toStdString();
        EXPECT_EQ(Config::mode_of(config.file()), -1);  // nothing written unasked
        // The game goes on while the box is open: it never took the keys.
        ASSERT_NO_FATAL_FAILURE(w.play_a_little());
        QPushButton* keep = button(w.key_shown(), QStringLiteral("Keep it in the key file"));
        ASSERT_NE(keep, nullptr);
        keep->click();
        ASSERT_TRUE(wait_for([&] { return w.key_shown() == nullptr; }));
        EXPECT_EQ(Config::mode_of(config.file()), 0600);
        EXPECT_EQ(Config::mode_of(QFileInfo(config.file()).absolutePath()), 0700);
        EXPECT_TRUE(config.read().endsWith("\n" + address(table) + " Ada " + key + "\n"))
            << config.read().toStdString();
        ASSERT_NO_FATAL_FAILURE(w.quit());
        w.expect_never_told(key);
    }
    // The name is held: without its key the table refuses it.
    EXPECT_EQ(table.post(QStringLiteral("/api/live"), QStringLiteral("name=Ada")).first, 403);

    Window again(table.base(), QStringLiteral("Ada"));
    EXPECT_TRUE(again.told.first().contains(QStringLiteral("the name's key from ") + config.file()))
        << again.told.first().toStdString();
    ASSERT_NO_FATAL_FAILURE(again.start_live());
    EXPECT_EQ(again.key_shown(), nullptr);  // no new key: the name was its player's already
    ASSERT_NO_FATAL_FAILURE(again.play_a_little());
    ASSERT_NO_FATAL_FAILURE(again.quit());
    const QJsonObject end = table.game(again.live()->id()).value(QStringLiteral("end")).toObject();
    EXPECT_TRUE(end.value(QStringLiteral("live_mark")).toBool()) << QJsonDocument(end).toJson().toStdString();
    again.expect_never_told(key);
}

// --keep-key: the key goes into the key file as the name is claimed, added after the lines
// there; a key the file holds for that table and name already is never replaced (the table
// ignores a key for a name nobody holds, and the name is claimed anew): the new key is then
// shown, with the reason.
TEST(LiveWindow, KeepKeyAddsTheKeyToTheFileAndNeverReplacesOneThere) {
    Config config;
    Table table;
    ASSERT_NO_FATAL_FAILURE(table.start());
    const QByteArray stale(64, 'e');
    const QByteArray before = "# mine\nhttp://elsewhere.example/ Bo " + QByteArray(64, 'a') + "\n" +
                              address(table) + "/ Di " + stale;  // no last newline
    ASSERT_NO_FATAL_FAILURE(config.write(before, 0600));

    Window bo(table.base(), QStringLiteral("Bo"), true);
    ASSERT_NO_FATAL_FAILURE(bo.start_live());
    EXPECT_EQ(bo.key_shown(), nullptr);
    ASSERT_TRUE(bo.told.back().contains(QStringLiteral("the key is kept in ") + config.file()))
        << bo.told.back().toStdString();
    const QByteArray after = config.read();
    ASSERT_TRUE(after.startsWith(before + "\n" + address(table) + " Bo ")) << after.toStdString();
    const QByteArray key = after.right(65).chopped(1);
    EXPECT_EQ(quorvax::well_formed_key(key), key);
    EXPECT_EQ(Config::mode_of(config.file()), 0600);
    bo.expect_never_told(key);
    // The file's key is the table's: the next program sends it.
    EXPECT_EQ(quorvax::find_table_key(table.base(), QStringLiteral("Bo")).key, key);

    Window di(table.base(), QStringLiteral("Di"), true);
    ASSERT_NO_FATAL_FAILURE(di.start_live());
    ASSERT_NE(di.key_shown(), nullptr);
    const QByteArray fresh = key_in(di.key_shown());
    EXPECT_EQ(fresh.size(), 64);
    EXPECT_NE(fresh, stale);
    EXPECT_TRUE(di.key_shown()->text().contains(QStringLiteral("It was not kept there")))
        << di.key_shown()->text().toStdString();
    EXPECT_EQ(button(di.key_shown(), QStringLiteral("Keep it in the key file")), nullptr);
    EXPECT_EQ(config.read(), after);
    di.expect_never_told(fresh);
}

// A name its player holds: the key from the file or from QUORVAX_TABLE_KEY plays live; a wrong
// key or none gives an ordinary game, and the window says the name is another player's.
TEST(LiveWindow, AHeldNamePlaysLiveOnlyWithItsKey) {
    Table table;
    ASSERT_NO_FATAL_FAILURE(table.start());
    const auto [status, claimed] = table.post(QStringLiteral("/api/live"), QStringLiteral("name=Cy"));
    ASSERT_EQ(status, 201);
    const QByteArray key = claimed.value(QStringLiteral("player_key")).toString().toLatin1();
    ASSERT_EQ(key.size(), 64);
    const QByteArray wrong(64, '0');
    // The file's address with a trailing '/', as a player may well write it.
    const auto line = [&](const QByteArray& k) { return address(table) + "/ Cy " + k + "\n"; };
    const struct {
        const char* what;
        QByteArray file;  // null: none
        QByteArray variable;
        bool live;
        QString said;
    } cases[] = {
        {"the key file's key", line(key), {}, true, {}},
        {"QUORVAX_TABLE_KEY, before the file", line(wrong), key, true, {}},
        {"a wrong key", line(wrong), {}, false, QStringLiteral("the key given is not its key")},
        {"a wrong key in QUORVAX_TABLE_KEY", {}, wrong.toUpper(), false, QStringLiteral("the key given is not its key")},
        {"no key", {}, {}, false, QStringLiteral("this window has none: if the name is yours, give its key in ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Config config(c.variable);
        if (!c.file.isNull()) {
            ASSERT_NO_FATAL_FAILURE(config.write(c.file, 0600));
        }
        Window w(table.base(), QStringLiteral("Cy"));
        if (c.live) {
            ASSERT_NO_FATAL_FAILURE(w.start_live());
            EXPECT_EQ(w.key_shown(), nullptr);
            ASSERT_NO_FATAL_FAILURE(w.quit());
        } else {
            w.type(Qt::Key_Return);
            ASSERT_TRUE(wait_for([&] { return w.game().Game_mode == 2; }));
            EXPECT_EQ(w.live(), nullptr);
            EXPECT_TRUE(w.told.back().startsWith(QStringLiteral("The name \"Cy\" belongs to another player at the table at ")))
                << w.told.back().toStdString();
            EXPECT_TRUE(w.told.back().contains(c.said)) << w.told.back().toStdString();
            EXPECT_TRUE(w.told.back().endsWith(QStringLiteral("an ordinary game, not sent to the table.")));
            w.type(Qt::Key_Return);
            EXPECT_TRUE(w.play_for(200));
            EXPECT_EQ(w.game().Game_mode, 1);
        }
        w.expect_never_told(key);
        w.expect_never_told(wrong);
    }
}

// A key file others may read or write, one not in the form, or a variable that holds no key:
// the game does not start (status 2, before any window), and says why without the key.
TEST(LiveWindow, AKeyFileOthersMayReadIsRefused) {
    const QByteArray key(64, '7');
    const QByteArray good = "http://127.0.0.1:9/ Cy " + key + "\n";
    const struct {
        const char* what;
        QByteArray file;
        mode_t mode;
        QByteArray variable;
        QString said;  // after "quorvax: ", FILE for the key file's path
    } cases[] = {
        {"mode 0644", good, 0644, {},
         QStringLiteral("permissions 0644 for the key file FILE are too open: others may read the "
                        "keys it holds, so it is ignored; make it yours alone (chmod 600 FILE)")},
        {"mode 0640", good, 0640, {}, QStringLiteral("permissions 0640 for the key file FILE are too open")},
        {"mode 0602", good, 0602, {}, QStringLiteral("permissions 0602 for the key file FILE are too open")},
        {"a key one digit short", "# keys\n" + good + "http://127.0.0.1:9/ Ada " + key.chopped(1) + "\n", 0600, {},
         QStringLiteral("the key file FILE, line 3: not \"TABLE NAME KEY\"")},
        {"a variable holding no key", {}, 0600, "my key " + key,
         QStringLiteral("QUORVAX_TABLE_KEY does not hold a name's key (64 hex digits)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Config config(c.variable);
        if (!c.file.isNull()) {
            ASSERT_NO_FATAL_FAILURE(config.write(c.file, c.mode));
        }
        const QString said = QString(c.said).replace(QStringLiteral("FILE"), config.file());
        const quorvax::TableKey found =
            quorvax::find_table_key(QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("Cy"));
        EXPECT_TRUE(found.key.isEmpty());
        EXPECT_TRUE(found.error.startsWith(said)) << found.error.toStdString();
        // The built game, as a player starts it: one line, status 2, no window.
        QProcess game;
        game.start(QStringLiteral(QUORVAX_GAME_BIN),
                   {QStringLiteral("--table"), QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("--name"),
                    QStringLiteral("Cy")});
        ASSERT_TRUE(game.waitForFinished(bound_ms));
        EXPECT_EQ(game.exitCode(), 2);
        const QString err = QString::fromUtf8(game.readAllStandardError());
        EXPECT_EQ(err, QStringLiteral("quorvax: ") + found.error + u'\n');
        EXPECT_FALSE(err.contains(QString::fromLatin1(key)));
        EXPECT_EQ(game.readAllStandardOutput(), QByteArray());
    }
}

}  // namespace
