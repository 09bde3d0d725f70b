// The random player and the long-play loop.
#include "long_play.h"

#include <algorithm>
#include <sstream>

#include "invariants.h"
#include "script/script.h"

namespace quorvax::robust {

std::string describe(const Step& step) {
    if (step.floor_ms > 0) return "floor " + std::to_string(step.floor_ms);
    return script::script_line(step.input);
}

Player::Player(std::uint64_t seed) : state_(seed) {
    static constexpr unsigned give_ups[] = {0, 2, 10, 40};
    static constexpr unsigned patiences[] = {30, 50, 70};
    static constexpr unsigned aimings[] = {0, 60, 95};
    give_up_ = give_ups[pick() % 4];
    patience_ = patiences[pick() % 3];
    aiming_ = aimings[pick() % 3];
    long_waits_ = pick() % 2 ? 30 : 2;
}

// Away from an enemy shot about to fall on the ship; else under the saucer if one flies,
// else under the living column nearest to the ship, firing when the shot would rise through
// the target's middle.
Step Player::aim(const Game& g) {
    react_ = true;
    const float ship = g.Ziki.Left + g.Ziki.Width / 2;
    for (int c = 0; c < 5; ++c) {
        const ShapeCtl& shot = g.Shot2[c];
        const float x = shot.Left + shot.Width / 2;
        if (!shot.Visible || shot.Top < 2800 || shot.Top > 4600 || x < ship - 260 || x > ship + 260) continue;
        if (x > ship) return {Input::key(g.Ziki.Left > 100 ? 52 : 54)};
        return {Input::key(g.Ziki.Left + g.Ziki.Width < W - 200 ? 54 : 52)};
    }
    float target = ship;
    // The saucer moves 100 twips a tick of Ufo_mov. The shot climbs 150 twips a tick of
    // Tmr_ziki and meets the saucer's row at its 27th tick, at Top 390; the first tick comes
    // half a period after the key on average.
    float slack = 60;
    const double ufo_speed = 100.0 / std::max(1, g.floor());
    const double ziki_period = std::max(20, g.floor());
    const double climb_ms = 26 * ziki_period + ziki_period / 2;
    const double lead = g.Img_ufo.Left + g.Img_ufo.Width / 2 - ufo_speed * climb_ms;
    if (g.Img_ufo.Visible && lead > 200) {
        target = static_cast<float>(lead);
        slack = 100;
    } else {
        float best = 1e9f;
        for (int c = 0; c < 5; ++c) {
            if (g.Teki_dead[0][c] && g.Teki_dead[1][c] && g.Teki_dead[2][c]) continue;
            const float x = g.Teki1[c].Left + g.Teki1[c].Width / 2;
            const float d = x > ship ? x - ship : ship - x;
            if (d < best) best = d, target = x;
        }
    }
    if (target > ship + slack) return {Input::key(54)};
    if (target < ship - slack) return {Input::key(52)};
    return {Input::key(32)};
}

// Mostly the short pauses of someone playing, sometimes seconds, now and then minutes.
std::int64_t Player::wait_ms() {
    const std::int64_t r = below(1000);
    if (r < 550) return 1 + below(40);
    if (r < 850) return 40 + below(460);
    if (r < 1000 - long_waits_) return 500 + below(4500);
    return 5000 + below(115000);
}

Step Player::next(const Game& g) {
    if (repeats_left_ > 0) {  // a held key: its character again at the auto-repeat rate
        repeat_wait_next_ = !repeat_wait_next_;
        if (repeat_wait_next_) return {Input::wait(30 + below(6))};
        --repeats_left_;
        return {Input::key(held_key_)};
    }
    if (react_) {  // an aiming player looks again soon
        react_ = false;
        return {Input::wait(10 + below(40))};
    }
    if (below(100) < static_cast<std::int64_t>(patience_)) return {Input::wait(wait_ms())};
    if (below(5000) == 0) return {Input::menu(MenuCommand::end)};
    const std::int64_t r = below(1000);
    if (r < 5) {
        static constexpr std::int64_t floors[] = {1, 16, 0};
        const std::int64_t f = floors[below(3)];
        return Step::floor(f != 0 ? f : 1 + below(40));
    }
    if (r < 20) return {Input::menu(MenuCommand::start)};
    if (r < 20 + give_up_) return {Input::key(103)};
    if (r < 80 + give_up_) return {Input::key(13)};
    if (r < 230 + give_up_) return {Input::key(static_cast<std::uint16_t>(below(65536)))};
    if (below(100) < static_cast<std::int64_t>(aiming_)) return aim(g);
    static constexpr std::uint16_t play_keys[] = {52, 54, 32};
    const std::uint16_t key = play_keys[below(3)];
    if (below(10) < 3) {
        held_key_ = key;
        repeats_left_ = static_cast<int>(1 + below(40));
        repeat_wait_next_ = false;
    }
    return {Input::key(key)};
}

void Reach::add(const Reach& r) {
    games += r.games;
    ends += r.ends;
    lives_lost += r.lives_lost;
    game_overs += r.game_overs;
    stage_clears += r.stage_clears;
    score_rises += r.score_rises;
    saucer_hits += r.saucer_hits;
    bunker_hits += r.bunker_hits;
    floors += r.floors;
    max_stage = std::max(max_stage, r.max_stage);
    fastest_pace = std::min(fastest_pace, r.fastest_pace);
}

Table::Table(std::uint64_t seed, std::int32_t floor_ms, unsigned edge_share, bool calm)
    : rng_(seed, edge_share, calm),
      game_(std::make_unique<Game>(rng_, measurer_, floor_ms)),
      floor_bound_(game_->floor()) {
    game_->Form_Load();
}

namespace {

// What the loop remembers of the last state, to count what happened.
struct Last {
    std::int16_t Lives, Stage_no;
    bool Timer1;
    bool all_dead;
    int bunkers_hit;
    std::string score;
};

Last remember(const Game& g) {
    int hit = 0;
    for (std::int16_t h : g.Bakuha_hit) hit += h;
    bool all_dead = true;
    for (const auto& row : g.Teki_dead)
        for (std::int16_t dead : row) all_dead = all_dead && dead == 1;
    return {g.Lives, g.Stage_no, g.timer(TimerId::Timer1).Enabled, all_dead, hit, g.Lbl_score.Caption};
}

// The rise of a score, when both fit a long long; else -1.
long long rise(const std::string& from, const std::string& to) {
    if (from.size() > 17 || to.size() > 17) return -1;
    return std::stoll(to) - std::stoll(from);
}

void count(const Last& was, const Game& g, Reach& reach) {
    const Last now = remember(g);
    if (now.Lives < was.Lives) ++reach.lives_lost;
    if (now.Timer1 && !was.Timer1) ++reach.game_overs;
    if (was.all_dead && !now.all_dead) ++reach.stage_clears;  // Stage_clear lays the next stage out
    if (now.Stage_no > reach.max_stage) reach.max_stage = now.Stage_no;
    if (now.bunkers_hit > was.bunkers_hit) ++reach.bunker_hits;
    if (score_less(was.score, now.score)) {
        ++reach.score_rises;
        if (rise(was.score, now.score) >= 1000) ++reach.saucer_hits;
    }
    const Timer& teki = g.timer(TimerId::Tmr_teki);
    if (teki.Enabled && teki.Interval < reach.fastest_pace) reach.fastest_pace = teki.Interval;
}


// One look at the state after an event or a tick: counts what play reached, then checks every
// rule. On a broken rule it fails the report, naming `where()` and the rules, and returns false.
template <class Where>
bool check_state(PlayReport& report, Last& last, Watcher& watcher, Table& table, Where where) {
    const Game& g = table.game();
    ++report.checks;
    count(last, g, report.reach);
    last = remember(g);
    const std::vector<std::string> broken = watcher.check(g, table.floor_bound());
    if (broken.empty()) return true;
    std::ostringstream out;
    out << where() << ", at t=" << g.now() << "\n  state: " << summary(g) << "\n  broken:";
    for (const std::string& rule : broken) out << "\n    - " << rule;
    report.ok = false;
    report.failure = out.str();
    return false;
}

}  // namespace

PlayReport long_play(const PlayOptions& options) {
    PlayReport report;
    std::uint64_t stream = options.seed;
    Player player(splitmix64(stream));
    static constexpr unsigned edge_shares[] = {0, 2, 16, 200};

    std::int64_t game_no = 0;
    std::int64_t done_ms = 0;  // virtual time of the games already over
    while (report.ok && done_ms < options.virtual_ms) {
        const std::uint64_t table_seed = splitmix64(stream);
        const std::int32_t floor_ms = table_seed & 1 ? 16 : 1;
        // Each program gets its own floor and rolls: plain, with many edge rolls, or calm.
        Table table(table_seed, floor_ms, edge_shares[(table_seed >> 1) % 4], (table_seed >> 3) % 3 == 0);
        Game& g = table.game();
        Watcher watcher(options.every_tick ? Watcher::Steps::tick : Watcher::Steps::wait);
        ++game_no;
        ++report.reach.games;
        Last last = remember(g);
        std::int64_t step_no = 0;
        Step step{Input::wait(0)};

        auto check = [&]() {
            if (check_state(report, last, watcher, table, [&] {
                    return "long play failed: seed " + std::to_string(options.seed) + ", game " +
                           std::to_string(game_no) + ", step " + std::to_string(step_no) + " (" +
                           describe(step) + ")";
                }))
                return true;
            report.failure += "\n  again: quorvax-longplay --seed " + std::to_string(options.seed) +
                              " --minutes " + std::to_string((done_ms + g.now()) / 60000 + 1);
            return false;
        };

        if (!check()) break;
        int steps_after_end = -1;
        while (done_ms + g.now() < options.virtual_ms) {
            step = player.next(g);
            ++step_no;
            ++report.steps;
            if (step.floor_ms > 0) ++report.reach.floors;
            const bool ok = table.run(step, options.every_tick, check);
            if (!ok) break;
            if (!step.is_wait() && !check()) break;
            if (g.ended() && steps_after_end < 0) {
                steps_after_end = 0;
                ++report.reach.ends;
            }
            // After "終了" a few more steps must change nothing; then a new program starts.
            if (steps_after_end >= 0 && ++steps_after_end > 20) break;
        }
        done_ms += g.now();
    }
    report.virtual_ms = done_ms;
    return report;
}

PlayReport marathon(const MarathonOptions& options) {
    PlayReport report;
    std::uint64_t stream = options.seed;
    Table table(splitmix64(stream), 1, 0, true);
    Game& g = table.game();
    Watcher watcher;
    Last last = remember(g);
    std::int64_t step_no = 0;
    Step step{Input::wait(0)};
    report.reach.games = 1;

    auto check = [&]() {
        return check_state(report, last, watcher, table, [&] {
            return "marathon failed: seed " + std::to_string(options.seed) + ", step " +
                   std::to_string(step_no) + " (" + describe(step) + ")";
        });
    };
    auto run = [&](Step next) {
        step = next;
        ++step_no;
        ++report.steps;
        return table.run(step, true, check) && (step.is_wait() || check());
    };

    while (report.ok && report.reach.stage_clears < options.clears) {
        if (g.now() > 60'000 * (options.clears + 1)) {
            report.ok = false;
            report.failure = "marathon stalled: seed " + std::to_string(options.seed) + "; " + summary(g);
            break;
        }
        if (g.Game_mode != 1) {  // the title and score table: start a game
            if (!run({Input::key(13)})) break;
            continue;
        }
        // Wait for play to run, then give the stage up.
        std::int64_t waited = 0;
        while (report.ok && !g.timer(TimerId::Tmr_teki).Enabled && waited < 10'000) {
            run({Input::wait(1)});
            ++waited;
        }
        if (!report.ok) break;
        if (waited >= 10'000) {
            report.ok = false;
            report.failure = "marathon stalled: seed " + std::to_string(options.seed) +
                             ", play did not resume; " + summary(g);
            break;
        }
        const std::int64_t delay =
            g.Stage_no == 3 ? options.slow_stage3_ms : static_cast<std::int64_t>(splitmix64(stream) % 201);
        if (!run({Input::wait(delay)})) break;
        if (!run({Input::key(103)})) break;
        // Let the clear take effect, so that the next wait sees play stopped.
        if (!run({Input::wait(1)})) break;
    }
    report.virtual_ms = g.now();
    return report;
}

}  // namespace quorvax::robust
