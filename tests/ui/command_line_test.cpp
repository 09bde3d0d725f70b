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

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ui/command_line.h"
#include "version.h"

namespace {

using quorvax::CommandLine;
using quorvax::parse_command_line;
using Action = CommandLine::Action;

// Help output must begin with this line; help cases check only this prefix.
const QString usage = QStringLiteral("Usage: quorvax [OPTION]...\n");
// The exact version line, built from the QUORVAX_VERSION macro by joining string literals.
const QString version = QStringLiteral("quorvax " QUORVAX_VERSION "\n");

// One command line: the arguments after the program name, the action the parser must choose, and
// the text it must produce (empty for Play).
struct Case {
    QStringList args;
    Action action;
    QString text;        // exactly, or for help its start
};

// The rules shown here: --help wins over --version, "-help" is taken as help, an unknown
// "--bogus=3" is named without its value, "--" ends the options so a later "--help" is a stray
// argument, repeats count across an option's names and are reported by its long name, and a
// --scale value is checked even beside --help. 4294967298 is 2^32 + 2, which a 32-bit value would
// wrap to 2; it is refused instead.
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
    // Each option once, whichever of its names is used.
    {{QStringLiteral("--help"), QStringLiteral("--help")}, Action::Fail,
     QStringLiteral("quorvax: option '--help' given twice\n")},
    {{QStringLiteral("-h"), QStringLiteral("--help")}, Action::Fail,
     QStringLiteral("quorvax: option '--help' given twice\n")},
    {{QStringLiteral("--version"), QStringLiteral("--version")}, Action::Fail,
     QStringLiteral("quorvax: option '--version' given twice\n")},
    // --scale N takes 1 to 8 only, as plain digits; a bad value is refused even beside --help.
    {{QStringLiteral("--scale"), QStringLiteral("0")}, Action::Fail,
     QStringLiteral("quorvax: option '--scale' takes a whole number from 1 to 8, got '0'\n")},
    {{QStringLiteral("--scale=9")}, Action::Fail,
     QStringLiteral("quorvax: option '--scale' takes a whole number from 1 to 8, got '9'\n")},
    {{QStringLiteral("--scale"), QStringLiteral("-1")}, Action::Fail,
     QStringLiteral("quorvax: option '--scale' takes a whole number from 1 to 8, got '-1'\n")},
    {{QStringLiteral("--scale"), QStringLiteral("two")}, Action::Fail,
     QStringLiteral("quorvax: option '--scale' takes a whole number from 1 to 8, got 'two'\n")},
    {{QStringLiteral("--scale=1.5")}, Action::Fail,
     QStringLiteral("quorvax: option '--scale' takes a whole number from 1 to 8, got '1.5'\n")},
    {{QStringLiteral("--scale= 2")}, Action::Fail,
     QStringLiteral("quorvax: option '--scale' takes a whole number from 1 to 8, got ' 2'\n")},
    {{QStringLiteral("--scale=+2")}, Action::Fail,
     QStringLiteral("quorvax: option '--scale' takes a whole number from 1 to 8, got '+2'\n")},
    {{QStringLiteral("--scale=4294967298")}, Action::Fail,
     QStringLiteral("quorvax: option '--scale' takes a whole number from 1 to 8, "
                    "got '4294967298'\n")},
    {{QStringLiteral("--help"), QStringLiteral("--scale=0")}, Action::Fail,
     QStringLiteral("quorvax: option '--scale' takes a whole number from 1 to 8, got '0'\n")},
    {{QStringLiteral("--scale")}, Action::Fail,
     QStringLiteral("quorvax: option '--scale' needs an argument\n")},
    {{QStringLiteral("--scale=")}, Action::Fail,
     QStringLiteral("quorvax: option '--scale' needs an argument\n")},
    {{QStringLiteral("--scale=2"), QStringLiteral("--scale=2")}, Action::Fail,
     QStringLiteral("quorvax: option '--scale' given twice\n")},
    // Live games: an http(s) address with a host, always with a name, never with what would
    // fix the seed or keep the lines elsewhere.
    {{QStringLiteral("--table=http://127.0.0.1:8430"), QStringLiteral("--name=Ada")}, Action::Play, {}},
    {{QStringLiteral("--table=https://scores.example.org/quorvax/"), QStringLiteral("--name"),
      QStringLiteral("-Ada-")},
     Action::Play, {}},
    {{QStringLiteral("--table=http://127.0.0.1:8430")}, Action::Fail,
     QStringLiteral("quorvax: option '--table' needs '--name NAME', the name the table ranks "
                    "your games under\n")},
    {{QStringLiteral("--name=Ada")}, Action::Fail,
     QStringLiteral("quorvax: option '--name' only goes with '--table'\n")},
    {{QStringLiteral("--table=127.0.0.1:8430"), QStringLiteral("--name=Ada")}, Action::Fail,
     QStringLiteral("quorvax: option '--table' takes the table's http:// or https:// address, "
                    "got '127.0.0.1:8430'\n")},
    {{QStringLiteral("--table=ftp://example.org"), QStringLiteral("--name=Ada")}, Action::Fail,
     QStringLiteral("quorvax: option '--table' takes the table's http:// or https:// address, "
                    "got 'ftp://example.org'\n")},
    {{QStringLiteral("--table=http://"), QStringLiteral("--name=Ada")}, Action::Fail,
     QStringLiteral("quorvax: option '--table' takes the table's http:// or https:// address, "
                    "got 'http://'\n")},
    {{QStringLiteral("--table=http://example.org"), QStringLiteral("--name=  ")}, Action::Fail,
     QStringLiteral("quorvax: option '--name' takes a name in UTF-8 with something besides "
                    "spaces\n")},
    {{QStringLiteral("--table=http://example.org"), QStringLiteral("--name=Ada"),
      QStringLiteral("--seed=7")},
     Action::Fail,
     QStringLiteral("quorvax: options '--seed' and '--table' do not go together: the table "
                    "draws a live game's seed and keeps its lines\n")},
    {{QStringLiteral("--table=http://example.org"), QStringLiteral("--name=Ada"),
      QStringLiteral("--record=x")},
     Action::Fail,
     QStringLiteral("quorvax: options '--record' and '--table' do not go together: the table "
                    "draws a live game's seed and keeps its lines\n")},
    {{QStringLiteral("--table=http://example.org"), QStringLiteral("--name=Ada"),
      QStringLiteral("--play=x")},
     Action::Fail,
     QStringLiteral("quorvax: options '--play' and '--table' do not go together: the table "
                    "draws a live game's seed and keeps its lines\n")},
    // A name's key kept when a live game claims the name: only for live games.
    {{QStringLiteral("--table=http://example.org"), QStringLiteral("--name=Ada"),
      QStringLiteral("--keep-key")},
     Action::Play, {}},
    {{QStringLiteral("--keep-key")}, Action::Fail,
     QStringLiteral("quorvax: option '--keep-key' only goes with '--table'\n")},
    {{QStringLiteral("--table=http://example.org"), QStringLiteral("--name=Ada"),
      QStringLiteral("--keep-key=yes")},
     Action::Fail, QStringLiteral("quorvax: option '--keep-key' takes no argument\n")},
};

