// The script check: the parser's refusals, then the run with the invariants after each command.
#include "script_check.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <variant>

#include "fixed_measurer.h"
#include "invariants.h"
#include "script/executor.h"
#include "script/script.h"
#include "core/scripted_random.h"

namespace quorvax::robust {
namespace {

// A strict reader of one JSON value: objects, arrays, strings, numbers, true, false, null.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : s_(text) {}

    // True only when one value, with optional whitespace around it, takes up the whole text; "{}
    // x" or two values in a row fail because i_ stops short of the end.
    bool whole() {
        skip();
        if (!value(0)) return false;
        skip();
        return i_ == s_.size();
    }

private:
    // Nesting deeper than 64 is refused to bound the recursion. Any first character not matched
    // below is tried as a number, so a stray character fails in number().
    bool value(int depth) {
        if (depth > 64 || i_ >= s_.size()) return false;
        switch (s_[i_]) {
            case '{': return object(depth);
            case '[': return array(depth);
            case '"': return string();
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            default: return number();
        }
    }
    // Keys must be strings. A trailing comma, as in {"a":1,}, fails because string() then meets
    // '}' instead of '"'.
    bool object(int depth) {
        ++i_;
        skip();
        if (peek('}')) return ++i_, true;
        for (;;) {
            skip();
            if (!string()) return false;
            skip();
            if (!peek(':')) return false;
            ++i_;
            skip();
            if (!value(depth + 1)) return false;
            skip();
            if (peek('}')) return ++i_, true;
            if (!peek(',')) return false;
            ++i_;
        }
    }
    // An empty array is taken at once. A trailing comma, as in [1,], fails because value() sees
    // ']' and number() finds no digits.
    bool array(int depth) {
        ++i_;
        skip();
        if (peek(']')) return ++i_, true;
        for (;;) {
            skip();
            if (!value(depth + 1)) return false;
            skip();
            if (peek(']')) return ++i_, true;
            if (!peek(',')) return false;
            ++i_;
        }
    }
    // Raw control bytes below 0x20 are refused. An escape must be one of the eight JSON letters or
    // "u" with four hex digits. Running off the end without a closing quote returns false.
    bool string() {
        if (!peek('"')) return false;
        for (++i_; i_ < s_.size(); ++i_) {
            const auto ch = static_cast<unsigned char>(s_[i_]);
            if (ch == '"') return ++i_, true;
            if (ch < 0x20) return false;
            if (ch == '\\') {
                if (++i_ >= s_.size()) return false;
                const char e = s_[i_];
                if (e == 'u') {
                    for (int k = 0; k < 4; ++k)
                        if (++i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) return false;
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
            }
        }
        return false;
    }
    // Follows the JSON number grammar: a leading 0 stands alone, so "01" reads only "0" and
    // whole() then fails on the rest. A lone "-", "1." or "1e" is refused.
    bool number() {
        const std::size_t start = i_;
        if (peek('-')) ++i_;
        if (peek('0')) {
            ++i_;
        } else if (!digits()) {
            return false;
        }
        if (peek('.')) {
            ++i_;
            if (!digits()) return false;
        }
        if (peek('e') || peek('E')) {
            ++i_;
            if (peek('+') || peek('-')) ++i_;
            if (!digits()) return false;
        }
        return i_ > start;
    }
    bool digits() {
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > start;
    }
    // substr is clamped at the end of the text, so a cut word such as "tru" compares unequal
    // instead of reading past it.
    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }
    bool peek(char ch) const { return i_ < s_.size() && s_[i_] == ch; }
    // Only the four JSON whitespace characters are skipped; a form feed or vertical tab stays and
    // fails the parse.
    void skip() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// Newlines plus one: "a\n" counts 2 lines and an empty text counts 1, so a command on the line
// after a final newline is still in range.
std::size_t lines_in(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// A game as the runner makes one, with rolls seeded at 0 so that every run of a text is alike.
struct Runner {
    ScriptedRandom rng;
    FixedMeasurer measurer;
    Game game{rng, measurer, 1};
    Runner() {
        // Seeding comes before Form_Load so that any rolls drawn while loading come from the same
        // seed.
        rng.seed(0, 0);
        game.Form_Load();
    }
};

// Runs the refused text on a fresh game and returns the first way the refusal falls short, or an
// empty string. The message must begin "line N: ", N must lie within the text's lines, and
// something must follow the prefix besides the newline.
std::string refused(std::string_view text, const script::Script& script) {
    Runner r;
    const Form1 before = r.game;
    std::ostringstream out, err;
    const int status = script::run_script(text, r.game, r.rng, out, err);
    const std::string message = err.str();
    const std::string head = "line " + std::to_string(script.error->line) + ": ";
    if (status != 2) return "a bad script exits with status " + std::to_string(status);
    if (!out.str().empty()) return "a bad script printed a dump";
    if (script.error->line < 1 || script.error->line > lines_in(text))
        return "the error names line " + std::to_string(script.error->line) + " of " +
               std::to_string(lines_in(text));
    if (message.compare(0, head.size(), head) != 0 || message.size() <= head.size() + 1)
        return "the error does not start with its line: " + message;
    // Exactly one newline, as the last character; a message with no newline gives npos and fails
    // too.
    if (message.find('\n') != message.size() - 1) return "the error is not one line: " + message;
    // Besides the Form1 fields, the clock must still read 0, so a wait run before the refusal is
    // caught.
    if (!(static_cast<const Form1&>(r.game) == before) || r.game.now() != 0)
        return "a bad script changed the game";
    return "";
}

// The reader takes a text as it comes: cut into pieces of any size, it reads as it does whole.
std::string pieces_differ(std::string_view text, const script::Script& whole) {
    // For a 10-byte text the sizes are 1, 2, 3, 7 and 4. Feeding stops at the first piece the
    // reader turns down, and finish() still gives the result that is compared.
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                             text.size() / 3 + 1}) {
        script::ScriptReader reader;
        for (std::size_t at = 0; at < text.size(); at += size)
            if (!reader.feed(text.substr(at, size))) break;
        const script::Script cut = reader.finish();
        const std::string said = "read in pieces of " + std::to_string(size) + " bytes, ";
        if (cut.ok() != whole.ok() || (!cut.ok() && cut.error->message() != whole.error->message()))
            return said + "the script " +
                   (cut.ok() ? std::string("parses") : "is refused: " + cut.error->message()) +
                   "; whole, " +
                   (whole.ok() ? std::string("it parses") : "it is refused: " + whole.error->message());
        // The four-iterator form also compares the lengths, so one extra or missing command counts
        // as a difference.
        if (!std::equal(cut.commands.begin(), cut.commands.end(), whole.commands.begin(),
                        whole.commands.end()))
            return said + "the commands differ from the whole text's";
    }
    return "";
}

}  // namespace

