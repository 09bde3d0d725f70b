#include "scores/verify.h"

#include <bit>
#include <new>
#include <optional>
#include <ostream>
#include <streambuf>
#include <type_traits>

#include "core/scripted_random.h"
#include "game/game.h"
#include "render/label_text.h"
#include "script/executor.h"
#include "script/script.h"
#include "script/sha256.h"
#include "script/state_dump.h"
#include "script/utf8.h"

namespace quorvax::scores {

namespace {

using script::Command;
using script::ParseError;

Refusal bad(int status, std::size_t line, std::string what) {
    return Refusal{status, ParseError{line, std::move(what)}.message()};
}

// The recording as the table keeps it (Verified::stored), built line by line: the first
// comment line and every command line, each less its leading and trailing blanks (the reader
// splits words at them and ignores them at the ends), without the byte order mark the reader
// skips. Runs of lines kept as they are go over whole, so a recording as the window or the
// page wrote it is copied in a few pieces.
class StoredText {
public:
    explicit StoredText(std::string_view text) : text_(text) {}

    // The line text[begin, end), ended by a line feed when end < text.size().
    void line(std::size_t begin, std::size_t end) {
        // Most lines: a command kept as it is.
        if (begin > 0 && end > begin && end < text_.size() && !blank(text_[begin]) &&
            text_[begin] != '#' && !blank(text_[end - 1]))
            return;
        other_line(begin, end);
    }

    std::string finish() {
        if (run_ == 0) return std::string(text_);  // every line as it was
        if (run_ < text_.size()) out_.append(text_, run_);
        return std::move(out_);
    }

private:
    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

    void other_line(std::size_t begin, std::size_t end) {
        static constexpr std::string_view mark = "\xEF\xBB\xBF";
        std::string_view line = text_.substr(begin, end - begin);
        bool as_is = end < text_.size();
        if (begin == 0 && line.substr(0, mark.size()) == mark) {
            line.remove_prefix(mark.size());
            as_is = false;
        }
        as_is = as_is && !line.empty() && !blank(line.front()) && !blank(line.back());
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        while (!line.empty() && blank(line.back())) line.remove_suffix(1);
        bool keep = !line.empty();
        if (keep && line.front() == '#') {
            keep = !comment_kept_;
            comment_kept_ = true;
        }
        if (as_is && keep) return;
        if (out_.capacity() == 0) out_.reserve(text_.size() + 1);
        out_.append(text_, run_, begin - run_);
        if (keep) {
            out_ += line;
            out_ += '\n';
        }
        run_ = end + 1;
    }

    std::string_view text_;
    std::string out_;
    std::size_t run_ = 0;  // where the lines kept as they are begin
    bool comment_kept_ = false;
};

// The bytes themselves, before the reader sees them: text, and lines of a sane length; on the
// way, what the table keeps of them.
std::optional<Refusal> check_text(std::string_view text, StoredText& stored) {
    if (text.size() > max_recording_bytes)
        return Refusal{413, "the recording is over " + std::to_string(max_recording_bytes) +
                                " bytes, more than 12 hours of play writes"};
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\n') {
            stored.line(line_start, i);
            ++line;
            line_start = ++i;
            continue;
        }
        if (i - line_start >= max_line_bytes)
            return bad(400, line, "longer than " + std::to_string(max_line_bytes) + " bytes");
        if (c == '\0') return bad(400, line, "a NUL byte at column " + std::to_string(i - line_start + 1));
        const std::size_t n = script::utf8_sequence(text, i);
        if (n == 0) return bad(400, line, "not UTF-8 at column " + std::to_string(i - line_start + 1));
        i += n;
    }
    if (line_start < text.size()) stored.line(line_start, text.size());
    return std::nullopt;
}