// Joins the arguments with spaces for trace output, or "(none)" when there are none, so the empty
// case still reads clearly.
QString shown(const QStringList& args) { return args.isEmpty() ? QStringLiteral("(none)") : args.join(u' '); }

// Runs every table case through the parser in this process: the action must match, exit_status
// must be 2 for Fail and 0 otherwise, and the text must match exactly, except help, which is
// matched by its start.
TEST(CommandLine, ParsedTable) {
    for (const Case& c : cases) {
        SCOPED_TRACE(shown(c.args).toStdString());
        // The program path goes first, as in a real argv; the empty case expecting Play shows the
        // parser does not take it as a stray argument.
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

// Help names both spellings of the help option and the version option, and ends with a newline.
TEST(CommandLine, HelpListsEveryOption) {
    const QString help = parse_command_line({QStringLiteral("quorvax"), QStringLiteral("--help")}).text;
    for (const char* option : {"-h, --help", "--version"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
    EXPECT_TRUE(help.endsWith(u'\n'));
}

// The options that take a file: the file reaches the result, a missing one is refused by name,
// and options that do not go together are refused.
TEST(CommandLine, RecordAndPlayOptions) {
    // The record and play paths are byte strings, as the rest of the program receives them; force
    // is the --force flag; error is the exact refusal text.
    const struct {
        QStringList args;
        Action action;
        std::string record, play;
        bool force;
        QString error;
    } table[] = {
        {{QStringLiteral("--record"), QStringLiteral("game.txt")}, Action::Play,
         "game.txt", {}, false, {}},
        {{QStringLiteral("--record=-x"), QStringLiteral("--force")}, Action::Play,
         "-x", {}, true, {}},
        {{QStringLiteral("--play"), QStringLiteral("game.txt")}, Action::Play, {},
         "game.txt", false, {}},
        {{QStringLiteral("--play"), QStringLiteral("ゲーム.txt")}, Action::Play, {},
         "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.txt", false, {}},
        // Bytes that are not UTF-8 reach the result as they were typed.
        {{QStringLiteral("--record"), quorvax::argument_text("caf\xe9.txt")}, Action::Play,
         "caf\xe9.txt", {}, false, {}},
        {{QStringLiteral("--play=\u00e9t\u00e9")}, Action::Play, {}, "\xc3\xa9t\xc3\xa9", false, {}},
        {{QStringLiteral("--record"), QStringLiteral("a"), QStringLiteral("--record"),
          QStringLiteral("b")},
         Action::Fail, {}, {}, false, QStringLiteral("quorvax: option '--record' given twice\n")},
        {{QStringLiteral("--play=a"), QStringLiteral("--play=a")}, Action::Fail, {}, {}, false,
         QStringLiteral("quorvax: option '--play' given twice\n")},
        {{QStringLiteral("--record"), QStringLiteral("a"), QStringLiteral("--force"),
          QStringLiteral("--force")},
         Action::Fail, {}, {}, false, QStringLiteral("quorvax: option '--force' given twice\n")},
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
        // A refusal is checked only by its text; an accepted line is checked by the files and flag
        // it produced.
        if (c.action == Action::Fail) {
            EXPECT_EQ(got.text, c.error);
        } else {
            EXPECT_EQ(got.record, c.record);
            EXPECT_EQ(got.play, c.play);
            EXPECT_EQ(got.force, c.force);
        }
    }
    // The help text must also list the file options, --force and --seed with their value
    // placeholders.
    const QString help = parse_command_line({QStringLiteral("quorvax"), QStringLiteral("-h")}).text;
    for (const char* option : {"--record <FILE>", "--play <FILE>", "--force", "--seed <N>"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
}

// --seed N: the generator's start for the window and its recording, whole decimal numbers only.
TEST(CommandLine, SeedOption) {
    // seed is empty when --seed is absent; otherwise it is the exact 64-bit value. These refusals
    // say "not" where other options say "got".
    const struct {
        QStringList args;
        std::optional<std::uint64_t> seed;
        QString error;
    } table[] = {
        {{QStringLiteral("--seed"), QStringLiteral("20260312")}, 20260312u, {}},
        {{QStringLiteral("--seed=0"), QStringLiteral("--record"), QStringLiteral("a")}, 0u, {}},
        {{QStringLiteral("--seed"), QStringLiteral("18446744073709551615")}, 18446744073709551615u, {}},
        {{}, std::nullopt, {}},
        {{QStringLiteral("--seed"), QStringLiteral("18446744073709551616")}, std::nullopt,
         QStringLiteral("quorvax: option '--seed' takes a whole number from 0 to "
                        "18446744073709551615, not '18446744073709551616'\n")},
        {{QStringLiteral("--seed"), QStringLiteral("-1")}, std::nullopt,
         QStringLiteral("quorvax: option '--seed' takes a whole number from 0 to "
                        "18446744073709551615, not '-1'\n")},
        {{QStringLiteral("--seed"), QStringLiteral("+5")}, std::nullopt,
         QStringLiteral("quorvax: option '--seed' takes a whole number from 0 to "
                        "18446744073709551615, not '+5'\n")},
        {{QStringLiteral("--seed")}, std::nullopt,
         QStringLiteral("quorvax: option '--seed' needs an argument\n")},
        {{QStringLiteral("--seed=1"), QStringLiteral("--seed=2")}, std::nullopt,
         QStringLiteral("quorvax: option '--seed' given twice\n")},
        {{QStringLiteral("--seed=1"), QStringLiteral("--play"), QStringLiteral("a")}, std::nullopt,
         QStringLiteral("quorvax: options '--seed' and '--play' do not go together\n")},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(shown(c.args).toStdString());
        const CommandLine got = parse_command_line(QStringList{QStringLiteral("quorvax")} + c.args);
        // An empty expected error means the parser must choose Play and produce no text.
        EXPECT_EQ(got.action, c.error.isEmpty() ? Action::Play : Action::Fail);
        EXPECT_EQ(got.text, c.error);
        EXPECT_EQ(got.seed, c.seed);
    }
}

// --scale N reaches the result for every N from 1 to 8, beside the other options; without it
// the field is drawn at its own size.
TEST(CommandLine, ScaleOption) {
    // Without --scale the scale is 1.
    EXPECT_EQ(parse_command_line({QStringLiteral("quorvax")}).scale, 1);
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        const CommandLine got = parse_command_line(
            {QStringLiteral("quorvax"), QStringLiteral("--scale"), QString::number(n)});
        EXPECT_EQ(got.action, Action::Play);
        EXPECT_EQ(got.scale, n);
    }
    // "03" is accepted as 3: leading zeros are plain digits, unlike the "+2" and " 2" refused in
    // the table. --scale also goes with --record.
    const CommandLine both = parse_command_line({QStringLiteral("quorvax"),
                                                 QStringLiteral("--record=a"),
                                                 QStringLiteral("--scale=03")});
    EXPECT_EQ(both.action, Action::Play);
    EXPECT_EQ(both.scale, 3);
    EXPECT_EQ(both.record, "a");
    // Help shows --scale with its placeholder and its range.
    const QString help = parse_command_line({QStringLiteral("quorvax"), QStringLiteral("-h")}).text;
    EXPECT_TRUE(help.contains(QLatin1String("--scale <N>"))) << help.toStdString();
    EXPECT_TRUE(help.contains(QLatin1String("1 to 8"))) << help.toStdString();
}

// Every argument comes back as the very bytes typed, valid UTF-8 or not; valid UTF-8 reads as
// its text, and bytes that are not stay apart from any text.
TEST(CommandLine, ArgumentsKeepTheirBytes) {
    // Each byte string with whether it is valid UTF-8: valid cases include the empty string, a
    // character past U+FFFF and U+FFFD itself; invalid ones include Latin-1, cut-short, overlong,
    // surrogate, past-U+10FFFF and stray continuation bytes.
    const struct {
        const char* bytes;
        bool utf8;
    } cases[] = {
        {"game.txt", true},
        {"", true},
        {"caf\xc3\xa9", true},
        {"\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0", true},
        {"\xf0\x9f\x8e\xae", true},  // past U+FFFF
        {"\xef\xbf\xbd", true},        // U+FFFD itself is text
        {"caf\xe9.txt", false},         // Latin-1
        {"\xff\xfe", false},
        {"\xc3", false},                // cut short
        {"\xe3\x82", false},
        {"\xc0\xaf", false},            // overlong "/"
        {"\xed\xa0\x80", false},        // a surrogate, encoded
        {"\xf4\x90\x80\x80", false},    // past U+10FFFF
        {"\x80x", false},               // a stray continuation byte
    };
    for (const auto& c : cases) {
        // The trace shows the bytes in hex, separated by spaces, since some of them are not
        // printable text.
        SCOPED_TRACE(QByteArray(c.bytes).toHex(' ').toStdString());
        // argument_text and argument_bytes must round-trip every byte string exactly.
        const QString text = quorvax::argument_text(c.bytes);
        EXPECT_EQ(quorvax::argument_bytes(text), std::string(c.bytes));
        // Valid UTF-8 must read as ordinary text. Invalid bytes must not be turned into U+FFFD
        // replacement characters, which would lose the original bytes; that check is skipped for
        // valid input, where U+FFFD can be real text.
        if (c.utf8) {
            EXPECT_EQ(text, QString::fromUtf8(c.bytes));
        } else {
            EXPECT_FALSE(text.contains(QChar(0xFFFD))) << "a byte was replaced";
        }
    }
}

// Files that cannot be recorded to or played are refused before any window: the game runs
// here without a display, so one that got as far as a window would abort instead.
TEST(CommandLine, BadFilesAreRefusedBeforeAnyWindow) {
    // A folder of its own under GoogleTest's temporary folder, named with this process's id.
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
        // The third script line, "wait soon", is the one --play must refuse.
        b.write("floor 16\nkey 13\nwait soon\n");
    }
    // The parent folder "none" never exists, so this path can be neither created nor read.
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
        // A folder is named as one at once: no game plays live in place of the script, and
        // --force is never offered for it.
        {{QStringLiteral("--play"), dir},
         QStringLiteral("quorvax: cannot read \"%1\": Is a directory\n").arg(dir)},
        {{QStringLiteral("--record"), dir},
         QStringLiteral("quorvax: \"%1\" is a directory\n").arg(dir)},
        {{QStringLiteral("--record"), dir, QStringLiteral("--force")},
         QStringLiteral("quorvax: \"%1\" is a directory\n").arg(dir)},
    };
    // With no display variables and the xcb platform forced, a game that tried to open a window
    // would end abnormally rather than pass.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const auto& c : table) {
        SCOPED_TRACE(shown(c.args).toStdString());
        QProcess game;
        game.setProcessEnvironment(env);
        game.start(QStringLiteral(QUORVAX_GAME_BIN), c.args);
        // Twenty seconds at most for each run; a game that hangs fails here.
        ASSERT_TRUE(game.waitForFinished(20000));
        // Every refusal in this table exits with status 2, and standard error must carry exactly
        // the expected message.
        EXPECT_EQ(game.exitCode(), 2);
        EXPECT_EQ(QString::fromLocal8Bit(game.readAllStandardError()), c.error);
    }
    // Refusing to record over kept.txt without --force left its text untouched.
    QFile f(kept);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("my notes\n"));
    // No refused --record created the file in the missing folder.
    EXPECT_FALSE(QFile::exists(nowhere));
    QDir(dir).removeRecursively();
}

// The built game run with arguments as bytes (QProcess would pass them as text), standard
// output and error read back as bytes.
struct GameRun {
    // -1 also stays when the game could not be started at all.
    int status = -1;  // the exit status, or -1 for a signal
    std::string out, err;
};

// Starts the built game with argv and environment as raw bytes, standard input from /dev/null and
// standard output and error captured in files inside folder. Each env_changes entry "NAME=value"
// replaces NAME in the inherited environment; an entry "NAME" alone removes it.
GameRun run_game(const std::vector<std::string>& args, const std::vector<std::string>& env_changes,
             const std::string& folder) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool changed = false;
        // Compares names up to '='. For an entry without '=', find gives npos and substr keeps the
        // whole string as the name.
        for (const std::string& c : env_changes) changed |= c.substr(0, c.find('=')) == name;
        if (!changed) env.push_back(entry);
    }
    for (const std::string& c : env_changes)
        if (c.find('=') != std::string::npos) env.push_back(c);  // "NAME" alone: removed
    // posix_spawn takes char* arrays; the strings in args and env outlive the spawn, so the
    // pointers stay valid, and both arrays end with the nullptr it requires.
    std::vector<char*> argv{const_cast<char*>(QUORVAX_GAME_BIN)}, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // A program Qt ends for want of a display aborts: no core file left behind for that.
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    // The soft limit set in this test process is inherited by the spawned game. It stays set for
    // the rest of this process.
    core.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &core);

    // Capture files named .out and .err inside the folder; opening with O_TRUNC empties any left
    // from an earlier run.
    const std::string out = folder + "/.out", err = folder + "/.err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    GameRun run;
    // posix_spawn returns an error number rather than setting errno; 0 means the child started.
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    EXPECT_EQ(spawned, 0);
    // With no child, the result keeps status -1 and empty output.
    if (spawned != 0) return run;
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    // Only a normal exit gives a status; an abort or other signal gives -1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // Reads a capture file whole; a file that cannot be opened reads as empty.
    auto slurp = [](const std::string& path) {
        QFile f(QString::fromStdString(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    };
    run.out = slurp(out);
    run.err = slurp(err);
    // The capture files are removed, so only the test's own files stay in the folder.
    std::remove(out.c_str());
    std::remove(err.c_str());
    return run;
}

// No display at all: the platform plugin cannot start, and Qt ends the program.
const std::vector<std::string> no_display = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb"};

// EXPECT rather than ASSERT, because a helper that returns a value cannot use a fatal assertion; a
// failed mkpath is reported and the caller goes on.
std::string scratch_folder(const char* name) {
    const std::string dir = ::testing::TempDir() + "quorvax_" + name + "_" +
                            std::to_string(QCoreApplication::applicationPid());
    EXPECT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
    return dir;
}

// Reads a file as bytes; a missing file gives an empty string.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// True when the path exists, checked with access and F_OK; it takes the name as bytes, so a name
// that is not UTF-8 still works.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A file name that is not UTF-8 names that very file: --play reads it, --record finds it
// there, and each message quotes it as typed. Before any display.
TEST(CommandLine, FileNamesThatAreNotUtf8NameTheirOwnFile) {
    // The file name holds a Latin-1 byte, so it is not valid UTF-8.
    const std::string dir = scratch_folder("bytes");
    const std::string latin1 = dir + "/caf\xe9.txt";
    std::ofstream(latin1, std::ios::binary) << "floor 16\nwait soon\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } table[] = {
        {{"--play", latin1},
         "quorvax: " + latin1 + ": line 2: wait: MS must be a whole number from 0 to 86400000, "
                                "got \"soon\"\n"},
        {{"--record", latin1}, "quorvax: \"" + latin1 + "\" already exists (--force replaces it)\n"},
        {{"--play=" + latin1}, "quorvax: " + latin1 + ": line 2: wait: MS must be a whole number "
                                                     "from 0 to 86400000, got \"soon\"\n"},
        {{"caf\xe9"}, "quorvax: unexpected argument 'caf\xe9'\n"},
    };
    // Every case must exit with status 2, and each message must quote the path or argument byte
    // for byte as typed.
    for (const auto& c : table) {
        SCOPED_TRACE(c.args.front());
        const GameRun r = run_game(c.args, no_display, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
    }
    // Refusing --record without --force left the file's text as written.
    EXPECT_EQ(file_text(latin1), "floor 16\nwait soon\n");
    std::remove(latin1.c_str());  // QDir would read its name as text, and miss it
    QDir(QString::fromStdString(dir)).removeRecursively();
}

// Without a usable display no game starts, and the recording leaves nothing in the next try's
// way: no new file, and a file --force was to replace keeps its text.
TEST(CommandLine, WithoutADisplayARecordingLeavesNothingBehind) {
    // Both runs must fail before any window: the first would record to a new file, and the second
    // would replace kept.txt with --force.
    const std::string dir = scratch_folder("nodisplay");
    const std::string fresh = dir + "/game.txt";
    const std::string kept = dir + "/kept.txt";
    std::ofstream(kept) << "my notes\n";
    for (const auto& args : {std::vector<std::string>{"--record", fresh},
                             std::vector<std::string>{"--record", kept, "--force"}}) {
        SCOPED_TRACE(args[1]);
        const GameRun r = run_game(args, no_display, dir);
        // A nonzero status with Qt's platform plugin error on standard error shows the run ended
        // for want of a display.
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("platform plugin"), std::string::npos) << r.err;
    }
    // No file was created for the recording that never started.
    EXPECT_FALSE(exists(fresh)) << "an empty recording blocks the next --record";
    // The file --force was to replace keeps its text.
    EXPECT_EQ(file_text(kept), "my notes\n");
    QDir(QString::fromStdString(dir)).removeRecursively();
}

