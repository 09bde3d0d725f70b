// A game as it is played, written as a runner script: a comment naming the program, the floor
// and the seed, then every key and menu command at its virtual millisecond, and at the end
// the state for a replay to check itself against.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "game/game.h"

namespace quorvax::script {

class Recorder {
public:
    // Opens the file. An existing file is kept and refused unless overwrite is set, and is
    // emptied only by begin(); a directory is refused either way. On failure returns nothing
    // and says why in error.
    static std::unique_ptr<Recorder> create(const std::string& path, bool overwrite,
                                            std::string& error);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The first lines: who wrote the file, then "floor F" and "rng seed N".
    void begin(const std::string& program, std::int32_t floor, std::uint64_t seed);
    // A key or menu command handled at virtual time t, after "wait" lines for the time since
    // the last one, each within the script's limit. Waits themselves are not written: the next
    // input's time says them.
    void input(std::int64_t t, const Input& input);
    // The state the game ended in, as "expect clock" and "expect state" lines.
    void end(const Game& game);

    // For a recording refused before its game starts: closes the file and removes it if this
    // recorder created it. Nothing is written after.
    void discard();

    // Empty while every line has reached the file; else what went wrong first.
    const std::string& error() const { return error_; }

private:
    Recorder(std::FILE* file, std::string path, bool created)
        : file_(file), path_(std::move(path)), created_(created) {}
    // Each line goes to the file at once, so a crash loses nothing written before it.
    void line(const std::string& text);
    // "wait" lines from the last input's time to t.
    void wait_until(std::int64_t t);

    std::FILE* file_;
    std::string path_;
    bool created_;  // the file did not exist before
    std::int64_t last_t_ = 0;
    std::string error_;
};

// The "expect clock" line for a game: its floor and the ten timers' due times.
std::string expect_clock_line(const Game& game);

}  // namespace quorvax::script