// What a window or page recording holds, and no more: each command in turn, then the end.
class OriginCheck {
public:
    std::optional<Refusal> command(const Command& command) {
        const std::size_t line = command.line;
        std::optional<Refusal> fault;
        std::visit(
            [&](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, Input>) {
                    if (a.kind == Input::Kind::wait) {
                        if (a.value > 0 && !floor_seen_)
                            fault = bad(422, line, "time moves before `floor 16`");
                        time_moved_ = time_moved_ || a.value > 0;
                        length_ += a.value;
                        if (length_ > max_length_ms)
                            fault = bad(422, line, "the recording runs longer than 12 hours");
                    } else {
                        if (!seed_seen_)
                            fault = bad(422, line, "a key or menu command before `rng seed`");
                        input_seen_ = true;
                    }
                } else if constexpr (std::is_same_v<A, script::Floor>) {
                    // A page that played someone's recording writes its own set-up and then the
                    // played one's: the same floor again, before time moves.
                    if (a.ms != recording_floor || time_moved_)
                        fault = bad(422, line,
                                    "the window and the page write `floor 16`, before time moves");
                    floor_seen_ = true;
                } else if constexpr (std::is_same_v<A, script::RngSeed>) {
                    // The last seed before the first key is the game's (a played recording's
                    // seed follows the page's own); one after it would let rolls be chosen.
                    // The engine is seeded from the seed and the virtual time, so a seed given
                    // later would make each delay before it another game under the same seed.
                    if (input_seen_)
                        fault = bad(422, line,
                                    "the window and the page write `rng seed` before the first key");
                    else if (time_moved_)
                        fault = bad(422, line,
                                    "the window and the page write `rng seed` before time moves");
                    seed_seen_ = true;
                    seed_ = a.n;
                } else if constexpr (std::is_same_v<A, script::RngFixed>) {
                    fault = bad(422, line, "`rng fixed` is not in a recording from the window or the page");
                } else if constexpr (std::is_same_v<A, script::RngNext>) {
                    fault = bad(422, line, "`rng next` is not in a recording from the window or the page");
                } else if constexpr (std::is_same_v<A, script::Shot>) {
                    fault = bad(422, line, "`shot` is not in a recording from the window or the page");
                } else if constexpr (std::is_same_v<A, script::Dump>) {
                    fault = bad(422, line, "`dump` is not in a recording from the window or the page");
                }
            },
            command.action);
        return fault;
    }

    std::optional<Refusal> finish() const {
        if (!floor_seen_) return Refusal{422, "no `floor 16` line: not a recording from the window or the page"};
        if (!seed_seen_) return Refusal{422, "no `rng seed` line: not a recording from the window or the page"};
        return std::nullopt;
    }

    std::uint64_t seed() const { return seed_; }
    bool seed_seen() const { return seed_seen_; }

private:
    bool time_moved_ = false, floor_seen_ = false, seed_seen_ = false, input_seen_ = false;
    std::int64_t length_ = 0;
    std::uint64_t seed_ = 0;
};

std::optional<Refusal> check_origin(const script::Script& parsed, std::uint64_t& seed) {
    OriginCheck check;
    for (const Command& command : parsed.commands)
        if (auto fault = check.command(command)) return fault;
    if (auto fault = check.finish()) return fault;
    seed = check.seed();
    return std::nullopt;
}

// Swallows what the executor would print; the accepted lines print nothing anyway.
class NullBuffer final : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
};

// The game's generator, telling where it stands: once seeded, the engine's state follows from
// its seed (the `rng seed` and the virtual time of the last reseed) and the rolls drawn since.
class CountedRandom final : public RandomSource {
public:
    double next() override {
        ++drawn_;
        return inner_.next();
    }
    void reseed_from_clock(std::int64_t virtual_ms) override {
        inner_.reseed_from_clock(virtual_ms);
        if (seed_) engine_seed_ = mix_seed(*seed_, virtual_ms);
        drawn_ = 0;
    }
    void seed(std::uint64_t n, std::int64_t virtual_ms) {
        inner_.seed(n, virtual_ms);
        seed_ = n;
        engine_seed_ = mix_seed(n, virtual_ms);
        drawn_ = 0;
    }
    ScriptedRandom& inner() { return inner_; }
    std::uint64_t engine_seed() const { return engine_seed_; }
    std::uint64_t drawn() const { return drawn_; }

private:
    ScriptedRandom inner_;
    std::optional<std::uint64_t> seed_;
    std::uint64_t engine_seed_ = 0;
    std::uint64_t drawn_ = 0;
};

// Parts of a game's key: fixed-width little-endian numbers, tagged parts, counted texts.
class KeyHash {
public:
    void tag(char t) { hash_.update(&t, 1); }
    void u64(std::uint64_t v) {
        unsigned char b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
        hash_.update(b, sizeof b);
    }
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void text(std::string_view t) {
        u64(t.size());
        hash_.update(t);
    }
    void digest(const std::array<std::uint8_t, 32>& d) { hash_.update(d.data(), d.size()); }
    void bytes(const void* data, std::size_t size) { hash_.update(data, size); }
    std::array<std::uint8_t, 32> finish() { return hash_.finish(); }
    std::string finish_hex() { return hash_.finish_hex(); }

private:
    script::Sha256 hash_;
};