// A recording whose first lines cannot be written is refused before the game starts: exit
// status 1, the reason on standard error, no game played. (On the offscreen platform a game
// that started would run until the test gave up on it.)
TEST(CommandLine, ARecordingThatCannotBeWrittenIsRefusedAtOnce) {
    // Writes to /dev/full fail with "No space left on device"; without it the test is skipped.
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    QProcess game;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform needs no display, so only the failed write can stop the game.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    game.setProcessEnvironment(env);
    game.start(QStringLiteral(QUORVAX_GAME_BIN),
               {QStringLiteral("--record"), QStringLiteral("/dev/full"), QStringLiteral("--force")});
    // On timeout the game is killed and then waited for, so no process is left running.
    const bool ended = game.waitForFinished(20000);
    if (!ended) {
        game.kill();
        game.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the game started with a recording that cannot be written";
    // A normal exit with status 1, not the 2 given to a bad command line: here the options were
    // valid and writing failed.
    EXPECT_EQ(game.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(game.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(game.readAllStandardError());
    // Only the end of standard error is checked, so lines printed before the message do not fail
    // the test.
    EXPECT_TRUE(err.endsWith(
        QStringLiteral("quorvax: cannot write \"/dev/full\": No space left on device\n")))
        << err.toStdString();
    EXPECT_EQ(game.readAllStandardOutput(), QByteArray());
}

// Every case from the table except Play, run through the built game with no display.
TEST(CommandLine, TheBuiltGameAnswersWithoutADisplay) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const Case& c : cases) {
        // Play cases are skipped because they would go on to open a window.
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
        // A refusal prints exactly its text on standard error and nothing on output; help and
        // version print on output and nothing on error.
        if (c.action == Action::Fail) {
            EXPECT_EQ(err, c.text);
            EXPECT_EQ(out, QString());
        } else {
            EXPECT_EQ(err, QString());
            // Output is compared to the parser's own text, because the table checks only the start
            // of the help text.
            EXPECT_EQ(out, parse_command_line(QStringList{QStringLiteral("quorvax")} + c.args).text);
        }
    }
}

}  // namespace
