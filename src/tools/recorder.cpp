/*
 * Writes a game, as it is played, into a script that quorvax-replay can parse: a header with the
 * floor and the seed, then each input preceded by a wait for the time since the previous one, then
 * closing expect lines. Callers use create, then begin, then input for each input in time order,
 * then end. The first write failure is kept in error_, and every later line is skipped.
 */
#include "tools/recorder.h"

#include <cerrno>
#include <cstring>

#include "tools/script.h"
#include "tools/state_dump.h"

namespace quorvax::script {

std::unique_ptr<Recorder> Recorder::create(const std::string& path, bool overwrite,
                                           std::string& error) {
    // "x": fails when the file exists, so nothing already there is lost.
    std::FILE* file = std::fopen(path.c_str(), overwrite ? "w" : "wx");
    if (file == nullptr) {
        error = errno == EEXIST ? "\"" + path + "\" already exists (--force replaces it)"
                                : "cannot create \"" + path + "\": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<Recorder>(new Recorder(file, path));
}

Recorder::~Recorder() {
    // Closing can still report a buffered write failure, but that failure is kept only when no
    // earlier error was recorded.
    if (std::fclose(file_) != 0 && error_.empty())
        error_ = "cannot write \"" + path_ + "\": " + std::strerror(errno);
}

void Recorder::line(const std::string& text) {
    if (!error_.empty()) return;
    if (std::fputs(text.c_str(), file_) < 0 || std::fputc('\n', file_) < 0 ||
        std::fflush(file_) != 0)
        error_ = "cannot write \"" + path_ + "\": " + std::strerror(errno);
}

void Recorder::begin(const std::string& program, std::int32_t floor, std::uint64_t seed) {
    line("# " + program + ": a recorded game; quorvax-replay plays it and checks its end");
    line("floor " + std::to_string(floor));
    line("rng seed " + std::to_string(seed));
}

void Recorder::input(std::int64_t t, const Input& input) {
    // Inputs at the same time get no wait between them. For example, with last_t_ at 100 and t at
    // 250, "wait 150" is written before the input.
    if (t > last_t_) line(script_line(Input::wait(t - last_t_)));
    last_t_ = t;
    line(script_line(input));
}

void Recorder::end(const Game& game) {
    if (game.now() > last_t_) line(script_line(Input::wait(game.now() - last_t_)));
    last_t_ = game.now();
    line("# The state when the recording ended: the floor and each timer's due time, then the");
    line("# whole state as a dump.");
    line(expect_clock_line(game));
    line("expect state " + dump_json(game));
}

std::string expect_clock_line(const Game& game) {
    const Snapshot s = game.snapshot();
    std::string text = "expect clock " + std::to_string(s.floor);
    for (std::int64_t due : s.due) text += " " + std::to_string(due);
    return text;
}

}  // namespace quorvax::script
