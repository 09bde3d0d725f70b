/*
 * Turns the game's command line into a CommandLine value: an action of play, help, version or
 * fail, the text to print for the last three, and the settings the options fill in. game_options
 * is a table of rows, each with names, a value name, help text and an apply function.
 * parse_command_line registers one Qt option per row in the same order, so options[i] matches
 * rows[i]; it applies the rows that are set, then checks which options may go together.
 * argument_text and argument_bytes carry raw argument bytes into a QString and back, keeping bytes
 * that are not UTF-8.
 */
#include "ui/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <algorithm>
#include <cstring>

#include "version.h"

namespace quorvax {

namespace {

const QString program = QStringLiteral("quorvax");

CommandLine fail(const QString& message);

// --scale N: a plain whole number from 1 to 8, else the option fails naming its value.
void apply_scale(CommandLine& c, const QString& value) {
    constexpr int most = 8;
    bool ok = false;
    // toInt alone would accept a sign such as "+3", but the digit check refuses it, and an empty
    // value fails toInt. A value such as "08" passes as 8.
    const int n = value.toInt(&ok);
    const bool digits = std::all_of(value.begin(), value.end(),
                                    [](QChar ch) { return ch >= u'0' && ch <= u'9'; });
    if (ok && digits && n >= 1 && n <= most) {
        c.scale = n;
        return;
    }
    // The failure replaces the whole CommandLine, and parse_command_line stops as soon as it sees
    // Action::Fail.
    c = fail(QStringLiteral("option '--scale' takes a whole number from 1 to %1, got '%2'")
                 .arg(most)
                 .arg(value));
}

// --table URL: a whole http:// or https:// address with a host, else the option fails.
void apply_table(CommandLine& c, const QString& value) {
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) &&
        !url.host().isEmpty() && url.userInfo().isEmpty()) {
        c.table = url;
        return;
    }
    c = fail(QStringLiteral("option '--table' takes the table's http:// or https:// address, "
                            "got '%1'")
                 .arg(value));
}

// --name NAME: the table judges the name; here only that it is text at all.
void apply_name(CommandLine& c, const QString& value) {
    const bool text = std::none_of(value.begin(), value.end(), [](QChar ch) {
        // argument_text maps each byte that is not UTF-8 into this range, so a name typed in
        // another encoding is refused here.
        return ch.unicode() >= 0xDC80 && ch.unicode() <= 0xDCFF;  // a byte not UTF-8
    });
    if (text && !value.trimmed().isEmpty()) {
        c.name = value;
        return;
    }
    c = fail(QStringLiteral("option '--name' takes a name in UTF-8 with something besides spaces"));
}

}  // namespace

const std::vector<OptionRow>& game_options() {
    static const std::vector<OptionRow> table = {
        {{QStringLiteral("h"), QStringLiteral("help")}, {},
         QStringLiteral("Show this help and exit."),
         [](CommandLine& c, const QString&) { c.action = CommandLine::Action::Help; }},
        {{QStringLiteral("version")}, {},
         QStringLiteral("Show the version and exit."),
         [](CommandLine& c, const QString&) {
             // Version replaces only Play, and the help row is applied before this one, so help
             // wins whatever order the options were typed in.
             if (c.action == CommandLine::Action::Play) c.action = CommandLine::Action::Version;
         }},
        {{QStringLiteral("record")}, QStringLiteral("FILE"),
         QStringLiteral("Write the game, as it is played, to FILE as a quorvax-replay script."),
         [](CommandLine& c, const QString& file) { c.record = argument_bytes(file); }},
        {{QStringLiteral("force")}, {},
         QStringLiteral("Let --record replace an existing FILE."),
         [](CommandLine& c, const QString&) { c.force = true; }},
        {{QStringLiteral("play")}, QStringLiteral("FILE"),
         QStringLiteral("Show the script or recording FILE at its own pace, then play on."),
         [](CommandLine& c, const QString& file) { c.play = argument_bytes(file); }},
        {{QStringLiteral("seed")}, QStringLiteral("N"),
         QStringLiteral("Start the random generator from N: the same game as everyone with N."),
         [](CommandLine& c, const QString& n) { c.seed_text = n; }},
        {{QStringLiteral("scale")}, QStringLiteral("N"),
         QStringLiteral("Draw each field pixel N x N (1 to 8; the default is 1; at most what "
                        "the screen holds)."),
         apply_scale},
        {{QStringLiteral("table")}, QStringLiteral("URL"),
         QStringLiteral("Play live against the score table at URL: each game started asks it "
                        "for one, plays the seed it draws and sends the keys as they are "
                        "pressed (needs --name)."),
         apply_table},
        {{QStringLiteral("name")}, QStringLiteral("NAME"),
         QStringLiteral("The name the table ranks your live games under. Its key is read from "
                        "$QUORVAX_TABLE_KEY, else from $XDG_CONFIG_HOME/quorvax/table-keys "
                        "(mode 0600)."),
         apply_name},
        {{QStringLiteral("keep-key")}, {},
         QStringLiteral("When a live game claims the name, keep its key in the key file "
                        "(made 0600; a key there is never replaced)."),
         [](CommandLine& c, const QString&) { c.keep_key = true; }},
    };
    return table;
}

