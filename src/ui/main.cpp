// QUORVAX: the game's entry.
#include <QApplication>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "script/recorder.h"
#include "script/script.h"
#include "ui/command_line.h"
#include "pump/pump.h"
#include "ui/shell.h"
#include "ui/table_keys.h"
#include "ui/whole_scale.h"
#include "version.h"

namespace {

// The script to play, read and checked whole; nothing on failure, with the reason on stderr.
std::optional<quorvax::script::Script> read_playback(const std::string& name) {
    quorvax::script::Script script = quorvax::script::read_script(name);
    if (!script.ok()) {
        std::cerr << "quorvax: ";
        if (script.error->line != 0) std::cerr << name << ": ";
        std::cerr << script.error->message() << '\n';
        return std::nullopt;
    }
    return script;
}

// The recording not yet begun, and Qt's own message handler.
quorvax::script::Recorder* unbegun_recording = nullptr;
QtMessageHandler qt_messages = nullptr;

// Qt ends the program at a fatal message, as when no display can be opened: a recording file
// made for a game that never starts goes first, so it does not stand in the next try's way.
void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && unbegun_recording != nullptr) unbegun_recording->discard();
    qt_messages(type, context, text);
}

}  // namespace

int main(int argc, char* argv[]) {
    // The command line is read before Qt opens the display, so --help, --version and
    // errors work without one, and no window ever shows for them. File names keep their bytes.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << quorvax::argument_text(argv[i]);
    const quorvax::CommandLine command = quorvax::parse_command_line(arguments);
    if (command.action != quorvax::CommandLine::Action::Play) {
        std::FILE* out = command.action == quorvax::CommandLine::Action::Fail ? stderr : stdout;
        std::fputs(quorvax::argument_bytes(command.text).c_str(), out);
        return command.exit_status();
    }
    // A file to record to or to play is opened before any display: a fault is one line, exit 2.
    std::optional<quorvax::script::Script> playback;
    if (!command.play.empty()) {
        playback = read_playback(command.play);
        if (!playback) return 2;
    }
    // The name's key, from the environment or the key file: a file others may read, or one
    // that cannot be read, stops the game here.
    quorvax::TableKey name_key;
    if (!command.table.isEmpty()) {
        name_key = quorvax::find_table_key(command.table, command.name);
        if (!name_key.error.isEmpty()) {
            std::cerr << "quorvax: " << name_key.error.toStdString() << '\n';
            return 2;
        }
    }
    std::unique_ptr<quorvax::script::Recorder> recorder;
    if (!command.record.empty()) {
        std::string error;
        recorder = quorvax::script::Recorder::create(command.record, command.force, error);
        if (!recorder) {
            std::cerr << "quorvax: " << error << '\n';
            return 2;
        }
        unbegun_recording = recorder.get();
        qt_messages = qInstallMessageHandler(on_qt_message);
    }

    quorvax::make_scale_factors_whole();
    // The screen's own scale is rounded the same way (1.25 draws at 1, 1.5 and 1.75 at 2).
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::Round);
    // Qt sees only the program's name: every argument is the game's, read above.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    QApplication::setApplicationName(QStringLiteral("quorvax"));
    // Ties the window to its installed desktop entry (and its icon) on every desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quorvax.Quorvax"));

    // The display is open: the recording's first lines, or no game at all if they fail.
    const std::uint64_t seed = command.seed ? *command.seed : quorvax::system_seed();
    if (recorder) {
        recorder->begin(std::string("quorvax ") + QUORVAX_VERSION, quorvax::Pump::floor_ms, seed);
        if (!recorder->error().empty()) {
            std::cerr << "quorvax: " << recorder->error() << '\n';
            recorder->discard();
            return 1;
        }
        unbegun_recording = nullptr;
    }
    quorvax::Shell shell(seed, std::move(recorder), std::move(playback), command.scale);
    if (!command.table.isEmpty())
        shell.play_live(command.table, command.name, name_key.key, name_key.from, command.keep_key);
    shell.start();
    const int status = QApplication::exec();
    std::cout << shell.playback_report() << std::flush;
    const std::string faults = shell.faults();
    std::cerr << faults;
    return status != 0 ? status : faults.empty() ? 0 : 1;
}