std::string script_faults(std::string_view text) {
    const script::Script script = script::parse_script(text);
    if (std::string fault = pieces_differ(text, script); !fault.empty()) return fault;
    if (!script.ok()) return refused(text, script);

    Runner r;
    std::ostringstream out;
    script::Executor executor(r.game, r.rng, out);
    Watcher watcher(Watcher::Steps::wait);
    std::int32_t floor_bound = r.game.floor();
    long long waited = 0;
    std::size_t last_line = 0;
    std::size_t dumps = 0;
    // Each command is copied, so a wait can be cut below without touching the parsed script.
    for (script::Command command : script.commands) {
        // Command lines must rise strictly and stay within the text, which also catches a command
        // reported twice.
        if (command.line <= last_line || command.line > lines_in(text))
            return "command lines out of order at line " + std::to_string(command.line);
        last_line = command.line;
        if (auto* input = std::get_if<Input>(&command.action);
            input != nullptr && input->kind == Input::Kind::wait) {
            // With 29 990 ms already waited, a wait of 100 becomes 10, and every later wait
            // becomes 0.
            input->value = std::min<long long>(input->value, script_wait_budget_ms - waited);
            waited += input->value;
        }
        executor.run(command);
        // The bound passed to the checks is the largest floor seen so far, not only the current
        // one.
        floor_bound = std::max(floor_bound, r.game.floor());
        const std::vector<std::string> broken = watcher.check(r.game, floor_bound);
        if (!broken.empty())
            return "line " + std::to_string(command.line) + ": " + broken.front() + "; " + summary(r.game);
        if (std::holds_alternative<script::Dump>(command.action)) {
            ++dumps;
            const std::string all = out.str();
            if (all.empty() || all.back() != '\n') return "a dump is not a whole line";
            // Searching from size - 2 skips the dump's own trailing newline, so start falls on the
            // newline before the last line. npos means the dump is the only line.
            const std::size_t start = all.rfind('\n', all.size() - 2);
            const std::string_view line =
                std::string_view(all).substr(start == std::string::npos ? 0 : start + 1);
            const std::string_view json = line.substr(0, line.size() - 1);
            // For time 120, not ended, the dump must begin {"t": 120, "ended": false, with the
            // space after each colon.
            const std::string head = "{\"t\": " + std::to_string(r.game.now()) + ", \"ended\": " +
                                     (r.game.ended() ? "true" : "false") + ", ";
            if (json.compare(0, head.size(), head) != 0) return "a dump does not begin with the time: " + std::string(json.substr(0, 60));
            if (!JsonReader(json).whole()) return "a dump is not valid JSON";
        }
    }
    const std::string all = out.str();
    // Each dump was checked to end its output with a newline, so any other printed line makes the
    // count exceed dumps.
    if (static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')) != dumps)
        return "the output has more lines than dumps";
    return "";
}

}  // namespace quorvax::robust