// The replay, watching the games. The score only grows during a game and drops back to 0
// only in Title_reset, which only Timer1's tick runs (2 s after GAME OVER); no tick due in
// the same millisecond before Timer1 (the blasts, Tmr_dead) scores. So each game's best is
// its score just before that tick, or at the end of the recording.
//
// A game begins when an input turns the score-table screen into play (Game_mode 2 to 1,
// Stage_1_start) and ends at GAME OVER (Game_over is the only one to run Timer1), at
// `menu end` or with the recording. Its key is kept as it goes: the generator and the state as
// it began (a copy; hashed only if the game is ranked), and a running hash of each
// millisecond's inputs by what they changed, looked at once that millisecond's inputs are all
// in (the few parts of the state a key can change, copied before them and compared after),
// never at a tick.
class Replay {
public:
    Replay() : out_(&null_), game_(rng_, measurer_, 1), executor_(game_, rng_.inner(), out_) {
        game_.Form_Load();
    }

    std::optional<Refusal> run(const script::Script& parsed) {
        for (const Command& command : parsed.commands)
            if (auto fault = feed(command)) return fault;
        return finish();
    }

    // One command, in order.
    std::optional<Refusal> feed(const Command& command) {
        if (const auto* input = std::get_if<Input>(&command.action)) {
            if (input->kind == Input::Kind::wait)
                wait(input->value);
            else
                handle(*input);
            return std::nullopt;
        }
        // The seed goes through the counted generator, which the executor does not know.
        if (const auto* seed = std::get_if<script::RngSeed>(&command.action)) {
            if (!game_.ended()) rng_.seed(seed->n, game_.now());
            return std::nullopt;
        }
        if (auto fault = executor_.run(command)) return Refusal{422, *fault};
        return std::nullopt;
    }

    std::optional<Refusal> finish() {
        const LiveEnd live = first_end_;  // the recording running out is no end of play
        if (playing_) end_game();
        first_end_ = live;
        if (!scores_fit_) return Refusal{422, "the score does not fit in 64 bits"};
        return std::nullopt;
    }

    // What a live game shows: the first game's end (GAME OVER, or "終了" once it began), or the
    // program's end before any game began.
    LiveEnd first_end() const { return first_end_; }
    std::uint64_t first_end_score() const { return first_end_score_; }
    std::int32_t first_end_stage() const { return first_end_stage_; }
    const Game& game() const { return game_; }
    bool began() const { return began_any_; }

    Verified result(std::uint64_t seed) const {
        std::string key = ranked_key_;
        if (!ranked_) {
            // Nothing was played: the seed alone.
            KeyHash none;
            none.tag('N');
            none.u64(seed);
            key = none.finish_hex();
        }
        return Verified{best_, best_stage_, game_.now(), seed, std::move(key), {}};
    }

private:
    void handle(const Input& input) {
        if (game_.ended()) return;  // an ended program takes no input
        if (playing_ && !inputs_pending_) {
            before_ = keyed();
            inputs_pending_ = true;
        }
        const bool on_score_table = game_.Game_mode == 2;
        game_.apply(input);
        if (playing_ && game_.ended()) end_game();
        if (game_.ended() && first_end_ == LiveEnd::none) first_end_ = LiveEnd::quit;
        if (!playing_ && on_score_table && game_.Game_mode == 1) begin_game();
    }

    // Moves the clock on by ms as the game would in one step, stopping just before every
    // Timer1 tick in it to see the game's score before it is reset.
    void wait(std::int64_t ms) {
        if (game_.ended() || ms <= 0) return;  // an ended program's clock stands still
        if (inputs_pending_) take_inputs();
        const std::int64_t end = game_.now() + ms;
        while (game_.now() < end) {
            const Timer& t1 = game_.timer(TimerId::Timer1);
            if (t1.Enabled && game_.due(TimerId::Timer1) <= end) {
                const std::int64_t due = game_.due(TimerId::Timer1);
                game_.advance(due - 1 - game_.now());
                if (playing_) end_game();
                game_.advance(1);
            } else {
                // Timer1 switched on inside this step is due a whole period after it.
                const std::int64_t period = std::max<std::int64_t>(t1.Interval, game_.floor());
                game_.advance(std::min(end - game_.now(), period));
            }
        }
        if (playing_ && game_.timer(TimerId::Timer1).Enabled) end_game();  // GAME OVER
    }

