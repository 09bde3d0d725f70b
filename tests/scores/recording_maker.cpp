/*
 * Builds test recordings by driving one of two Side implementations: the window's Game with a
 * Recorder writing text, or the page's PagePump. make_recording has a xorshift player act at
 * random moments until the play time ends. After each advance and after each key, `see` counts the
 * games begun and the best score and stage of each game. finish then sends the end command and
 * returns the text. watched_recording runs a recording through the pump's watch mode, waking it at
 * each requested sleep, then saves.
 */
#include "recording_maker.h"

#include <memory>
#include <stdexcept>

#include "core/scripted_random.h"
#include "game/game.h"
#include "render/label_text.h"
#include "script/recorder.h"
#include "web/page_pump.h"

namespace quorvax::test {

namespace {

// One side of the game a player can play: the window with its recorder, or the page's pump.
class Side {
public:
    virtual ~Side() = default;
    virtual const Game& game() const = 0;
    virtual void key(std::uint16_t code, std::int64_t t) = 0;
    virtual std::string finish(std::int64_t t) = 0;  // "終了", then the recording's text
    virtual void advance_to(std::int64_t t) = 0;      // the game as it is at t
};

class WindowSide final : public Side {
public:
    // The sink's raw pointer is taken before the unique_ptr moves into the recorder. The rng gets
    // the same seed that begin writes, before Form_Load, so replaying the recording draws the same
    // numbers.
    WindowSide(std::uint64_t seed) : game_(rng_, measurer_, 16) {
        auto sink = std::make_unique<script::TextSink>();
        text_ = sink.get();
        recorder_ = std::make_unique<script::Recorder>(std::move(sink));
        recorder_->begin("quorvax 1.0.0", 16, seed);
        rng_.seed(seed, 0);
        game_.Form_Load();
    }
    const Game& game() const override { return game_; }
    void key(std::uint16_t code, std::int64_t t) override {
        // The game reaches t before the key is recorded and applied, so the game applies the input
        // at the time the recording gives it.
        game_.advance(t - game_.now());
        recorder_->input(t, Input::key(code));
        game_.apply(Input::key(code));
    }
    std::string finish(std::int64_t t) override {
        game_.advance(t - game_.now());
        recorder_->input(t, Input::menu(MenuCommand::end));
        game_.apply(Input::menu(MenuCommand::end));
        recorder_->end(game_);
        return text_->text();
    }
    void advance_to(std::int64_t t) override { game_.advance(t - game_.now()); }

private:
    // Declared before game_, which is constructed from them, so they exist first.
    ScriptedRandom rng_;
    GlyphMeasurer measurer_;
    Game game_;
    script::TextSink* text_;  // owned by recorder_
    std::unique_ptr<script::Recorder> recorder_;
};

// The page as the browser drives it: its timer fires when the pump asks, keys come between.
class PageSide final : public Side {
public:
    // next_wake_ is the absolute time of the pump's next timer wake, or -1 when the pump wants
    // none.
    PageSide(std::uint64_t seed) : pump_(seed, measurer_) { next_wake_ = after(pump_.start(0), 0); }
    const Game& game() const override { return pump_.game(); }
    void key(std::uint16_t code, std::int64_t t) override {
        wake_until(t);
        next_wake_ = after(pump_.key(static_cast<char16_t>(code), static_cast<double>(t)), t);
    }
    std::string finish(std::int64_t t) override {
        wake_until(t);
        pump_.menu_end(static_cast<double>(t));
        return pump_.script();
    }
    // wake_until fires only wakes strictly before its bound, so t + 1 also fires a wake due
    // exactly at t.
    void advance_to(std::int64_t t) override { wake_until(t + 1); }

private:
    // Turns the pump's relative sleep into an absolute time: a sleep of 20 at t = 100 gives 120.
    static std::int64_t after(int sleep, std::int64_t t) {
        return sleep == web::PagePump::no_wake ? -1 : t + sleep;
    }
    void wake_until(std::int64_t t) {
        // Each wake's answer sets the next one. Wakes due before t therefore run in order, and a
        // key at t comes after them.
        while (next_wake_ >= 0 && next_wake_ < t) {
            const std::int64_t at = next_wake_;
            next_wake_ = after(pump_.wake(static_cast<double>(at)), at);
        }
    }
    GlyphMeasurer measurer_;
    web::PagePump pump_;
    std::int64_t next_wake_ = -1;
};

// A small generator of the player's own, apart from the game's.
struct Dice {
    std::uint64_t s;
    // Xorshift with shifts 13, 7, 17, returning the upper 32 bits. A zero state would stay zero
    // forever.
    std::uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<std::uint32_t>(s >> 32);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

// std::stoull throws if the caption is not a number.
std::uint64_t score_of(const Game& g) { return std::stoull(g.Lbl_score.Caption); }

// In play, an enemy shot that will reach the ship within about 300 ms, or a formation whose
// lowest row is less than two rows above the ship.
bool in_danger(const Game& g) {
    // Outside play (enemy timer off) nothing counts as danger.
    if (!g.timer(TimerId::Tmr_teki).Enabled) return false;
    for (int c = 0; c < 5; ++c) {
        const auto& shot = g.Shot2[c];
        if (!shot.Visible || g.Shot2_fly[c] != 1 || shot.Top > g.Ziki.Top + g.Ziki.Height) continue;
        // The shot overlaps the ship's columns widened by 200 on each side.
        const bool over = shot.Left + shot.Width > g.Ziki.Left - 200 && shot.Left < g.Ziki.Left + g.Ziki.Width + 200;
        if (over && shot.Top + shot.Height > g.Ziki.Top - 2000) return true;
    }
    // Rows are scanned from row 2 up. The first row with a live enemy decides, because it is the
    // lowest.
    for (int r = 2; r >= 0; --r) {
        bool alive = false;
        for (std::int16_t dead : g.Teki_dead[static_cast<std::size_t>(r)]) alive = alive || dead == 0;
        if (!alive) continue;
        const auto& row = r == 2 ? g.Teki3 : r == 1 ? g.Teki2 : g.Teki1;
        // Example: Top 5000, Height 300, ship Top 5800 gives 5000 + 900 > 5800, so danger.
        return row[0].Top + 3 * row[0].Height > g.Ziki.Top;
    }
    return false;
}

}  // namespace

MadeRecording make_recording(const Plan& plan) {
    std::unique_ptr<Side> side;
    if (plan.origin == Origin::window) side = std::make_unique<WindowSide>(plan.seed);
    else side = std::make_unique<PageSide>(plan.seed);
    // The constant's upper bits are set and player fits in 32 bits, so the seed is never 0.
    Dice dice{0x9E3779B97F4A7C15ULL ^ plan.player};
    MadeRecording made;
    // ms wins when non-zero. Otherwise 5 minutes gives 300000.
    const std::int64_t end = plan.ms != 0 ? plan.ms : plan.minutes * 60'000;
    std::uint64_t game_best = 0;
    int game_stage = 1;
    bool in_game = false;
    const auto see = [&] {
        const Game& g = side->game();
        if (g.Game_mode == 0) {  // back on the title: the last game is over
            if (in_game && game_best > made.best_score) {
                made.best_score = game_best;
                made.best_stage = game_stage;
            }
            in_game = false;
            game_best = 0;
            return;
        }
        if (!in_game) {
            ++made.games;
            game_best = 0;
            game_stage = g.Stage_no;
        }
        in_game = true;
        game_best = score_of(g);  // a game's score only grows
        if (g.Stage_no > game_stage) game_stage = g.Stage_no;
    };
    std::int64_t t = 0;
    int started = 0;
    const int most_games = plan.one_long_game ? 1 : plan.games;
    for (;;) {
        // Each action comes 40 to 299 ms after the last.
        const std::int64_t next = t + 40 + dice.below(260);
        if (plan.one_long_game) {
            // Between actions, every 20 ms tick before both next and end is checked, and key 103
            // is pressed in danger.
            for (std::int64_t tick = t + 20; tick < next && tick < end; tick += 20) {
                side->advance_to(tick);
                if (in_danger(side->game())) side->key(103, tick);
            }
        }
        t = next;
        // No action happens at or after end; finish takes the game to end itself.
        if (t >= end) break;
        side->advance_to(t);
        const Game& g = side->game();
        see();
        if (g.timer(TimerId::Tmr_teki).Enabled) {
            // After the first score, or once a second game has started, the player presses nothing
            // while in play.
            if (plan.one_hit_then_idle && (started > 1 || score_of(g) > 0)) continue;
            // Space is drawn twice as often as 52 or 54.
            static constexpr std::uint16_t keys[] = {32, 32, 52, 54};
            side->key(keys[dice.below(4)], t);
        } else if (g.Game_mode == 0 && g.Gstart.Enabled) {
            if (started < most_games) {
                side->key(13, t);
                ++started;
            }
        } else if (g.Game_mode == 2) {
            side->key(13, t);
        }
        // Looking again after the key counts a game that the key just started or ended.
        see();
    }
    made.text = side->finish(end);
    see();
    // A game still in play after finish has not returned to the title, so its best is taken here.
    if (in_game && game_best > made.best_score) {
        made.best_score = game_best;
        made.best_stage = game_stage;
    }
    made.length_ms = side->game().now();
    return made;
}

std::string watched_recording(const std::string& played, std::uint64_t page_seed) {
    GlyphMeasurer measurer;
    std::string error;
    auto page = web::PagePump::watch(played, page_seed, measurer, error);
    if (!page) throw std::runtime_error("the page does not play it: " + error);
    // The browser's clock, anywhere: the pump counts only the time that passes.
    double now = 86'400'123.5;
    int sleep = page->start(now);
    // The loop stops when the played recording stops playing, when the page has ended, or when the
    // pump asks for no more wakes.
    while (page->pump().playing() && !page->ended() && sleep != web::PagePump::no_wake) {
        now += sleep;
        sleep = page->wake(now);
    }
    page->save(now);
    return page->recording();
}

}  // namespace quorvax::test
