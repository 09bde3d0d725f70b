// The game's command line as a table: each option, an unknown one, a missing value and a
// stray argument, parsed in-process and answered by the built game. The game runs with no
// display: a command line that got as far as opening a window would abort instead.
#include <gtest/gtest.h>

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

// An option that takes a value, as a row added to the game's own: its value reaches the row,
// and a missing one is refused by name.
TEST(CommandLine, ValueOptionRow) {
    QString file;
    std::vector<quorvax::OptionRow> rows = quorvax::game_options();
    rows.push_back({{QStringLiteral("record")}, QStringLiteral("FILE"),
                    QStringLiteral("Record the game."),
                    [&file](CommandLine&, const QString& value) { file = value; }});
    const struct {
        QStringList args;
        Action action;
        QString file;
        QString error;
    } table[] = {
        {{QStringLiteral("--record"), QStringLiteral("game.txt")}, Action::Play,
         QStringLiteral("game.txt"), {}},
        {{QStringLiteral("--record=-x")}, Action::Play, QStringLiteral("-x"), {}},
        {{QStringLiteral("--record")}, Action::Fail, {},
         QStringLiteral("quorvax: option '--record' needs an argument\n")},
        {{QStringLiteral("--record=")}, Action::Fail, {},
         QStringLiteral("quorvax: option '--record' needs an argument\n")},
        {{QStringLiteral("--record"), QStringLiteral("a"), QStringLiteral("b")}, Action::Fail,
         QStringLiteral("a"), QStringLiteral("quorvax: unexpected argument 'b'\n")},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(shown(c.args).toStdString());
        file.clear();
        const CommandLine got = parse_command_line(QStringList{QStringLiteral("quorvax")} + c.args, rows);
        EXPECT_EQ(got.action, c.action);
        if (c.action == Action::Fail) {
            EXPECT_EQ(got.text, c.error);
        } else {
            EXPECT_EQ(file, c.file);
        }
    }
    const QString help = parse_command_line({QStringLiteral("quorvax"), QStringLiteral("-h")}, rows).text;
    EXPECT_TRUE(help.contains(QStringLiteral("--record <FILE>"))) << help.toStdString();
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
