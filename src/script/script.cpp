// The script parser: text to commands, or the first bad line and what is wrong with it; and
// the packed store the commands are kept in.
#include "script/script.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

#include "script/real_text.h"

namespace quorvax::script {

namespace {

using Words = std::vector<std::string_view>;

// The UTF-8 byte order mark; feed matches it byte by byte, so it can be recognised even when it
// arrives split across pieces.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// CR counts as a blank, so a CRLF line's trailing CR vanishes in split and in the trailing trim of
// an expect state dump.
bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; }

// Fills words with views into line, so they are valid only while line's bytes are. Runs of blanks
// give no empty words, and an all-blank line gives none.
void split(std::string_view line, Words& words) {
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
}

// Characters that show as nothing, or as a plain blank, and so would make a message lie about
// what is in the line: the byte order mark, the zero-width and bidirectional marks, the C1
// controls and the other spaces. Their bytes are shown escaped, like control bytes.
bool invisible(char32_t c) {
    // Only these code points are escaped; any other non-ASCII character is copied into the message
    // as its own bytes.
    return (c >= 0x80 && c <= 0xA0) || c == 0xAD || c == 0x61C || c == 0x180E ||
           (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
           (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB);
}

// The length of the two- or three-byte UTF-8 character at the start of s when it is an
// invisible one, else 0.
std::size_t invisible_at(std::string_view s) {
    // Only two- and three-byte forms are decoded, and only when the continuation bytes are really
    // there. Four-byte characters and broken sequences give 0, so they are copied unescaped.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto follows = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    if ((b(0) & 0xE0) == 0xC0 && follows(1))
        return invisible(char32_t(b(0) & 0x1F) << 6 | (b(1) & 0x3F)) ? 2 : 0;
    if ((b(0) & 0xF0) == 0xE0 && follows(1) && follows(2))
        return invisible(char32_t(b(0) & 0x0F) << 12 | char32_t(b(1) & 0x3F) << 6 | (b(2) & 0x3F))
                   ? 3
                   : 0;
    return 0;
}

// A word as it appears in a message: quoted, control bytes and invisible characters escaped,
// long words cut short.
std::string quoted(std::string_view word) {
    // The cut is in bytes. If byte 40 is a continuation byte, end steps back to that character's
    // lead byte, so no character is ever split in the message.
    constexpr std::size_t shown = 40;
    bool cut = false;
    if (word.size() > shown) {
        std::size_t end = shown;
        while (end > 0 && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) --end;
        word = word.substr(0, end);
        cut = true;
    }
    static const char hex[] = "0123456789ABCDEF";
    // Each byte becomes four characters, for example 0x1B becomes \x1B, using uppercase hex.
    const auto escape = [&](std::string& out, unsigned char byte) {
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    };
    std::string out = "\"";
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char ch = word[i];
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (byte < 0x20 || byte == 0x7F) {
            escape(out, byte);
        } else if (const std::size_t n = byte >= 0x80 ? invisible_at(word.substr(i)) : 0; n > 0) {
            for (std::size_t k = 0; k < n; ++k) escape(out, static_cast<unsigned char>(word[i + k]));
            i += n - 1;
        } else {
            out += ch;
        }
    }
    // A cut word ends in ... inside the quotes, so the reader can tell it was shortened.
    out += cut ? "...\"" : "\"";
    return out;
}

// Thrown by the parse functions and caught only in take_line, which turns it into the ParseError
// of the line being read.
struct Refusal {
    std::string what;
};

// Room the parser lends to the payloads it reads, until they are packed.
struct Scratch {
    std::vector<double> rolls;
    std::array<std::int64_t, timer_count> due{};
};

// Plain decimal digits, whole word, within [lo, hi].
std::optional<std::uint64_t> whole(std::string_view word, std::uint64_t lo, std::uint64_t hi) {
    // Requiring a leading digit refuses any sign or blank. from_chars then refuses trailing junk
    // and values past 2^64-1, so "007" gives 7 but "7x" and "99999999999999999999" give nothing.
    if (word.empty() || word.front() < '0' || word.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    if (value < lo || value > hi) return std::nullopt;
    return value;
}

// A decimal fraction with 0 <= R < 1 after rounding to double: no sign, no inf or nan.
std::optional<double> roll(std::string_view word) {
    // The first-character test keeps "-0.5", "+0.5", "inf" and "nan" from ever reaching read_real.
    // The range test then refuses 1, and anything that rounds up to 1.0.
    if (word.empty() || !((word.front() >= '0' && word.front() <= '9') || word.front() == '.'))
        return std::nullopt;
    const auto value = read_real(word);
    if (!value || !std::isfinite(*value) || *value < 0 || *value >= 1) return std::nullopt;
    return value;
}

std::string range_text(std::uint64_t lo, std::uint64_t hi) {
    return "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
}

// The one whole-number argument of `name`, at words[at], with nothing after it.
std::uint64_t one_whole(const Words& words, std::size_t at, const std::string& name,
                        const char* arg, std::uint64_t lo, std::uint64_t hi) {
    // The checks run in order: missing, then extra, then the value. So "wait 5 # pause" reports
    // the extra "#" even though 5 is valid.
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

// Menu items carry no number; each of the three becomes its own Input::menu command.
Action parse_menu(const Words& words) {
    if (words.size() < 2) throw Refusal{"menu: missing start, end or help"};
    if (words.size() > 2) throw Refusal{"menu: extra argument " + quoted(words[2])};
    if (words[1] == "start") return Input::menu(MenuCommand::start);
    if (words[1] == "end") return Input::menu(MenuCommand::end);
    if (words[1] == "help") return Input::menu(MenuCommand::help);
    throw Refusal{"menu: unknown item " + quoted(words[1]) + " (start, end or help)"};
}

Action parse_rng(const Words& words, Scratch& scratch) {
    if (words.size() < 2) throw Refusal{"rng: missing seed, fixed or next"};
    const std::string_view mode = words[1];
    // N may be any 64-bit value, so the only refusals are a missing or extra argument, a non-digit
    // word or an overflow.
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
        // The buffer is reused from line to line through Scratch. Rolls are named R1, R2 and so on
        // after their position, so the second value is reported as R2.
        scratch.rolls.clear();
        for (std::size_t i = 2; i < words.size(); ++i)
            scratch.rolls.push_back(one_roll(words[i], "rng next", "R" + std::to_string(i - 1)));
        // The span points into scratch.rolls, and push copies it before take_line moves the buffer
        // back.
        return RngNext{scratch.rolls};
    }
    throw Refusal{"rng: unknown mode " + quoted(mode) + " (seed, fixed or next)"};
}

// A file name that means the same on every system: no path, no dot, no blank.
Action parse_shot(const Words& words) {
    if (words.size() < 2) throw Refusal{"shot: missing NAME"};
    if (words.size() > 2) throw Refusal{"shot: extra argument " + quoted(words[2])};
    const std::string_view name = words[1];
    // The character test passes an empty name, but split never yields an empty word, so the length
    // here is always at least 1.
    const bool plain = std::all_of(name.begin(), name.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
               ch == '-' || ch == '_';
    });
    if (!plain || name.size() > max_shot_name)
        throw Refusal{"shot: NAME must be 1 to " + std::to_string(max_shot_name) +
                      " letters, digits, '-' or '_', got " + quoted(name)};
    return Shot{name};
}

// expect state {...}: the rest of the line, as it stands, is the dump to match.
// expect clock F D0 .. D9: the floor and each timer's due time, -1 for a stopped timer.
Action parse_expect(const Words& words, std::string_view line, Scratch& scratch) {
    if (words.size() < 2) throw Refusal{"expect: missing state or clock"};
    if (words[1] == "state") {
        if (words.size() < 3) throw Refusal{"expect state: missing the dump"};
        // The dump starts where the third word starts and runs to the end of the line. This keeps
        // the spacing inside the JSON exactly as written, unlike the word list. rest is never
        // empty, because words[2] exists.
        std::string_view rest = line.substr(static_cast<std::size_t>(words[2].data() - line.data()));
        while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
        // Only the outer braces are checked; the text between them is compared later as it stands.
        if (rest.front() != '{' || rest.back() != '}')
            throw Refusal{"expect state: the dump must be one JSON object, got " + quoted(rest)};
        return ExpectState{rest};
    }
    if (words[1] == "clock") {
        // The words are expect, clock, the floor, and one due time per timer.
        constexpr std::size_t wanted = 3 + timer_count;
        if (words.size() < wanted)
            throw Refusal{"expect clock: needs the floor and " + std::to_string(timer_count) +
                          " due times"};
        if (words.size() > wanted)
            throw Refusal{"expect clock: extra argument " + quoted(words[wanted])};
        // The floor is read from a slice of the first three words. one_whole's extra-argument
        // check would otherwise see the due times and refuse them.
        const auto floor = static_cast<std::int32_t>(
            one_whole(Words(words.begin(), words.begin() + 3), 2, "expect clock", "F", 1,
                      std::numeric_limits<std::int32_t>::max()));
        for (int i = 0; i < timer_count; ++i) {
            const std::string_view word = words[3 + static_cast<std::size_t>(i)];
            const std::string arg = std::string("due time of ") + timer_name(TimerId(i));
            // Only the exact word "-1" means stopped. Any other sign, for example "-2" or "+1",
            // fails the whole-number test below.
            if (word == "-1") {
                scratch.due[static_cast<std::size_t>(i)] = -1;
                continue;
            }
            // Due times are checked against Scheduler::never as the largest value, and each timer
            // is named in its message by timer_name.
            const auto value = whole(word, 0, static_cast<std::uint64_t>(Scheduler::never));
            if (!value)
                throw Refusal{"expect clock: " + arg + " must be -1 or " +
                              range_text(0, static_cast<std::uint64_t>(Scheduler::never)) +
                              ", got " + quoted(word)};
            scratch.due[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(*value);
        }
        return ExpectClock{floor, scratch.due};
    }
    throw Refusal{"expect: unknown kind " + quoted(words[1]) + " (state or clock)"};
}

Action parse_line(const Words& words, std::string_view line, Scratch& scratch) {
    // take_line only calls this for a non-empty word list, so words.front() always exists.
    const std::string_view name = words.front();
    if (name == "wait")
        return Input::wait(static_cast<std::int64_t>(one_whole(words, 1, "wait", "MS", 0, max_wait_ms)));
    if (name == "key")
        return Input::key(static_cast<std::uint16_t>(one_whole(words, 1, "key", "CODE", 0, 65535)));
    if (name == "menu") return parse_menu(words);
    if (name == "rng") return parse_rng(words, scratch);
    if (name == "floor")
        return Floor{static_cast<std::int32_t>(
            one_whole(words, 1, "floor", "MS", 1, std::numeric_limits<std::int32_t>::max()))};
    if (name == "dump") {
        if (words.size() > 1) throw Refusal{"dump: extra argument " + quoted(words[1])};
        return Dump{};
    }
    if (name == "shot") return parse_shot(words);
    if (name == "expect") return parse_expect(words, line, scratch);
    throw Refusal{"unknown command " + quoted(name)};
}

// The packed form of a command: a tag byte, the kind in its low four bits and the line's
// distance from the previous command's in the high four (0: the distance follows as a
// number), then the payload. Numbers are little-endian base-128 varints; rolls and due times
// are plain 8-byte values at a multiple of 8 in their block, so that they are read in place.
enum class Kind : unsigned char {
    // Thirteen kinds, numbered 0 to 12, so each fits in the low four bits of the tag. The three
    // menu items each get a kind so that they need no payload.
    wait, key, menu_start, menu_end, menu_help, seed, fixed, next, floor, dump, shot, state, clock
};

// A varint carries 7 bits a byte, and 64 bits need ten bytes.
constexpr std::size_t varint_most = 10;  // bytes of the longest 64-bit varint

// Low 7 bits come first, and the high bit marks that more bytes follow. For example, 300 is
// written as 0xAC then 0x02.
unsigned char* put_varint(unsigned char* p, std::uint64_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<unsigned char>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<unsigned char>(v);
    return p;
}

// Leaves p just past the varint's last byte, which is where the next field starts.
std::uint64_t get_varint(const unsigned char*& p) {
    std::uint64_t v = *p & 0x7F;
    for (int shift = 7; *p++ & 0x80; shift += 7) v |= std::uint64_t{*p & 0x7Fu} << shift;
    return v;
}

// p moved on to the next multiple of 8 from its block's start.
template <class Byte>
Byte* aligned(Byte* base, Byte* p) {
    // For example, an offset of 13 pads 3 bytes up to 16, and an offset of 16 pads none. push and
    // load measure from the same block start, so they agree on the padding.
    return p + ((8 - static_cast<std::size_t>(p - base) % 8) % 8);
}

constexpr std::size_t first_block = 4096;
constexpr std::size_t largest_block = std::size_t{1} << 20;

}  // namespace

bool operator==(const RngNext& a, const RngNext& b) {
    // The rolls are compared by value and by count, not by where their spans point.
    return std::equal(a.rolls.begin(), a.rolls.end(), b.rolls.begin(), b.rolls.end());
}

bool operator==(const ExpectClock& a, const ExpectClock& b) {
    return a.floor == b.floor && std::equal(a.due.begin(), a.due.end(), b.due.begin());
}

// Each copied block is trimmed to its used bytes. A later push on the copy finds no free room and
// starts a fresh block.
Commands::Commands(const Commands& other) : count_(other.count_), last_line_(other.last_line_) {
    blocks_.reserve(other.blocks_.size());
    for (const Block& b : other.blocks_) {
        Block copy{std::unique_ptr<unsigned char[]>(new unsigned char[b.used]), b.used, b.used};
        std::memcpy(copy.bytes.get(), b.bytes.get(), b.used);
        blocks_.push_back(std::move(copy));
    }
}

Commands& Commands::operator=(const Commands& other) {
    // Builds a full copy first and then moves it in, so if the copy throws bad_alloc, *this is
    // left unchanged.
    if (this != &other) *this = Commands(other);
    return *this;
}

void Commands::clear() {
    blocks_.clear();
    // clear alone keeps the vector's capacity; this gives back its memory too, which out_of_memory
    // relies on.
    blocks_.shrink_to_fit();
    count_ = 0;
    last_line_ = 0;
}

// Blocks double from 4 KiB to 1 MiB: a short script takes one small block, a long one wastes
// at most the unused end of its last block, which is never touched and so costs no memory.
void Commands::room(std::size_t most) {
    // A new block is twice the last one, capped at 1 MiB, but never smaller than most. A 3 MiB
    // state dump therefore gets a block of its own of that size, and the next block after it is 1
    // MiB.
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < most) {
        const std::size_t size =
            std::max(blocks_.empty() ? first_block : std::min(2 * blocks_.back().size, largest_block),
                     most);
        blocks_.push_back({std::unique_ptr<unsigned char[]>(new unsigned char[size]), 0, size});
    }
}

