// The script parser: text to commands, or the first bad line and what is wrong with it.
#include "tools/script.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <system_error>

namespace quorvax::script {

namespace {

using Words = std::vector<std::string_view>;

// CR counts as a blank, so a CRLF line ends with no stray word.
bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; }

// Runs of blanks act as one separator, and leading or trailing blanks yield no words. Each word is
// a view into line, which parse_expect relies on.
Words split(std::string_view line) {
    Words words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// A word as it appears in a message: quoted, control bytes escaped, long words cut short.
std::string quoted(std::string_view word) {
    constexpr std::size_t shown = 40;
    bool cut = false;
    if (word.size() > shown) {
        std::size_t end = shown;
        while (end > 0 && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) --end;
        word = word.substr(0, end);
        cut = true;
    }
    std::string out = "\"";
    for (char ch : word) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (byte < 0x20 || byte == 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += ch;
        }
    }
    out += cut ? "...\"" : "\"";
    return out;
}

// Thrown by every parse helper with a message that has no line number. parse_script catches it and
// adds the line.
struct Refusal {
    std::string what;
};

// Plain decimal digits, whole word, within [lo, hi].
std::optional<std::uint64_t> whole(std::string_view word, std::uint64_t lo, std::uint64_t hi) {
    // Requiring a leading digit refuses empty words and signs. from_chars must then consume the
    // whole word, so "12x" fails, and a value past 2^64-1 fails as out of range.
    if (word.empty() || word.front() < '0' || word.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    if (value < lo || value > hi) return std::nullopt;
    return value;
}

// A decimal fraction with 0 <= R < 1 after rounding to double: no sign, no inf or nan.
std::optional<double> roll(std::string_view word) {
    // The leading-character check keeps out "-0.5", "inf" and "nan", which from_chars would
    // otherwise accept.
    if (word.empty() || !((word.front() >= '0' && word.front() <= '9') || word.front() == '.'))
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value,
                                           std::chars_format::general);
    if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    // The range test runs on the rounded double, so "0.99999999999999999" becomes 1.0 and is
    // refused.
    if (!std::isfinite(value) || value < 0 || value >= 1) return std::nullopt;
    return value;
}

std::string range_text(std::uint64_t lo, std::uint64_t hi) {
    return "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
}

// The one whole-number argument of `name`, at words[at], with nothing after it.
std::uint64_t one_whole(const Words& words, std::size_t at, const std::string& name,
                        const char* arg, std::uint64_t lo, std::uint64_t hi) {
    // Missing is checked before extra, and extra before range, so "wait" reports a missing MS and
    // "wait 5 6" reports the 6.
    if (words.size() <= at) throw Refusal{name + ": missing " + arg};
    if (words.size() > at + 1) throw Refusal{name + ": extra argument " + quoted(words[at + 1])};
    const auto value = whole(words[at], lo, hi);
    if (!value)
        throw Refusal{name + ": " + arg + " must be " + range_text(lo, hi) + ", got " +
                      quoted(words[at])};
    return *value;
}

double one_roll(std::string_view word, const std::string& name, const std::string& arg) {
    const auto value = roll(word);
    if (!value)
        throw Refusal{name + ": " + arg + " must be a number with 0 <= " + arg + " < 1, got " +
                      quoted(word)};
    return *value;
}

Action parse_menu(const Words& words) {
    if (words.size() < 2) throw Refusal{"menu: missing start, end or help"};
    if (words.size() > 2) throw Refusal{"menu: extra argument " + quoted(words[2])};
    if (words[1] == "start") return Input::menu(MenuCommand::start);
    if (words[1] == "end") return Input::menu(MenuCommand::end);
    if (words[1] == "help") return Input::menu(MenuCommand::help);
    throw Refusal{"menu: unknown item " + quoted(words[1]) + " (start, end or help)"};
}

Action parse_rng(const Words& words) {
    if (words.size() < 2) throw Refusal{"rng: missing seed, fixed or next"};
    const std::string_view mode = words[1];
    if (mode == "seed")
        return RngSeed{one_whole(words, 2, "rng seed", "N", 0,
                                 std::numeric_limits<std::uint64_t>::max())};
    if (mode == "fixed") {
        if (words.size() < 3) throw Refusal{"rng fixed: missing R"};
        if (words.size() > 3) throw Refusal{"rng fixed: extra argument " + quoted(words[3])};
        return RngFixed{one_roll(words[2], "rng fixed", "R")};
    }
    if (mode == "next") {
        if (words.size() < 3) throw Refusal{"rng next: missing R1"};
        RngNext next;
        // The word after "next" is named R1, the one after it R2, and so on, so a message points
        // at the bad roll by its place.
        for (std::size_t i = 2; i < words.size(); ++i)
            next.rolls.push_back(one_roll(words[i], "rng next", "R" + std::to_string(i - 1)));
        return next;
    }
    throw Refusal{"rng: unknown mode " + quoted(mode) + " (seed, fixed or next)"};
}

// A file name that means the same on every system: no path, no dot, no blank.
Action parse_shot(const Words& words) {
    if (words.size() < 2) throw Refusal{"shot: missing NAME"};
    if (words.size() > 2) throw Refusal{"shot: extra argument " + quoted(words[2])};
    const std::string_view name = words[1];
    // Only ASCII letters, digits, '-' and '_' pass. An empty name cannot reach this check, because
    // split never yields an empty word.
    const bool plain = std::all_of(name.begin(), name.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
               ch == '-' || ch == '_';
    });
    if (!plain || name.size() > max_shot_name)
        throw Refusal{"shot: NAME must be 1 to " + std::to_string(max_shot_name) +
                      " letters, digits, '-' or '_', got " + quoted(name)};
    return Shot{std::string(name)};
}