namespace {

CommandLine fail(const QString& message) {
    CommandLine failed;
    failed.action = CommandLine::Action::Fail;
    failed.text = program + QStringLiteral(": ") + message + u'\n';
    return failed;
}

// The argument as typed that the parser reports as the unknown option `name`.
QString typed_option(const QStringList& arguments, const QString& name) {
    // Index 0 is the program name. "--" ends the options, so an argument after it is never taken
    // for the unknown option.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QStringLiteral("--")) break;
        QString bare = a.section(u'=', 0, 0);
        while (bare.startsWith(u'-')) bare.remove(0, 1);
        // The argument is returned with its dashes but without any "=value", so "-scal=2" is
        // reported as "-scal". When nothing matches, the bare name gets two dashes.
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
    // Qt's error text names the option between single quotes, and section takes what lies between
    // the first two. Text that starts with neither phrase is passed on as it stands.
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

    // Qt takes the first entry as the program name, so an empty list gets one. Otherwise there
    // would be nothing for Qt to skip.
    if (!parser.parse(arguments.isEmpty() ? QStringList{program} : arguments))
        return parse_error(parser, arguments);
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'")
                        .arg(parser.positionalArguments().first()));

    CommandLine result;
    const QStringList found = parser.optionNames();  // each name as often as it was given
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!parser.isSet(options[i])) continue;
        // Aliases count together, so "-h --help" is two uses of one option and fails as given
        // twice.
        const auto given = std::count_if(found.begin(), found.end(), [&](const QString& name) {
            return rows[i].names.contains(name);
        });
        // "--record a --record b" would silently record to b.
        if (given > 1)
            return fail(QStringLiteral("option '--%1' given twice").arg(rows[i].names.constLast()));
        QString value;
        if (!rows[i].value_name.isEmpty()) {
            value = parser.value(options[i]);
            // "--record=" names no file: the same as no value at all.
            if (value.isEmpty())
                return fail(QStringLiteral("option '%1' needs an argument")
                                .arg(typed_option(arguments, options[i].names().constLast())));
        }
        // Rows are applied in table order, not in the order typed. That is what lets the version
        // row see whether help was already set.
        rows[i].apply(result, value);
        if (result.action == CommandLine::Action::Fail) return result;
    }
    // The pairing rules are checked only for a Play result. Help and version skip them, so "--help
    // --force" still shows help.
    if (result.action == CommandLine::Action::Play) {
        if (result.force && result.record.empty())
            return fail(QStringLiteral("option '--force' only goes with '--record'"));
        if (!result.record.empty() && !result.play.empty())
            return fail(QStringLiteral("options '--record' and '--play' do not go together"));
        if (!result.seed_text.isNull()) {
            // Plain decimal digits only: no sign, no spaces, nothing past 2^64 - 1.
            bool ok = !result.seed_text.isEmpty();
            // ok stays false after the first non-digit. toULongLong then fails only for values
            // past 2^64 - 1, and n is 0 whenever it goes unused.
            for (const QChar ch : result.seed_text) ok = ok && ch >= u'0' && ch <= u'9';
            const qulonglong n = ok ? result.seed_text.toULongLong(&ok) : 0;
            if (!ok)
                return fail(QStringLiteral("option '--seed' takes a whole number from 0 to "
                                           "18446744073709551615, not '%1'")
                                .arg(result.seed_text));
            if (!result.play.empty())
                return fail(QStringLiteral("options '--seed' and '--play' do not go together"));
            // Setting seed here is what lets the --table check below see that --seed was given.
            result.seed = n;
        }
        if (result.keep_key && result.table.isEmpty())
            return fail(QStringLiteral("option '--keep-key' only goes with '--table'"));
        if (!result.name.isNull() && result.table.isEmpty())
            return fail(QStringLiteral("option '--name' only goes with '--table'"));
        if (!result.table.isEmpty()) {
            // The table ranks every game under a name; asking for one at each start would
            // hold up every game.
            if (result.name.isNull())
                return fail(QStringLiteral("option '--table' needs '--name NAME', the name the "
                                           "table ranks your games under"));
            // Each pair holds whether an option was given and that option's name. The first given
            // one in this list is the one named in the message.
            for (const auto& [given, option] :
                 {std::pair{!result.record.empty(), QStringLiteral("--record")},
                  std::pair{!result.play.empty(), QStringLiteral("--play")},
                  std::pair{result.seed.has_value(), QStringLiteral("--seed")}})
                if (given)
                    return fail(QStringLiteral("options '%1' and '--table' do not go together: "
                                               "the table draws a live game's seed and keeps "
                                               "its lines")
                                    .arg(option));
        }
    }
    if (result.action == CommandLine::Action::Help) {
        // Qt names the program by its path, or by a placeholder before an application
        // exists; the help names it as a user types it.
        QString help = parser.helpText();
        // Only the first line of Qt's help is replaced. The description and the option list after
        // it stay as Qt wrote them.
        help.replace(0, help.indexOf(u'\n'), QStringLiteral("Usage: %1 [OPTION]...").arg(program));
        result.text = help;
    } else if (result.action == CommandLine::Action::Version) {
        result.text = program + u' ' + QStringLiteral(QUORVAX_VERSION) + u'\n';
    }
    return result;
}