void Commands::push(std::size_t line, const Action& action) {
    // This is an upper bound, not the exact size. The 7 bytes added for lists cover the most
    // padding aligned can insert before 8-byte values.
    std::size_t most = 1 + 2 * varint_most;  // the tag, the line's distance and one number
    if (const auto* next = std::get_if<RngNext>(&action))
        most += 7 + 8 * next->rolls.size();
    else if (const auto* shot = std::get_if<Shot>(&action))
        most += shot->name.size();
    else if (const auto* state = std::get_if<ExpectState>(&action))
        most += state->dump.size();
    else if (std::holds_alternative<ExpectClock>(action))
        most += 7 + 8 * timer_count;
    room(most);
    unsigned char* const base = blocks_.back().bytes.get();
    unsigned char* p = base + blocks_.back().used;
    // The tag's byte is reserved now, but it is written only at the end, once the visit has set
    // the kind.
    unsigned char& tag = *p++;
    const std::size_t distance = line - last_line_;
    const unsigned char high = distance < 16 ? static_cast<unsigned char>(distance << 4) : 0;
    if (high == 0) p = put_varint(p, distance);
    const auto bytes = [&](const void* from, std::size_t n) {
        if (n > 0) std::memcpy(p, from, n);
        p += n;
    };
    Kind kind = Kind::dump;
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, Input>) {
                switch (a.kind) {
                    case Input::Kind::wait: kind = Kind::wait; break;
                    case Input::Kind::key: kind = Kind::key; break;
                    case Input::Kind::menu:
                        kind = a.command() == MenuCommand::start ? Kind::menu_start
                               : a.command() == MenuCommand::end ? Kind::menu_end
                                                                 : Kind::menu_help;
                        // Returning here skips the varint below, because menu commands have no
                        // payload.
                        return;
                }
                // This writes the wait's milliseconds or the key's value; load reads it back
                // through Input::wait or Input::key according to the kind.
                p = put_varint(p, static_cast<std::uint64_t>(a.value));
            } else if constexpr (std::is_same_v<A, RngSeed>) {
                kind = Kind::seed;
                p = put_varint(p, a.n);
            } else if constexpr (std::is_same_v<A, RngFixed>) {
                kind = Kind::fixed;
                bytes(&a.r, sizeof a.r);
            } else if constexpr (std::is_same_v<A, RngNext>) {
                kind = Kind::next;
                p = put_varint(p, a.rolls.size());
                // Only the count comes before the padding, so load can read the count, pad the
                // same way, and then view the rolls in place.
                p = aligned(base, p);
                bytes(a.rolls.data(), a.rolls.size_bytes());
            } else if constexpr (std::is_same_v<A, Floor>) {
                kind = Kind::floor;
                // The floor is at least 1, so casting through uint32 keeps the varint short and
                // load's int32 cast gives the same value back.
                p = put_varint(p, static_cast<std::uint32_t>(a.ms));
            } else if constexpr (std::is_same_v<A, Dump>) {
                kind = Kind::dump;
            } else if constexpr (std::is_same_v<A, Shot>) {
                kind = Kind::shot;
                p = put_varint(p, a.name.size());
                bytes(a.name.data(), a.name.size());
            } else if constexpr (std::is_same_v<A, ExpectState>) {
                kind = Kind::state;
                p = put_varint(p, a.dump.size());
                bytes(a.dump.data(), a.dump.size());
            } else {
                static_assert(std::is_same_v<A, ExpectClock>);
                kind = Kind::clock;
                p = put_varint(p, static_cast<std::uint32_t>(a.floor));
                p = aligned(base, p);
                bytes(a.due.data(), a.due.size_bytes());
            }
        },
        action);
    // The high nibble is 0 exactly when the distance was written as a varint, which is the test
    // load makes.
    tag = static_cast<unsigned char>(high | static_cast<unsigned char>(kind));
    blocks_.back().used = static_cast<std::size_t>(p - base);
    ++count_;
    last_line_ = line;
}