// expect state {...}: the rest of the line, as it stands, is the dump to match.
// expect clock F D0 .. D9: the floor and each timer's due time, -1 for a stopped timer.
Action parse_expect(const Words& words, std::string_view line) {
    if (words.size() < 2) throw Refusal{"expect: missing state or clock"};
    if (words[1] == "state") {
        if (words.size() < 3) throw Refusal{"expect state: missing the dump"};
        // The dump is taken from the raw line rather than from the words, so its inner spacing
        // stays as written. The offset works because each word is a view into line.
        std::string_view rest = line.substr(static_cast<std::size_t>(words[2].data() - line.data()));
        while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
        // rest holds at least words[2], so front and back exist. Only the outer braces are checked
        // here, not the JSON inside them.
        if (rest.front() != '{' || rest.back() != '}')
            throw Refusal{"expect state: the dump must be one JSON object, got " + quoted(rest)};
        return ExpectState{std::string(rest)};
    }
    if (words[1] == "clock") {
        constexpr std::size_t wanted = 3 + timer_count;
        if (words.size() < wanted)
            throw Refusal{"expect clock: needs the floor and " + std::to_string(timer_count) +
                          " due times"};
        if (words.size() > wanted)
            throw Refusal{"expect clock: extra argument " + quoted(words[wanted])};
        ExpectClock clock{};
        // one_whole is given only the first three words, so its extra-argument check does not fire
        // on the due times that follow F.
        clock.floor = static_cast<std::int32_t>(
            one_whole(Words(words.begin(), words.begin() + 3), 2, "expect clock", "F", 1,
                      std::numeric_limits<std::int32_t>::max()));
        for (int i = 0; i < timer_count; ++i) {
            const std::string_view word = words[3 + static_cast<std::size_t>(i)];
            const std::string arg = std::string("due time of ") + timer_name(TimerId(i));
            // -1 is matched as text first, since whole refuses any sign. Any other word must be
            // from 0 to Scheduler::never.
            if (word == "-1") {
                clock.due[static_cast<std::size_t>(i)] = -1;
                continue;
            }
            const auto value = whole(word, 0, static_cast<std::uint64_t>(Scheduler::never));
            if (!value)
                throw Refusal{"expect clock: " + arg + " must be -1 or " +
                              range_text(0, static_cast<std::uint64_t>(Scheduler::never)) +
                              ", got " + quoted(word)};
            clock.due[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(*value);
        }
        return clock;
    }
    throw Refusal{"expect: unknown kind " + quoted(words[1]) + " (state or clock)"};
}

Action parse_line(const Words& words, std::string_view line) {
    // words is never empty here, because parse_script skips blank lines before calling this.
    const std::string_view name = words.front();
    if (name == "wait")
        return Input::wait(static_cast<std::int64_t>(one_whole(words, 1, "wait", "MS", 0, max_wait_ms)));
    if (name == "key")
        return Input::key(static_cast<std::uint16_t>(one_whole(words, 1, "key", "CODE", 0, 65535)));
    if (name == "menu") return parse_menu(words);
    if (name == "rng") return parse_rng(words);
    if (name == "floor")
        return Floor{static_cast<std::int32_t>(
            one_whole(words, 1, "floor", "MS", 1, std::numeric_limits<std::int32_t>::max()))};
    if (name == "dump") {
        if (words.size() > 1) throw Refusal{"dump: extra argument " + quoted(words[1])};
        return Dump{};
    }
    if (name == "shot") return parse_shot(words);
    if (name == "expect") return parse_expect(words, line);
    throw Refusal{"unknown command " + quoted(name)};
}

}  // namespace

