#include "ui/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include "version.h"

namespace quorvax {

namespace {

const QString program = QStringLiteral("quorvax");

}  // namespace

const std::vector<OptionRow>& game_options() {
    static const std::vector<OptionRow> table = {
        {{QStringLiteral("h"), QStringLiteral("help")}, {},
         QStringLiteral("Show this help and exit."),
         [](CommandLine& c, const QString&) { c.action = CommandLine::Action::Help; }},
        {{QStringLiteral("version")}, {},
         QStringLiteral("Show the version and exit."),
         [](CommandLine& c, const QString&) {
             if (c.action == CommandLine::Action::Play) c.action = CommandLine::Action::Version;
         }},
        {{QStringLiteral("record")}, QStringLiteral("FILE"),
         QStringLiteral("Write the game, as it is played, to FILE as a quorvax-replay script."),
         [](CommandLine& c, const QString& file) { c.record = file; }},
        {{QStringLiteral("force")}, {},
         QStringLiteral("Let --record replace an existing FILE."),
         [](CommandLine& c, const QString&) { c.force = true; }},
        {{QStringLiteral("play")}, QStringLiteral("FILE"),
         QStringLiteral("Show the script or recording FILE at its own pace, then play on."),
         [](CommandLine& c, const QString& file) { c.play = file; }},
    };
    return table;
}

namespace {

CommandLine fail(const QString& message) {
    return {CommandLine::Action::Fail, program + QStringLiteral(": ") + message + u'\n'};
}

// The argument as typed that the parser reports as the unknown option `name`.
QString typed_option(const QStringList& arguments, const QString& name) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QStringLiteral("--")) break;
        QString bare = a.section(u'=', 0, 0);
        while (bare.startsWith(u'-')) bare.remove(0, 1);
        if (a.startsWith(u'-') && bare == name) return a.section(u'=', 0, 0);
    }
    return QStringLiteral("--") + name;
}

// The parser's own error, in the same words as the runner's.
CommandLine parse_error(const QCommandLineParser& parser, const QStringList& arguments) {
    if (!parser.unknownOptionNames().isEmpty())
        return fail(QStringLiteral("unknown option '%1'")
                        .arg(typed_option(arguments, parser.unknownOptionNames().first())));
    const QString error = parser.errorText();
    const QString quoted = error.section(u'\'', 1, 1);
    if (error.startsWith(QStringLiteral("Missing value")))
        return fail(QStringLiteral("option '%1' needs an argument").arg(quoted));
    if (error.startsWith(QStringLiteral("Unexpected value")))
        return fail(QStringLiteral("option '%1' takes no argument").arg(quoted));
    return fail(error);
}

}  // namespace

CommandLine parse_command_line(const QStringList& arguments, const std::vector<OptionRow>& rows) {
    QCommandLineParser parser;
    // "-help" is one option named "help", not -h -e -l -p.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("QUORVAX, a small shooting game: shoot down a marching formation of "
                       "enemies\nbefore it reaches your ship. Keys: 4 and 6 move, space fires, "
                       "Return starts."));
    std::vector<QCommandLineOption> options;
    for (const OptionRow& row : rows) {
        options.emplace_back(row.names, row.help, row.value_name);
        parser.addOption(options.back());
    }

    if (!parser.parse(arguments.isEmpty() ? QStringList{program} : arguments))
        return parse_error(parser, arguments);
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'")
                        .arg(parser.positionalArguments().first()));

    CommandLine result;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!parser.isSet(options[i])) continue;
        QString value;
        if (!rows[i].value_name.isEmpty()) {
            value = parser.value(options[i]);
            // "--record=" names no file: the same as no value at all.
            if (value.isEmpty())
                return fail(QStringLiteral("option '%1' needs an argument")
                                .arg(typed_option(arguments, options[i].names().constLast())));
        }
        rows[i].apply(result, value);
    }
    if (result.action == CommandLine::Action::Play) {
        if (result.force && result.record.isEmpty())
            return fail(QStringLiteral("option '--force' only goes with '--record'"));
        if (!result.record.isEmpty() && !result.play.isEmpty())
            return fail(QStringLiteral("options '--record' and '--play' do not go together"));
    }
    if (result.action == CommandLine::Action::Help) {
        // Qt names the program by its path, or by a placeholder before an application
        // exists; the help names it as a user types it.
        QString help = parser.helpText();
        help.replace(0, help.indexOf(u'\n'), QStringLiteral("Usage: %1 [OPTION]...").arg(program));
        result.text = help;
    } else if (result.action == CommandLine::Action::Version) {
        result.text = program + u' ' + QStringLiteral(QUORVAX_VERSION) + u'\n';
    }
    return result;
}

}  // namespace quorvax