Commands::const_iterator Commands::begin() const {
    const_iterator it;
    it.of_ = this;
    // On an empty store this iterator is left at block 0, offset 0, which is exactly what end()
    // gives, so begin equals end.
    if (!blocks_.empty()) it.load();
    return it;
}

Commands::const_iterator Commands::end() const {
    const_iterator it;
    it.of_ = this;
    it.block_ = blocks_.size();
    return it;
}

void Commands::const_iterator::advance() {
    at_ = next_;
    // Every block holds at least the command whose push created it, so stepping into the next
    // block always finds an entry to decode.
    if (at_ == of_->blocks_[block_].used) {
        ++block_;
        at_ = 0;
        // Here block_ equals the block count and at_ is 0, which matches end().
        if (block_ == of_->blocks_.size()) return;
    }
    load();
}

void Commands::const_iterator::load() {
    const unsigned char* const base = of_->blocks_[block_].bytes.get();
    const unsigned char* p = base + at_;
    const unsigned char tag = *p++;
    // The line is rebuilt by adding each distance to the one before, so an iterator must start at
    // begin and step forward to carry the right line. This mirrors last_line_ in push.
    command_.line += (tag >> 4) != 0 ? tag >> 4 : get_varint(p);
    switch (static_cast<Kind>(tag & 0x0F)) {
        case Kind::wait: command_.action = Input::wait(static_cast<std::int64_t>(get_varint(p))); break;
        case Kind::key: command_.action = Input::key(static_cast<std::uint16_t>(get_varint(p))); break;
        case Kind::menu_start: command_.action = Input::menu(MenuCommand::start); break;
        case Kind::menu_end: command_.action = Input::menu(MenuCommand::end); break;
        case Kind::menu_help: command_.action = Input::menu(MenuCommand::help); break;
        case Kind::seed: command_.action = RngSeed{get_varint(p)}; break;
        case Kind::fixed: {
            double r = 0;
            std::memcpy(&r, p, sizeof r);
            p += sizeof r;
            command_.action = RngFixed{r};
            break;
        }
        case Kind::next: {
            const auto n = static_cast<std::size_t>(get_varint(p));
            p = aligned(base, p);
            // The rolls are viewed inside the block, not copied. This stays valid while the
            // Commands lives, because blocks never move.
            command_.action = RngNext{{reinterpret_cast<const double*>(p), n}};
            p += n * sizeof(double);
            break;
        }
        case Kind::floor: command_.action = Floor{static_cast<std::int32_t>(get_varint(p))}; break;
        case Kind::dump: command_.action = Dump{}; break;
        case Kind::shot:
        case Kind::state: {
            const auto n = static_cast<std::size_t>(get_varint(p));
            const std::string_view text(reinterpret_cast<const char*>(p), n);
            p += n;
            // shot and state are stored the same way, a length and then the bytes, so the tag
            // decides which payload to build.
            if ((tag & 0x0F) == static_cast<unsigned char>(Kind::shot))
                command_.action = Shot{text};
            else
                command_.action = ExpectState{text};
            break;
        }
        case Kind::clock: {
            const auto floor = static_cast<std::int32_t>(get_varint(p));
            p = aligned(base, p);
            // The due times are read in place at the same aligned offset push used, as exactly
            // timer_count 64-bit values.
            command_.action = ExpectClock{
                floor, std::span<const std::int64_t, timer_count>(
                           reinterpret_cast<const std::int64_t*>(p), timer_count)};
            p += timer_count * sizeof(std::int64_t);
            break;
        }
    }
    next_ = static_cast<std::size_t>(p - base);
}

