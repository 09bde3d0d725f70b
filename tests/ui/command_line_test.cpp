// The game's command line as a table: each option, an unknown one, a missing value and a
// stray argument, parsed in-process and answered by the built game. The game runs with no
// display: a command line that got as far as opening a window would abort instead.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <vector>

#include "ui/command_line.h"
#include "version.h"

namespace {

using quorvax::CommandLine;
using quorvax::parse_command_line;
using Action = CommandLine::Action;

const QString usage = QStringLiteral("Usage: quorvax [OPTION]...\n");
const QString version = QStringLiteral("quorvax " QUORVAX_VERSION "\n");

struct Case {
    QStringList args;
    Action action;
    QString text;        // exactly, or for help its start
};

const Case cases[] = {
    {{}, Action::Play, {}},
    {{QStringLiteral("--help")}, Action::Help, usage},
    {{QStringLiteral("-h")}, Action::Help, usage},
    {{QStringLiteral("-help")}, Action::Help, usage},
    {{QStringLiteral("--version")}, Action::Version, version},
    {{QStringLiteral("--version"), QStringLiteral("--help")}, Action::Help, usage},
    {{QStringLiteral("--bogus")}, Action::Fail, QStringLiteral("quorvax: unknown option '--bogus'\n")},
    {{QStringLiteral("-x")}, Action::Fail, QStringLiteral("quorvax: unknown option '-x'\n")},
    {{QStringLiteral("--help"), QStringLiteral("--bogus=3")}, Action::Fail,
     QStringLiteral("quorvax: unknown option '--bogus'\n")},
    {{QStringLiteral("--version=2")}, Action::Fail,
     QStringLiteral("quorvax: option '--version' takes no argument\n")},
    {{QStringLiteral("stage9")}, Action::Fail,
     QStringLiteral("quorvax: unexpected argument 'stage9'\n")},
    {{QStringLiteral("--"), QStringLiteral("--help")}, Action::Fail,
     QStringLiteral("quorvax: unexpected argument '--help'\n")},
};

QString shown(const QStringList& args) { return args.isEmpty() ? QStringLiteral("(none)") : args.join(u' '); }

TEST(CommandLine, ParsedTable) {
    for (const Case& c : cases) {
        SCOPED_TRACE(shown(c.args).toStdString());
        const CommandLine got = parse_command_line(QStringList{QStringLiteral("/usr/bin/quorvax")} + c.args);
        EXPECT_EQ(got.action, c.action);
        EXPECT_EQ(got.exit_status(), c.action == Action::Fail ? 2 : 0);
        if (c.action == Action::Help) {
            EXPECT_TRUE(got.text.startsWith(c.text)) << got.text.toStdString();
        } else {
            EXPECT_EQ(got.text, c.text);
        }
    }
}

TEST(CommandLine, HelpListsEveryOption) {
    const QString help = parse_command_line({QStringLiteral("quorvax"), QStringLiteral("--help")}).text;
    for (const char* option : {"-h, --help", "--version"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
    EXPECT_TRUE(help.endsWith(u'\n'));
}

// The options that take a file: the file reaches the result, a missing one is refused by name,
// and options that do not go together are refused.
TEST(CommandLine, RecordAndPlayOptions) {
    const struct {
        QStringList args;
        Action action;
        QString record, play;
        bool force;
        QString error;
    } table[] = {
        {{QStringLiteral("--record"), QStringLiteral("game.txt")}, Action::Play,
         QStringLiteral("game.txt"), {}, false, {}},
        {{QStringLiteral("--record=-x"), QStringLiteral("--force")}, Action::Play,
         QStringLiteral("-x"), {}, true, {}},
        {{QStringLiteral("--play"), QStringLiteral("game.txt")}, Action::Play, {},
         QStringLiteral("game.txt"), false, {}},
        {{QStringLiteral("--record")}, Action::Fail, {}, {}, false,
         QStringLiteral("quorvax: option '--record' needs an argument\n")},
        {{QStringLiteral("--record=")}, Action::Fail, {}, {}, false,
         QStringLiteral("quorvax: option '--record' needs an argument\n")},
        {{QStringLiteral("--play")}, Action::Fail, {}, {}, false,
         QStringLiteral("quorvax: option '--play' needs an argument\n")},
        {{QStringLiteral("--record"), QStringLiteral("a"), QStringLiteral("b")}, Action::Fail, {},
         {}, false, QStringLiteral("quorvax: unexpected argument 'b'\n")},
        {{QStringLiteral("--force")}, Action::Fail, {}, {}, false,
         QStringLiteral("quorvax: option '--force' only goes with '--record'\n")},
        {{QStringLiteral("--record"), QStringLiteral("a"), QStringLiteral("--play"),
          QStringLiteral("b")},
         Action::Fail, {}, {}, false,
         QStringLiteral("quorvax: options '--record' and '--play' do not go together\n")},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(shown(c.args).toStdString());
        const CommandLine got = parse_command_line(QStringList{QStringLiteral("quorvax")} + c.args);
        EXPECT_EQ(got.action, c.action);
        if (c.action == Action::Fail) {
            EXPECT_EQ(got.text, c.error);
        } else {
            EXPECT_EQ(got.record, c.record);
            EXPECT_EQ(got.play, c.play);
            EXPECT_EQ(got.force, c.force);
        }
    }
    const QString help = parse_command_line({QStringLiteral("quorvax"), QStringLiteral("-h")}).text;
    for (const char* option : {"--record <FILE>", "--play <FILE>", "--force"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
}

// Files that cannot be recorded to or played are refused before any window: the game runs
// here without a display, so one that got as far as a window would abort instead.
TEST(CommandLine, BadFilesAreRefusedBeforeAnyWindow) {
    const QString dir = QString::fromStdString(::testing::TempDir()) +
                        QStringLiteral("quorvax_cli_%1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString kept = dir + QStringLiteral("/kept.txt");
    const QString bad = dir + QStringLiteral("/bad.txt");
    {
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("my notes\n");
        QFile b(bad);
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        b.write("floor 16\nkey 13\nwait soon\n");
    }
    const QString nowhere = dir + QStringLiteral("/none/x.txt");
    const struct {
        QStringList args;
        QString error;
    } table[] = {
        {{QStringLiteral("--record"), nowhere},
         QStringLiteral("quorvax: cannot create \"%1\": No such file or directory\n").arg(nowhere)},
        {{QStringLiteral("--record"), kept},
         QStringLiteral("quorvax: \"%1\" already exists (--force replaces it)\n").arg(kept)},
        {{QStringLiteral("--play"), bad},
         QStringLiteral("quorvax: %1: line 3: wait: MS must be a whole number from 0 to 86400000, "
                        "got \"soon\"\n").arg(bad)},
        {{QStringLiteral("--play"), nowhere},
         QStringLiteral("quorvax: cannot read \"%1\": No such file or directory\n").arg(nowhere)},
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const auto& c : table) {
        SCOPED_TRACE(shown(c.args).toStdString());
        QProcess game;
        game.setProcessEnvironment(env);
        game.start(QStringLiteral(QUORVAX_GAME_BIN), c.args);
        ASSERT_TRUE(game.waitForFinished(20000));
        EXPECT_EQ(game.exitCode(), 2);
        EXPECT_EQ(QString::fromLocal8Bit(game.readAllStandardError()), c.error);
    }
    QFile f(kept);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("my notes\n"));
    EXPECT_FALSE(QFile::exists(nowhere));
    QDir(dir).removeRecursively();
}

TEST(CommandLine, TheBuiltGameAnswersWithoutADisplay) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const Case& c : cases) {
        if (c.action == Action::Play) continue;
        SCOPED_TRACE(shown(c.args).toStdString());
        QProcess game;
        game.setProcessEnvironment(env);
        game.start(QStringLiteral(QUORVAX_GAME_BIN), c.args);
        ASSERT_TRUE(game.waitForFinished(20000));
        const QString out = QString::fromLocal8Bit(game.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(game.readAllStandardError());
        EXPECT_EQ(game.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(game.exitCode(), c.action == Action::Fail ? 2 : 0);
        if (c.action == Action::Fail) {
            EXPECT_EQ(err, c.text);
            EXPECT_EQ(out, QString());
        } else {
            EXPECT_EQ(err, QString());
            EXPECT_EQ(out, parse_command_line(QStringList{QStringLiteral("quorvax")} + c.args).text);
        }
    }
}

}  // namespace
