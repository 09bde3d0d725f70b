// A game as it is played, written as a runner script: a comment naming the program, the floor
// and the seed, then every key and menu command at its virtual millisecond, and at the end
// the state for a replay to check itself against.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "game/game.h"

namespace quorvax::script {

// Where a recording's lines go: a file (the window) or a text in memory (the page).
class LineSink {
public:
    virtual ~LineSink() = default;
    // One line, without its newline.
    virtual void write(std::string_view line) = 0;
    // Empty while every line has arrived; else what went wrong first.
    virtual const std::string& error() const;
    // For a recording refused before its game starts: nothing of it is left.
    virtual void discard() {}
};

// Lines kept in memory, each ended by a newline, with where each begins: a reader that
// takes them as they are made (a game sent line by line) asks for those after the ones it has.
class TextSink final : public LineSink {
public:
    void write(std::string_view line) override;
    const std::string& text() const { return text_; }
    std::size_t lines() const { return starts_.size(); }
    // The lines from index first (0-based), each with its newline: as many as there are, up
    // to most_lines and, after the first, to most_bytes. Empty from lines() on.
    std::string_view lines_from(std::size_t first, std::size_t most_lines,
                                std::size_t most_bytes) const;

private:
    std::string text_;
    std::vector<std::size_t> starts_;
};

class Recorder {
public:
    explicit Recorder(std::unique_ptr<LineSink> sink) : sink_(std::move(sink)) {}

    // A recorder writing to a file. An existing file is kept and refused unless overwrite is
    // set, and is emptied only when the first line is written; a directory is refused either
    // way. On failure returns nothing and says why in error.
    static std::unique_ptr<Recorder> create(const std::string& path, bool overwrite,
                                            std::string& error);

    // The first lines: who wrote the file, then "floor F" and "rng seed N".
    void begin(const std::string& program, std::int32_t floor, std::uint64_t seed);
    // A key or menu command handled at virtual time t, after "wait" lines for the time since
    // the last one, each within the script's limit. Waits themselves are not written: the next
    // input's time says them.
    void input(std::int64_t t, const Input& input);
    // Any other line that sets the game up ("rng …", "floor …") at virtual time t: a played
    // script's set-up, so that the recording replays the game it drove.
    void command(std::int64_t t, std::string_view line);
    // The "wait" lines up to virtual time t, written now rather than with the next input: a
    // recording sent while it is made shows how far its time has gone (and a GAME OVER with
    // no key after it). How waits are split changes nothing a replay does.
    void wait_to(std::int64_t t);
    // The state the game ended in, as "expect clock" and "expect state" lines.
    void end(const Game& game);
    // The "wait" lines from the last line written to virtual time t, as text, without
    // writing them.
    std::string waits_to(std::int64_t t) const;
    // The lines end() would write now, as text, without writing them: a copy of the recording
    // that checks itself against the game as it stands.
    std::string closing(const Game& game) const;

    // For a recording refused before its game starts: closes the file and removes it if this
    // recorder created it. Nothing is written after.
    void discard() { sink_->discard(); }

    // Empty while every line has reached the sink; else what went wrong first.
    const std::string& error() const { return sink_->error(); }
    const LineSink& sink() const { return *sink_; }

private:
    void line(std::string_view text) { sink_->write(text); }
    // "wait" lines from the last input's time to t.
    void wait_until(std::int64_t t);

    std::unique_ptr<LineSink> sink_;
    std::int64_t last_t_ = 0;
};

// The "expect clock" line for a game: its floor and the ten timers' due times.
std::string expect_clock_line(const Game& game);

}  // namespace quorvax::script