std::string script_line(const Input& input) {
    switch (input.kind) {
        case Input::Kind::key: return "key " + std::to_string(input.code());
        case Input::Kind::wait: return "wait " + std::to_string(input.value);
        case Input::Kind::menu: break;
    }
    // Only menu inputs reach this switch, because the first switch returns for wait and key.
    switch (input.command()) {
        case MenuCommand::start: return "menu start";
        case MenuCommand::end: return "menu end";
        case MenuCommand::help: break;
    }
    return "menu help";
}

std::string script_line(const Action& action) {
    struct Line {
        std::string operator()(const Input& input) const { return script_line(input); }
        std::string operator()(const RngSeed& c) const { return "rng seed " + std::to_string(c.n); }
        std::string operator()(const RngFixed& c) const { return "rng fixed " + real_text(c.r); }
        std::string operator()(const RngNext& c) const {
            std::string text = "rng next";
            for (double r : c.rolls) text += " " + real_text(r);
            return text;
        }
        std::string operator()(const Floor& c) const { return "floor " + std::to_string(c.ms); }
        std::string operator()(const Dump&) const { return "dump"; }
        std::string operator()(const Shot& c) const { return "shot " + std::string(c.name); }
        std::string operator()(const ExpectState& c) const {
            // The dump is written as it was stored, keeping the inner spacing that parse_expect
            // kept.
            return "expect state " + std::string(c.dump);
        }
        std::string operator()(const ExpectClock& c) const {
            std::string text = "expect clock " + std::to_string(c.floor);
            for (std::int64_t due : c.due) text += " " + std::to_string(due);
            return text;
        }
    };
    return std::visit(Line{}, action);
}

