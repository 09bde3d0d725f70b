// The game's command line, read before Qt opens a display: --help, --version and the options
// the game takes, each one row of a table. A bad option, a missing value or an option given
// twice is one line on standard error and exit status 2, before any window exists.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvax {

struct CommandLine {
    enum class Action { Play, Help, Version, Fail };
    Action action = Action::Play;
    // Help: the help text; Version: the version line; Fail: the one-line error. Each ends
    // with a newline and starts with nothing but its text (the program's name included).
    QString text;
    // Play: --record FILE (and --force to replace it), --play FILE; each file name the very
    // bytes of its argument.
    std::string record;
    bool force = false;
    std::string play;
    // --seed N: the game's random generator starts from N (the recording then says
    // "rng seed N"), as it does for every player given the same N; else from the system.
    std::optional<std::uint64_t> seed;
    QString seed_text;  // as typed, checked once every option is read
    // Play: --scale N, the field drawn N x N pixels a field pixel (1 to 8), times the screen's
    // device pixel ratio.
    int scale = 1;
    // --table URL --name NAME: every game started from the title is asked of the score table
    // at URL (http:// or https://) as a live game under NAME. Not with --record, --play or
    // --seed: the table draws the seed and keeps the lines.
    QUrl table;
    QString name;
    // --keep-key (with --table): a key the table gives for the name, when a live game claims
    // it, goes into the key file (ui/table_keys.h) rather than only being shown.
    bool keep_key = false;

    // What main returns when the game does not start: 0 after help or version, 2 on an error.
    int exit_status() const { return action == Action::Fail ? 2 : 0; }
};

// One option: its names ("h", "help"), its value's name (empty for a switch), its help line,
// and what it does to the result. A new option is one more row of game_options().
struct OptionRow {
    QStringList names;
    QString value_name;
    QString help;
    // A value it cannot take makes the result Fail, with its one line.
    std::function<void(CommandLine&, const QString& value)> apply;
};

// The game's options: --help, --version, --record FILE, --force, --play FILE, --seed N,
// --scale N, --table URL, --name NAME and --keep-key.
const std::vector<OptionRow>& game_options();

// An argument's bytes as the parser reads them: UTF-8 decoded, and each byte that is not part
// of valid UTF-8 (a Latin-1 file name, say) kept as the lone surrogate U+DC80 + (byte - 0x80),
// which no valid UTF-8 decodes to. argument_bytes gives the very bytes back, so a file name
// reaches the file system as typed and a message quotes it as typed.
QString argument_text(const char* bytes);
std::string argument_bytes(const QString& text);

// arguments as the program got them (through argument_text), the program's own path first.
CommandLine parse_command_line(const QStringList& arguments,
                               const std::vector<OptionRow>& options = game_options());

}  // namespace quorvax
