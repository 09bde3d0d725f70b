// The runner's script language: one command a line, parsed whole before anything runs.
//
//   wait MS            advance the virtual clock MS ms (0 .. max_wait_ms), every due tick in order
//   key CODE           a key character, decimal 0 .. 65535
//   menu start|end|help
//   rng seed N         N in 0 .. 2^64-1
//   rng fixed R        0 <= R < 1
//   rng next R1 R2 ... at least one value, each 0 <= R < 1
//   floor MS           the timer floor, 1 .. 2^31-1
//   dump               the whole state as one JSON line
//   expect state JSON  the state must be exactly this dump (a recording's last lines)
//   expect clock F D0 .. D9
//                      the floor must be F and the ten timers due at D0 .. D9 (-1: stopped)
//   shot NAME          the frame as NAME.png in the shots folder; NAME is 1 to 64 letters,
//                      digits, '-' and '_', each name once in a script
//
// Words are separated by spaces or tabs; a trailing CR is ignored. A line that is empty or
// whose first non-blank character is '#' is a comment. A '#' anywhere else is not special,
// so "wait 5 # pause" is refused for its extra argument. Numbers are plain decimal digits
// (no sign, no hex); R may use a fraction and an exponent ("0.25", "5e-1"). One UTF-8 byte
// order mark at the very start of the text is skipped (editors write one); anywhere else it
// is an unknown byte like any other, shown in messages as \xEF\xBB\xBF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "game/input.h"
#include "core/scheduler.h"

namespace quorvax::script {

// One wait may span at most a virtual day (86.4 million ticks of Ufo_mov at floor 1, well
// under a second of real time); longer spans are written as several waits.
inline constexpr std::int64_t max_wait_ms = 86'400'000;

// Calls each(part) for the wait lines that span ms: as many as it takes, none longer than
// max_wait_ms, none for 0. The recorder and the page write the time between inputs this way.
template <class Each>
void for_each_wait(std::int64_t ms, Each&& each) {
    for (; ms > 0; ms -= max_wait_ms) each(ms < max_wait_ms ? ms : max_wait_ms);
}

inline constexpr std::size_t max_shot_name = 64;

// The payloads that are text or lists are views into the Script they were read from, valid
// while it lives.
struct RngSeed { std::uint64_t n; };
struct RngFixed { double r; };
struct RngNext { std::span<const double> rolls; };
struct Floor { std::int32_t ms; };
struct Dump {};
struct Shot { std::string_view name; };
struct ExpectState { std::string_view dump; };
struct ExpectClock {
    std::int32_t floor;
    std::span<const std::int64_t, timer_count> due;  // in the order of the timer table
};

bool operator==(const RngNext& a, const RngNext& b);
bool operator==(const ExpectClock& a, const ExpectClock& b);
inline bool operator==(const RngSeed& a, const RngSeed& b) { return a.n == b.n; }
inline bool operator==(const RngFixed& a, const RngFixed& b) { return a.r == b.r; }
inline bool operator==(const Floor& a, const Floor& b) { return a.ms == b.ms; }
inline bool operator==(const Dump&, const Dump&) { return true; }
inline bool operator==(const Shot& a, const Shot& b) { return a.name == b.name; }
inline bool operator==(const ExpectState& a, const ExpectState& b) { return a.dump == b.dump; }

// wait, key and menu are the game's own input; the rest set the runner up or look.
using Action = std::variant<Input, RngSeed, RngFixed, RngNext, Floor, Dump, Shot, ExpectState,
                            ExpectClock>;

struct Command {
    std::size_t line;  // 1-based, for messages
    Action action;
    bool operator==(const Command&) const = default;
};

// The commands of a script, packed front to back in blocks that never move: a wait or a key
// takes two to five bytes, and the rare large payloads (rolls, state dumps, shot names,
// clocks, seeds) follow their command in place. A script costs memory in proportion to its
// commands, never to its blank or comment lines. Read in order, one Command at a time.
class Commands {
public:
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Command;
        using difference_type = std::ptrdiff_t;
        using pointer = const Command*;
        using reference = const Command&;