std::size_t first_shot_line(const Script& script) {
    for (const Command& command : script.commands)
        if (std::holds_alternative<Shot>(command.action)) return command.line;
    // Lines are counted from 1, so 0 never names a real line.
    return 0;
}

std::string ParseError::message() const {
    if (line == 0) return what;
    return "line " + std::to_string(line) + ": " + what;
}

bool ScriptReader::feed(std::string_view bytes) {
    // After a refusal, every further piece is ignored, so callers may stop reading.
    if (error_) return false;
    try {
        // The mark may come split across pieces; what of it came is text if the rest differs.
        if (!started_) {
            // For example, if the text begins with the mark's first byte followed by 'A', one byte
            // is matched. 'A' then differs, and that one byte is passed on as text ahead of 'A'.
            while (mark_ < byte_order_mark.size() && !bytes.empty() &&
                   bytes.front() == byte_order_mark[mark_]) {
                ++mark_;
                bytes.remove_prefix(1);
            }
            // A piece that ends partway through the mark decides nothing yet; feed waits for more
            // bytes or for finish.
            if (mark_ < byte_order_mark.size() && bytes.empty()) return true;
            started_ = true;
            if (mark_ < byte_order_mark.size() && !take(byte_order_mark.substr(0, mark_)))
                return false;
        }
        return take(bytes);
    } catch (const std::bad_alloc&) {
        // Any allocation failure while reading ends the script with a line-0 error; no command is
        // kept.
        out_of_memory();
        return false;
    }
}