    // All that a key or menu command can change in play (Form_KeyPress with Tmr_teki running:
    // Ziki_left, Ziki_right, Shot1_fire, Teki_all_dead; with it stopped, and every menu
    // command but "終了", nothing; the tests hold the game to that).
    struct Keyed {
        float ship;
        ShapeCtl shot;
        std::int16_t flying;
        std::array<std::array<std::int16_t, 5>, 3> destroyed;
    };
    Keyed keyed() const { return {game_.Ziki.Left, game_.Shot1, game_.Shot1_fly, game_.Teki_dead}; }

    // The state now, with the clock at the game's start and due times counted from it.
    Snapshot relative_state() const {
        Snapshot s = game_.snapshot();
        s.now -= start_;
        for (std::int64_t& d : s.due)
            if (d >= 0) d -= start_;
        return s;
    }

    static void feed_state(KeyHash& key, const Snapshot& s) {
        key.text(script::dump_json(s));
        key.i64(s.floor);
        for (const std::int64_t d : s.due) key.i64(d);
    }

    void begin_game() {
        playing_ = true;
        began_any_ = true;
        start_ = game_.now();
        engine_seed_ = rng_.engine_seed();
        drawn_ = rng_.drawn();
        began_ = relative_state();
        inputs_ = KeyHash();
    }

    // The inputs of the millisecond now ending, by what they changed: the millisecond, then
    // each part of the state a key can change in play that differs, with its new value. One
    // record of a few bytes, hashed at once.
    void take_inputs() {
        inputs_pending_ = false;
        const Keyed now = keyed();
        const bool ship = before_.ship != now.ship;
        const bool shot = before_.shot != now.shot;
        const bool flying = before_.flying != now.flying;
        const bool destroyed = before_.destroyed != now.destroyed;
        if (!(ship || shot || flying || destroyed)) return;
        unsigned char record[96];
        std::size_t n = 0;
        const auto put = [&](std::uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) record[n++] = static_cast<unsigned char>(v >> (8 * i));
        };
        const auto put_float = [&](float v) { put(std::bit_cast<std::uint32_t>(v), 4); };
        // The millisecond as a LEB128 number, seven bits a byte.
        for (auto t = static_cast<std::uint64_t>(game_.now() - start_);; t >>= 7) {
            record[n++] = static_cast<unsigned char>((t & 0x7F) | (t > 0x7F ? 0x80 : 0));
            if (t <= 0x7F) break;
        }
        record[n++] = static_cast<unsigned char>(ship | shot << 1 | flying << 2 | destroyed << 3);
        if (ship) put_float(now.ship);
        if (shot) {
            put_float(now.shot.Left);
            put_float(now.shot.Top);
            put_float(now.shot.Width);
            put_float(now.shot.Height);
            record[n++] = now.shot.Visible;
        }
        if (flying) put(static_cast<std::uint16_t>(now.flying), 2);
        if (destroyed)
            for (const auto& row : now.destroyed)
                for (const std::int16_t dead : row) put(static_cast<std::uint16_t>(dead), 2);
        inputs_.bytes(record, n);
    }

    void end_game() {
        if (inputs_pending_) take_inputs();
        playing_ = false;
        const bool first = first_end_ == LiveEnd::none;
        if (first) first_end_ = game_.ended() ? LiveEnd::quit : LiveEnd::game_over;
        std::uint64_t score = 0;
        if (!score_value(game_.Lbl_score.Caption, score)) {
            scores_fit_ = false;
            return;
        }
        if (first) {
            first_end_score_ = score;
            first_end_stage_ = game_.Stage_no;
        }
        // The first game to reach the best score is the ranked one. Its key: the generator
        // and the state as it began, then the digest of its inputs.
        if (!ranked_ || score > best_) {
            ranked_ = true;
            best_ = score;
            best_stage_ = game_.Stage_no;
            KeyHash key;
            key.tag('G');
            key.u64(engine_seed_);
            key.u64(drawn_);
            feed_state(key, began_);
            key.digest(inputs_.finish());
            ranked_key_ = key.finish_hex();
        }
    }

    NullBuffer null_;
    std::ostream out_;
    CountedRandom rng_;
    GlyphMeasurer measurer_;
    Game game_;
    script::Executor executor_;
    bool scores_fit_ = true;

    // The game in play.
    bool playing_ = false;
    std::int64_t start_ = 0;
    std::uint64_t engine_seed_ = 0;  // the generator as it began
    std::uint64_t drawn_ = 0;
    Snapshot began_{};               // the state as it began, relative_state()
    KeyHash inputs_;
    // Inputs came in this millisecond, not yet taken; before_ is what they found.
    bool inputs_pending_ = false;
    Keyed before_{};

    LiveEnd first_end_ = LiveEnd::none;
    std::uint64_t first_end_score_ = 0;  // that game's score and stage as it ended
    std::int32_t first_end_stage_ = 1;
    bool began_any_ = false;

    // The ranked game.
    bool ranked_ = false;
    std::uint64_t best_ = 0;
    std::int32_t best_stage_ = 1;
    std::string ranked_key_;
};

}  // namespace