namespace {

// The length of the valid UTF-8 sequence at s (at most n bytes), and its code point; 0 when
// the bytes there are not one: a stray or missing continuation byte, an overlong form, a
// surrogate or a code point past U+10FFFF.
int utf8_sequence(const unsigned char* s, std::size_t n, char32_t& code) {
    const unsigned char lead = s[0];
    int length = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, least = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, least = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, least = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the string is refused, so a lead byte near the end never
    // reads past n.
    if (n < static_cast<std::size_t>(length)) return 0;
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. For example, C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
        code = code << 6 | (s[i] & 0x3F);
    }
    // least refuses overlong forms: C0 80 decodes to 0, which is under 0x80, so 0 is returned. ED
    // A0 80 decodes to 0xD800 and is refused as a surrogate.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// A byte that fails to decode is always 0x80 or more, since every byte under 0x80 decodes alone,
// so escapes land in U+DC80 to U+DCFF. Decoding never yields a lone surrogate, so argument_bytes
// can tell escapes from real characters.
constexpr char16_t escaped_byte = 0xDC00;  // + a byte from 0x80 to 0xFF

}  // namespace

QString argument_text(const char* bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    const std::size_t n = std::strlen(bytes);
    QString text;
    // One UTF-16 unit per byte is enough, because no character here needs more UTF-16 units than
    // it has UTF-8 bytes.
    text.reserve(static_cast<qsizetype>(n));
    for (std::size_t i = 0; i < n;) {
        char32_t code = 0;
        const int length = utf8_sequence(s + i, n - i, code);
        if (length == 0) {
            // Only the byte that failed is escaped. Decoding resumes at the next byte, so one
            // stray byte costs one unit.
            text += QChar(static_cast<char16_t>(escaped_byte + s[i]));
            ++i;
            continue;
        }
        // fromUcs4 writes a code point past U+FFFF as a surrogate pair.
        text += QString::fromUcs4(&code, 1);
        i += static_cast<std::size_t>(length);
    }
    return text;
}

std::string argument_bytes(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // A pair is converted together, because the character's four UTF-8 bytes come only from
        // the whole pair, not from each half alone.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes += QString(text.mid(i, 2)).toStdString();
            ++i;
        } else if (unit >= escaped_byte + 0x80 && unit <= escaped_byte + 0xFF) {
            // Subtracting escaped_byte gives back the original byte, so
            // argument_bytes(argument_text(s)) reproduces the bytes of s.
            bytes += static_cast<char>(unit - escaped_byte);
        } else {
            bytes += QString(QChar(unit)).toStdString();
        }
    }
    return bytes;
}

}  // namespace quorvax