        const_iterator() = default;
        const Command& operator*() const { return command_; }
        const Command* operator->() const { return &command_; }
        const_iterator& operator++() {
            advance();
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            advance();
            return was;
        }
        bool operator==(const const_iterator& other) const {
            return block_ == other.block_ && at_ == other.at_;
        }

    private:
        friend class Commands;
        void advance();
        void load();  // decodes the entry at at_

        const Commands* of_ = nullptr;
        std::size_t block_ = 0;
        std::size_t at_ = 0;    // where the current entry starts in its block
        std::size_t next_ = 0;  // where the next one starts
        Command command_{0, Dump{}};
    };
    using iterator = const_iterator;

    Commands() = default;
    Commands(const Commands& other);
    Commands& operator=(const Commands& other);
    Commands(Commands&&) noexcept = default;
    Commands& operator=(Commands&&) noexcept = default;

    const_iterator begin() const;
    const_iterator end() const;
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void clear();

    // Appends a command; its line must be after the last one's. Copies the payload's text and
    // lists, so the action may point anywhere.
    void push(std::size_t line, const Action& action);

private:
    struct Block {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t used = 0;
        std::size_t size = 0;
    };
    void room(std::size_t most);  // at least `most` free bytes at the end of the last block

    std::vector<Block> blocks_;
    std::size_t count_ = 0;
    std::size_t last_line_ = 0;
};

struct ParseError {
    std::size_t line;  // the bad line; 0 when the script as a whole could not be had
    std::string what;
    // "line N: <what>", or <what> alone for line 0
    std::string message() const;
};

struct Script {
    Commands commands;
    std::optional<ParseError> error;  // the first bad line; commands is then empty
    bool ok() const { return !error; }
};

// Reads a script as it arrives, in pieces of any size, with the same result as the whole
// text at once. Memory goes to the commands kept, plus the one line that crosses the end of a
// piece; blank lines and comments cost none. Running out of memory is a refusal like a bad
// line: "out of memory at line N", with line 0.
class ScriptReader {
public:
    ScriptReader() = default;
    // The text is a longer script's from its line first_line on: lines are named so, and a
    // byte order mark is skipped only at the start of the whole.
    explicit ScriptReader(std::size_t first_line)
        : line_no_(first_line == 0 ? 1 : first_line), started_(first_line > 1) {}
    // The next bytes of the text. False once the script is refused: the rest need not come.
    bool feed(std::string_view bytes);
    // The end of the text: the script, or its first bad line.
    Script finish();

private:
    bool take(std::string_view bytes);
    void take_line(std::string_view line);
    void out_of_memory();

    Commands commands_;
    std::optional<ParseError> error_;
    std::size_t line_no_ = 1;      // the line being read
    std::size_t mark_ = 0;         // bytes of a byte order mark seen at the start so far
    bool started_ = false;         // past the text's first bytes: a mark is text from now on
    bool in_comment_ = false;      // the line being read is a comment: skipped to its end
    std::string partial_;          // the line being read, from its first non-blank byte
    std::size_t shots_ = 0;
    std::vector<std::string_view> words_;
    std::vector<double> rolls_;
};

// first_line: the number of the text's first line, when it is a piece of a longer script.
Script parse_script(std::string_view text, std::size_t first_line = 1);

// The one way a program reads a script: the file at `path`, or `in` when path is empty (named
// "standard input" in messages), read in pieces and parsed. A file that cannot be had is an
// error with line 0: `cannot read "PATH": <reason>`, where the reason is the system's, "it is
// a directory", or "out of memory at line N".
Script read_script(const std::string& path, std::FILE* in = stdin);

// An input as a script line: "wait 120", "key 54", "menu start".
std::string script_line(const Input& input);

// Any command as its script line, reading back as the same command.
std::string script_line(const Action& action);

// The line of the first `shot` command, or 0 when the script takes none.
std::size_t first_shot_line(const Script& script);

}  // namespace quorvax::script