bool ScriptReader::take(std::string_view bytes) {
    // The line that the last piece left unfinished.
    if (in_comment_ || !partial_.empty()) {
        const std::size_t eol = bytes.find('\n');
        if (eol == std::string_view::npos) {
            if (!in_comment_) partial_.append(bytes);
            return true;
        }
        if (!in_comment_) {
            partial_.append(bytes.substr(0, eol));
            // partial_ already lacks its leading blanks, which split ignores anyway. In expect
            // state, the dump's offset is taken within this same string, so dropping them changes
            // nothing.
            take_line(partial_);
            // A very long line's room goes back; a usual one's is kept for the next.
            if (partial_.capacity() > (std::size_t{1} << 16))
                partial_ = std::string();
            else
                partial_.clear();
            if (error_) return false;
        }
        in_comment_ = false;
        ++line_no_;
        bytes.remove_prefix(eol + 1);
    }
    // Whole lines, read where they lie; a run of empty ones is only counted.
    for (;;) {
        std::size_t empty = 0;
        while (empty < bytes.size() && bytes[empty] == '\n') ++empty;
        line_no_ += empty;
        bytes.remove_prefix(empty);
        const std::size_t eol = bytes.find('\n');
        if (eol == std::string_view::npos) break;
        take_line(bytes.substr(0, eol));
        if (error_) return false;
        ++line_no_;
        bytes.remove_prefix(eol + 1);
    }
    // A line that goes on in the next piece: its leading blanks change nothing, and a comment
    // is only skipped.
    while (!bytes.empty() && is_blank(bytes.front())) bytes.remove_prefix(1);
    // A tail that is only blanks leaves partial_ empty and in_comment_ false, so the next piece
    // starts a line afresh. The line count stays right, because only newlines advance it.
    if (bytes.empty()) return true;
    if (bytes.front() == '#')
        in_comment_ = true;
    else
        partial_.assign(bytes);
    return true;
}

