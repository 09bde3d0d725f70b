/*
 * Writes a played game as script lines through a LineSink. begin writes the header; input and
 * command first bring the recording up to their virtual time with wait lines; end appends the
 * closing expect lines. last_t_ holds the time the written waits have reached, so each new wait
 * covers only the time since then. waits_to and closing build the same text without writing it and
 * without moving last_t_, so they leave the live recording as it is.
 */
#include "script/recorder.h"

#include "script/script.h"
#include "script/state_dump.h"

namespace quorvax::script {

namespace {

// The lines that end a recording at the game's present state, after its waits.
template <class Each>
void closing_lines(const Game& game, Each&& each) {
    each("# The state when the recording ended: the floor and each timer's due time, then the");
    each("# whole state as a dump.");
    // The clock line comes before the state line, so a replay that runs them in order reports a
    // timer mismatch before the larger dump difference.
    each(expect_clock_line(game));
    each("expect state " + dump_json(game));
}

}  // namespace

const std::string& LineSink::error() const {
    // The base sink never reports a failure: every call returns a reference to the same empty
    // static string.
    static const std::string none;
    return none;
}

void TextSink::write(std::string_view line) {
    // The offset is taken before appending, so starts_[i] is where line i begins.
    starts_.push_back(text_.size());
    text_ += line;
    text_ += '\n';
}

std::string_view TextSink::lines_from(std::size_t first, std::size_t most_lines,
                                      std::size_t most_bytes) const {
    if (first >= starts_.size() || most_lines == 0) return {};
    // Where line i ends, its newline included.
    const auto end_of = [this](std::size_t i) {
        return i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
    };
    const std::size_t begin = starts_[first];
    std::size_t last = first;  // the last line taken
    while (last + 1 < starts_.size() && last + 1 - first < most_lines &&
           end_of(last + 1) - begin <= most_bytes)
        ++last;
    return std::string_view(text_).substr(begin, end_of(last) - begin);
}

void Recorder::begin(const std::string& program, std::int32_t floor, std::uint64_t seed) {
    line("# " + program + ": a recorded game; quorvax-replay plays it and checks its end");
    line("floor " + std::to_string(floor));
    line("rng seed " + std::to_string(seed));
}

void Recorder::wait_until(std::int64_t t) {
    // A day on the title screen is one day of virtual time; a wait line holds at most that.
    for_each_wait(t - last_t_, [this](std::int64_t part) { line(script_line(Input::wait(part))); });
    // The next wait counts from here.
    last_t_ = t;
}

void Recorder::input(std::int64_t t, const Input& input) {
    wait_until(t);
    line(script_line(input));
}

void Recorder::command(std::int64_t t, std::string_view text) {
    wait_until(t);
    line(text);
}

void Recorder::wait_to(std::int64_t t) {
    // An earlier or equal t writes nothing and leaves last_t_ where it is.
    if (t > last_t_) wait_until(t);
}

void Recorder::end(const Game& game) {
    // The expect lines are placed at the game's present time, the moment they describe.
    wait_until(game.now());
    closing_lines(game, [this](const std::string& text) { line(text); });
}

std::string Recorder::waits_to(std::int64_t t) const {
    std::string text;
    for_each_wait(t - last_t_, [&text](std::int64_t part) {
        text += script_line(Input::wait(part));
        text += '\n';
    });
    return text;
}

std::string Recorder::closing(const Game& game) const {
    std::string text = waits_to(game.now());
    closing_lines(game, [&text](const std::string& line) {
        text += line;
        text += '\n';
    });
    return text;
}

std::string expect_clock_line(const Game& game) {
    const Snapshot s = game.snapshot();
    // The floor comes first, then the due times in snapshot order, separated by spaces: the same
    // fields that the executor's clock check compares.
    std::string text = "expect clock " + std::to_string(s.floor);
    for (std::int64_t due : s.due) text += " " + std::to_string(due);
    return text;
}

}  // namespace quorvax::script