struct LiveReplay::Impl {
    OriginCheck origin;
    Replay replay;
    std::size_t bytes = 0;
};

LiveReplay::LiveReplay() : impl_(std::make_unique<Impl>()) {}
LiveReplay::~LiveReplay() = default;

std::optional<Refusal> LiveReplay::feed(std::string_view line, std::size_t number) {
    try {
        Impl& m = *impl_;
        if (line.size() > max_line_bytes)
            return bad(400, number, "longer than " + std::to_string(max_line_bytes) + " bytes");
        if (m.bytes + line.size() + 1 > max_recording_bytes)
            return Refusal{413, "the recording is over " + std::to_string(max_recording_bytes) +
                                    " bytes, more than 12 hours of play writes"};
        for (std::size_t i = 0; i < line.size();) {
            const char c = line[i];
            if (c == '\n' || c == '\r')
                return bad(400, number, "a line end inside the line: send each line on its own");
            if (c == '\0') return bad(400, number, "a NUL byte at column " + std::to_string(i + 1));
            const std::size_t n = script::utf8_sequence(line, i);
            if (n == 0) return bad(400, number, "not UTF-8 at column " + std::to_string(i + 1));
            i += n;
        }
        const script::Script parsed = script::parse_script(line);
        if (!parsed.ok()) return bad(400, number, parsed.error->what);
        for (const Command& c : parsed.commands) {
            Command command = c;
            command.line = number;
            if (auto fault = m.origin.command(command)) return fault;
            if (auto fault = m.replay.feed(command)) return fault;
        }
        m.bytes += line.size() + 1;
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return Refusal{503, "out of memory while checking the line"};
    }
}

LiveEnd LiveReplay::ended() const { return impl_->replay.first_end(); }
bool LiveReplay::began() const { return impl_->replay.began(); }
std::int64_t LiveReplay::now() const { return impl_->replay.game().now(); }
std::uint64_t LiveReplay::score() const {
    if (impl_->replay.first_end() != LiveEnd::none) return impl_->replay.first_end_score();
    std::uint64_t v = 0;
    score_value(impl_->replay.game().Lbl_score.Caption, v);
    return v;
}
std::int32_t LiveReplay::stage() const {
    if (impl_->replay.first_end() != LiveEnd::none) return impl_->replay.first_end_stage();
    return impl_->replay.game().Stage_no;
}
std::int32_t LiveReplay::lives() const { return impl_->replay.game().Lives; }
std::optional<std::uint64_t> LiveReplay::seed() const {
    if (!impl_->origin.seed_seen()) return std::nullopt;
    return impl_->origin.seed();
}

bool score_value(std::string_view caption, std::uint64_t& value) {
    value = 0;
    if (caption.empty()) return false;
    for (const char c : caption) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - d) / 10) return false;
        value = value * 10 + d;
    }
    return true;
}

Verdict verify_recording(std::string_view text) {
    try {
        StoredText stored(text);
        if (auto fault = check_text(text, stored)) return *fault;
        const script::Script parsed = script::parse_script(text);
        if (!parsed.ok()) return Refusal{400, parsed.error->message()};
        std::uint64_t seed = 0;
        if (auto fault = check_origin(parsed, seed)) return *fault;
        auto replay = std::make_unique<Replay>();
        if (auto fault = replay->run(parsed)) return *fault;
        Verified verified = replay->result(seed);
        verified.stored = stored.finish();
        return verified;
    } catch (const std::bad_alloc&) {
        return Refusal{503, "out of memory while checking the recording"};
    }
}

}  // namespace quorvax::scores