void ScriptReader::take_line(std::string_view line) {
    split(line, words_);
    // A '#' counts only as the first character of the first word; leading blanks are already gone
    // from the word list.
    if (words_.empty() || words_.front().front() == '#') return;
    // rolls_ is lent to the parse and taken back afterwards, on success or on refusal, so one
    // buffer serves every rng next line.
    Scratch scratch{std::move(rolls_), {}};
    try {
        const Action action = parse_line(words_, line, scratch);
        commands_.push(line_no_, action);
        // Shots are counted so that finish can skip the duplicate check when there are fewer than
        // two.
        if (std::holds_alternative<Shot>(action)) ++shots_;
    } catch (const Refusal& refusal) {
        error_ = ParseError{line_no_, refusal.what};
    }
    rolls_ = std::move(scratch.rolls);
}

void ScriptReader::out_of_memory() {
    // The line is saved before anything is released, because the message names where reading
    // stopped.
    const std::size_t line = line_no_;
    // All held memory is given back, because the script can no longer be used.
    commands_.clear();
    partial_ = std::string();
    words_ = {};
    rolls_ = {};
    shots_ = 0;
    error_ = ParseError{0, "out of memory at line " + std::to_string(line)};
}

Script ScriptReader::finish() {
    try {
        if (!error_) {
            // A text that was the start of a mark and nothing more.
            if (!started_) {
                started_ = true;
                // The text ended inside a possible mark, for example a text holding only the
                // mark's first two bytes. Those bytes are then parsed as a line of text.
                take(byte_order_mark.substr(0, mark_));
            }
            // The last line may lack a newline; it is parsed here with the line number take left
            // for it.
            if (!error_ && !partial_.empty()) take_line(partial_);
            partial_ = std::string();
        }
        // Each shot name once: a second would overwrite the first one's file. Only shots
        // before the first bad line were kept, so a name taken twice among them comes first.
        if (shots_ > 1) {
            struct Named {
                std::string_view name;
                std::size_t line;
            };
            std::vector<Named> named;
            named.reserve(shots_);
            for (const Command& command : commands_)
                if (const auto* shot = std::get_if<Shot>(&command.action))
                    named.push_back({shot->name, command.line});
            // A stable sort keeps each name's shots in line order, so named[i] is a name's first
            // use and named[i + 1] its first reuse.
            std::stable_sort(named.begin(), named.end(),
                             [](const Named& a, const Named& b) { return a.name < b.name; });
            // In each run of one name, its second line is where it was first taken again.
            const Named* again = nullptr;
            const Named* first = nullptr;
            for (std::size_t i = 0, j = 0; i < named.size(); i = j) {
                for (j = i + 1; j < named.size() && named[j].name == named[i].name;) ++j;
                if (j - i > 1 && (!again || named[i + 1].line < again->line)) {
                    again = &named[i + 1];
                    first = &named[i];
                }
            }
            if (again)
                error_ = ParseError{again->line, "shot: " + quoted(again->name) +
                                                     " is already taken on line " +
                                                     std::to_string(first->line)};
        }
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    Script script;
    // No partial script is handed out; a refused script always comes with empty commands.
    if (error_) commands_.clear();
    script.commands = std::move(commands_);
    script.error = std::move(error_);
    *this = ScriptReader();
    return script;
}

Script parse_script(std::string_view text, std::size_t first_line) {
    ScriptReader reader(first_line);
    reader.feed(text);
    return reader.finish();
}

Script read_script(const std::string& path, std::FILE* in) {
    // The path is quoted in messages, and standard input is named in words.
    const std::string name = path.empty() ? "standard input" : "\"" + path + "\"";
    const auto cannot = [&](const std::string& why) {
        Script script;
        script.error = ParseError{0, "cannot read " + name + ": " + why};
        return script;
    };
    std::FILE* file = in;
    if (!path.empty()) {
        // Binary mode hands every byte to the parser unchanged; trailing CRs are dropped there as
        // blanks.
        file = std::fopen(path.c_str(), "rb");
        if (!file) return cannot(std::strerror(errno));
    }
    // The file is closed only when it was opened here, so a passed-in stream such as stdin is left
    // open.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(path.empty() ? nullptr : file,
                                                                 std::fclose);
    struct stat info {};
    // A directory is refused up front with the system's text for EISDIR. If fstat itself fails,
    // reading goes ahead.
    if (::fstat(::fileno(file), &info) == 0 && S_ISDIR(info.st_mode))
        return cannot(std::strerror(EISDIR));
    ScriptReader reader;
    char piece[1 << 16];
    std::size_t n = 0;
    // Reading stops at the end of the file, on a read error, or as soon as the reader refuses the
    // script.
    while ((n = std::fread(piece, 1, sizeof piece, file)) > 0)
        if (!reader.feed(std::string_view(piece, n))) break;
    // After a break on a refusal, ferror is false, so the refusal itself comes back from finish.
    if (std::ferror(file)) return cannot(std::strerror(errno));
    Script script = reader.finish();
    // Only line-0 errors, which here means out of memory, are about the file as a whole and get
    // its name in front.
    if (script.error && script.error->line == 0)
        script.error->what = "cannot read " + name + ": " + script.error->what;
    return script;
}

}  // namespace quorvax::script