// Writes a single input in the syntax parse_line reads for wait, key and menu. Any menu command
// other than start and end is written as help.
std::string script_line(const Input& input) {
    switch (input.kind) {
        case Input::Kind::key: return "key " + std::to_string(input.code());
        case Input::Kind::wait: return "wait " + std::to_string(input.value);
        case Input::Kind::menu: break;
    }
    switch (input.command()) {
        case MenuCommand::start: return "menu start";
        case MenuCommand::end: return "menu end";
        case MenuCommand::help: break;
    }
    return "menu help";
}

std::size_t first_shot_line(const Script& script) {
    // Commands are stored in line order, so the first Shot found has the lowest line. 0 works as
    // the none value because line numbers start at 1.
    for (const Command& command : script.commands)
        if (std::holds_alternative<Shot>(command.action)) return command.line;
    return 0;
}

std::string ParseError::message() const { return "line " + std::to_string(line) + ": " + what; }

Script parse_script(std::string_view text) {
    Script script;
    // An hour of play is tens of thousands of lines: one allocation instead of a copy per doubling.
    script.commands.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    // Each shot name once: a second would overwrite the first one's file.
    std::map<std::string, std::size_t, std::less<>> shot_lines;
    std::size_t line_no = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t eol = text.find('\n', pos);
        const std::size_t end = eol == std::string_view::npos ? text.size() : eol;
        const std::string_view line = text.substr(pos, end - pos);
        // pos can land one past the end after the last line. The loop test stops there, so a final
        // newline adds no empty line.
        pos = end + 1;
        // Blank and comment lines still count, so each message's line number matches the file.
        ++line_no;
        const Words words = split(line);
        if (words.empty() || words.front().front() == '#') continue;
        try {
            script.commands.push_back({line_no, parse_line(words, line)});
            if (const auto* shot = std::get_if<Shot>(&script.commands.back().action)) {
                // The duplicate check runs after the push, which does no harm: the catch below
                // clears every command anyway.
                const auto [at, fresh] = shot_lines.emplace(shot->name, line_no);
                if (!fresh)
                    throw Refusal{"shot: " + quoted(shot->name) + " is already taken on line " +
                                  std::to_string(at->second)};
            }
        } catch (const Refusal& refusal) {
            // Parsing stops at the first bad line, so the lines after it are never examined.
            script.commands.clear();
            script.error = ParseError{line_no, refusal.what};
            return script;
        }
    }
    return script;
}

}  // namespace quorvax::script
