// The page's side of the pump: the browser's clock in whole milliseconds, the session recorded
// in memory as `quorvax --record` writes it, a save that replays to the moment it was made,
// and recordings opened on the page checked before they replace anything. (The rules of time
// are the pump's, tested in tests/pump.) Plus the float text the page's state dump uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../fuzz/fixed_measurer.h"
#include "core/scripted_random.h"
#include "game/game.h"
#include "script/executor.h"
#include "script/state_dump.h"
#include "version.h"
#include "web/float_text.h"
#include "web/page_pump.h"

namespace quorvax::web {
namespace {

constexpr double t0 = 5000;  // the browser's clock at load
const std::string header = std::string("# quorvax ") + QUORVAX_VERSION +
                           " (page): a recorded game; quorvax-replay plays it and checks its end\n"
                           "floor 16\nrng seed 42\n";

// The runner's status and output for a script, from Form Load at t = 0 as quorvax-replay runs.
struct Replayed {
    int status;
    std::string out, err;
};
Replayed replay(const std::string& text) {
    robust::FixedMeasurer measurer;
    ScriptedRandom rng;
    Game game(rng, measurer, 1);
    game.Form_Load();
    std::ostringstream out, err;
    const int status = script::run_script(text, game, rng, out, err);
    return {status, out.str(), err.str()};
}

TEST(PagePump, TheSessionIsWrittenAsTheWindowRecordsIt) {
    robust::FixedMeasurer measurer;
    PagePump pump(42, measurer);
    EXPECT_EQ(pump.key(13, t0), PagePump::no_wake) << "a key before Form Load";
    EXPECT_EQ(pump.script(), header);
    pump.start(t0);
    pump.key(13, t0 + 100.9);  // whole milliseconds: 100
    EXPECT_EQ(pump.game().now(), 100);
    pump.key(13, t0 + 400);
    pump.menu_help(t0 + 400);
    pump.wake(t0 + 650);
    EXPECT_EQ(pump.script(), header + "wait 100\nkey 13\nwait 300\nkey 13\nmenu help\nwait 250\n");
    EXPECT_EQ(pump.menu_end(t0 + 660), PagePump::no_wake);
    const std::string ended = pump.script();
    EXPECT_EQ(ended.rfind(header + "wait 100\nkey 13\nwait 300\nkey 13\nmenu help\nwait 260\nmenu end\n"
                                   "# The state", 0),
              0u)
        << ended;
    EXPECT_EQ(pump.recording(), ended);
    EXPECT_EQ(replay(ended).status, 0);
}

// A clock that reads nothing usable (not a number, infinite, beyond any date) stands still.
TEST(PagePump, ABrowserClockThatReadsNothingMovesNothing) {
    for (double real : {std::nan(""), double{INFINITY}, double{-INFINITY}, 1e300, -1e300}) {
        SCOPED_TRACE(real);
        robust::FixedMeasurer m;
        PagePump p(7, m);
        p.start(t0);
        p.key(13, t0);
        p.key(13, t0);
        EXPECT_GE(p.wake(real), 1);
        EXPECT_EQ(p.game().now(), 0);
    }
}

// A save at any moment brings the game up to that moment and gives a recording that the runner
// replays to exactly that state; the game goes on and is recorded on after it.
TEST(PagePump, ASaveReplaysToTheMomentItWasMade) {
    robust::FixedMeasurer measurer;
    PagePump pump(42, measurer);
    pump.start(t0);
    pump.key(13, t0 + 300);
    pump.key(13, t0 + 600);
    double real = t0 + 600;
    for (int i = 0; i < 30; ++i) {
        real += 137;
        pump.wake(real);
        if (i % 3 == 0) pump.key(i % 2 ? 54 : 32, real);
    }
    pump.save(real + 55);
    EXPECT_EQ(pump.game().now(), static_cast<std::int64_t>(real + 55 - t0));
    const std::string saved = pump.recording();
    const Replayed run = replay(saved);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(saved.find("\nexpect state " + script::dump_json(pump.game()) + "\n"), std::string::npos);
    // The game goes on, its recording with it: up to the save's wait, the same lines.
    pump.key(52, real + 300);
    const std::string later = pump.script();
    EXPECT_EQ(later.substr(later.size() - 7), "key 52\n");
    EXPECT_EQ(saved.rfind(later.substr(0, later.rfind("wait ")), 0), 0u) << later;
    EXPECT_EQ(later.find("expect"), std::string::npos);
}

// A game sent as it is played: its lines are read from any index, as they were written, in
// pieces of at most so many lines and bytes; a flush writes the time gone by without a key,
// and the lines so read replay to the game's state at every moment.
TEST(PagePump, TheLinesAreReadAsTheyAreMadeAndAFlushWritesTheTimeGone) {
    robust::FixedMeasurer measurer;
    PagePump pump(42, measurer);
    pump.start(t0);
    EXPECT_EQ(pump.lines(), 3u);
    EXPECT_EQ(pump.lines_from(0, 100, 1 << 20), header);
    EXPECT_EQ(pump.lines_from(1, 1, 1 << 20), "floor 16\n");
    EXPECT_EQ(pump.lines_from(3, 100, 1 << 20), "");
    EXPECT_EQ(pump.lines_from(1, 0, 1 << 20), "");
    EXPECT_EQ(pump.lines_from(0, 100, 0), header.substr(0, header.find('\n') + 1))
        << "the first line even when it alone is over the bytes";
    EXPECT_EQ(pump.lines_from(1, 100, 9), "floor 16\n") << "9 bytes: one line of 9";
    EXPECT_EQ(pump.lines_from(1, 100, 8), "floor 16\n");
    EXPECT_EQ(pump.lines_from(1, 100, 23), "floor 16\nrng seed 42\n");

    std::string read;  // the lines read so far, as a sender reads them
    const auto read_new = [&] {
        const std::size_t had = static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
        for (std::size_t at = had; at < pump.lines();) {
            const std::string_view piece = pump.lines_from(at, 2, 20);
            ASSERT_FALSE(piece.empty());
            at += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
            read += piece;
        }
    };
    const auto same_as_runner = [&] {
        const Replayed run = replay(read + "dump\n");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, script::dump_json(pump.game()) + "\n");
    };
    pump.key(13, t0 + 100);
    pump.key(13, t0 + 400);
    read_new();
    EXPECT_EQ(read, header + "wait 100\nkey 13\nwait 300\nkey 13\n");
    // Play goes on with no key: the lines say nothing of it until a flush.
    double real = t0 + 400;
    for (int i = 0; i < 40; ++i) pump.wake(real += 100);
    read_new();
    EXPECT_EQ(read, header + "wait 100\nkey 13\nwait 300\nkey 13\n");
    pump.flush(real + 30);
    EXPECT_EQ(pump.game().now(), 4430);
    read_new();
    EXPECT_EQ(read, header + "wait 100\nkey 13\nwait 300\nkey 13\nwait 4030\n");
    same_as_runner();
    // A flush in the same millisecond writes nothing; a key after one counts from it.
    pump.flush(real + 30);
    pump.key(54, real + 50);
    read_new();
    EXPECT_EQ(read.substr(read.size() - 32), "key 13\nwait 4030\nwait 20\nkey 54\n");
    same_as_runner();
    EXPECT_EQ(read, pump.script());
    // Once the game has ended, a flush writes nothing more.
    pump.menu_end(real + 60);
    read_new();
    EXPECT_EQ(read, pump.recording());
    pump.flush(real + 5000);
    EXPECT_EQ(pump.lines_from(0, 1 << 20, 1 << 30), read);
}

// A file opened on the page that is not a recording is refused with its reason and its line.
TEST(PagePump, WatchRefusesWhatIsNotARecording) {
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"a NUL byte", std::string("floor 16\nkey 13\0\n", 18), "line 2: not a text file: a NUL byte"},
        {"not UTF-8", "floor 16\n\nwait 5\xff\n", "line 3: not a text file: a byte that is not UTF-8"},
        {"a lone surrogate", "# \xED\xA0\x80\n", "line 1: not a text file: a byte that is not UTF-8"},
        {"a cut sequence", "# caf\xC3", "line 1: not a text file: a byte that is not UTF-8"},
        {"a line that does not parse", "floor 16\nwait 5\njump 3\n", "line 3: unknown command \"jump\""},
        {"a shot", "floor 16\nwait 5\nshot title\n", "line 3: a recording takes no shot"},
        {"too large", std::string(PagePump::max_recording_bytes + 1, '\n'), "larger than 16 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        robust::FixedMeasurer m;
        std::string error;
        EXPECT_EQ(PagePump::watch(c.text, 1, m, error), nullptr);
        EXPECT_EQ(error, c.error);
    }
    // Text in any script is welcome: a byte order mark, other scripts' letters in comments,
    // and a file of the largest size.
    robust::FixedMeasurer m;
    std::string error;
    EXPECT_NE(PagePump::watch("\xEF\xBB\xBF# ゲーム 😀\nfloor 16\n", 1, m, error), nullptr) << error;
    EXPECT_NE(PagePump::watch(std::string(PagePump::max_recording_bytes, '\n'), 1, m, error), nullptr)
        << error;
}

// A recording of the page played on the page: from a fresh game, at its own pace, to the state
// it was saved in; the keys do nothing meanwhile; and its own recording replays the same.
TEST(PagePump, AWatchedRecordingPlaysToItsRecordedState) {
    robust::FixedMeasurer measurer;
    PagePump original(1234, measurer);
    original.start(t0);
    double real = t0;
    for (char16_t k : {13, 13, 54, 32, 54, 32, 52, 32, 103, 32}) {
        real += 700;
        original.wake(real);
        original.key(k, real);
    }
    original.save(real + 900);
    const std::string saved = original.recording();

    std::string error;
    auto watched = PagePump::watch(saved, 555, measurer, error);
    ASSERT_NE(watched, nullptr) << error;
    int wait = watched->start(100);
    EXPECT_EQ(watched->pump().playback(), Pump::Playback::playing);
    watched->key(32, 150);  // the player's keys do not steer
    double at = 150;
    while (wait >= 0 && watched->pump().playback() == Pump::Playback::playing) {
        at += wait;
        wait = watched->wake(at);
    }
    EXPECT_EQ(watched->pump().playback(), Pump::Playback::as_recorded)
        << watched->pump().playback_fault();
    EXPECT_EQ(script::dump_json(watched->game()), script::dump_json(original.game()));
    watched->save(at);
    const Replayed run = replay(watched->recording());
    EXPECT_EQ(run.status, 0) << run.err;
}

// A recording that ends in a wait holds the game for that wait on the page's clock, to the
// millisecond, as the runner and the window do: the playback ends at the runner's own end, in
// the runner's state, and the player's keys do not steer meanwhile.
TEST(PagePump, AWatchedRecordingKeepsItsTrailingWait) {
    const struct {
        const char* name;
        std::string text;
        std::int64_t end;  // the runner's virtual time at the end of the script
    } cases[] = {
        {"a wait alone", "floor 16\nrng seed 1\nwait 15000\n", 15000},
        {"waits after a key", "floor 16\nrng seed 1\nwait 700\nkey 13\nwait 900\nwait 1300\n", 2900},
        {"into a stage", "floor 16\nrng seed 3\nwait 500\nkey 13\nwait 500\nkey 13\nwait 6000\n", 7000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Replayed runner = replay(c.text + "dump\n");
        ASSERT_EQ(runner.status, 0) << runner.err;
        ASSERT_EQ(runner.out.rfind("{\"t\": " + std::to_string(c.end) + ", ", 0), 0u) << runner.out;

        robust::FixedMeasurer measurer;
        std::string error;
        auto page = PagePump::watch(c.text, 99, measurer, error);
        ASSERT_NE(page, nullptr) << error;
        double real = t0;
        page->start(real);
        int wait = page->key(32, real += 1);  // the player's keys do not steer
        // The browser's timer fires exactly when asked, the last wake at the script's end.
        while (wait >= 0 && page->pump().playback() == Pump::Playback::playing) {
            EXPECT_LT(page->game().now(), c.end);
            wait = page->wake(real += wait);
        }
        EXPECT_EQ(page->pump().playback(), Pump::Playback::unchecked);
        EXPECT_EQ(real - t0, static_cast<double>(c.end)) << "the playback ended off its time";
        EXPECT_EQ(page->game().now(), c.end);
        EXPECT_TRUE(script::dump_json(page->game()) + "\n" == runner.out)
            << "the page's state is not the runner's";
    }
    const std::string waiting = "floor 16\nrng seed 1\nwait 15000\n";
    robust::FixedMeasurer measurer;
    std::string error;
    // A wake that comes late ends the playback at its end all the same; the time past it
    // counts at the next event, where the player's first key lands at its real time.
    auto late = PagePump::watch(waiting, 5, measurer, error);
    ASSERT_NE(late, nullptr) << error;
    EXPECT_EQ(late->start(t0), 15000) << "the title screen asks for no wake but the script's end";
    EXPECT_EQ(late->wake(t0 + 15'040), PagePump::no_wake);
    EXPECT_EQ(late->pump().playback(), Pump::Playback::unchecked);
    EXPECT_EQ(late->game().now(), 15'000);
    late->key(13, t0 + 15'100);
    EXPECT_EQ(late->game().now(), 15'100);
    EXPECT_EQ(late->game().Game_mode, 2);
    EXPECT_EQ(late->script().substr(late->script().rfind("floor 16")),
              "floor 16\nrng seed 1\nwait 15100\nkey 13\n");
    // One millisecond short of the end it still plays; "終了" then stops it there.
    auto page = PagePump::watch(waiting, 5, measurer, error);
    ASSERT_NE(page, nullptr) << error;
    page->start(t0);
    page->wake(t0 + 14'999);
    EXPECT_EQ(page->pump().playback(), Pump::Playback::playing);
    page->menu_end(t0 + 14'999);
    EXPECT_EQ(page->pump().playback(), Pump::Playback::stopped);
    EXPECT_EQ(page->game().now(), 14'999);
}

// A session of the page as the lines of its recording, each with its moment (the virtual
// time after it), as the table sends them to watchers.
struct Played {
    std::vector<std::string> lines;
    std::vector<std::int64_t> at;
    std::string final_state;
};
Played play_a_session(std::uint64_t seed) {
    robust::FixedMeasurer measurer;
    PagePump player(seed, measurer);
    player.start(t0);
    double real = t0;
    std::mt19937 pick(static_cast<unsigned>(seed));
    player.key(13, real += 600);
    player.key(13, real += 700);
    for (int i = 0; i < 60; ++i) {
        real += 40 + pick() % 900;
        player.wake(real);
        player.key(u"4644 "[pick() % 5], real);
    }
    player.wake(real += 1500);
    player.menu_end(real += 10);
    Played p;
    std::istringstream text(player.script());
    std::int64_t t = 0;
    for (std::string line; std::getline(text, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("wait ", 0) == 0) t += std::stoll(line.substr(5));
        p.lines.push_back(line);
        p.at.push_back(t);
    }
    p.final_state = script::dump_json(player.game());
    return p;
}

// The runner's state of a played session at virtual time t: its lines up to t, then a wait.
std::string runner_at(const Played& p, std::int64_t t) {
    std::string text;
    std::int64_t last = 0;
    for (std::size_t i = 0; i < p.lines.size() && p.at[i] <= t; ++i) {
        text += p.lines[i] + "\n";
        last = p.at[i];
    }
    if (t > last) text += "wait " + std::to_string(t - last) + "\n";
    const Replayed run = replay(text + "dump\n");
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out.substr(0, run.out.size() - 1);
}

// A watcher follows the game as the table tells it: the lines of the last 250 ms of the
// player's time a delay behind, then the time. It is never past what it was told, it is the
// runner's state at its own time whenever it is looked at, and it ends in the player's state;
// a late watcher is at the present at once, and one whose connection was lost for 6 s too
// once it is back.
TEST(PagePump, AFollowedGameIsThePlayersStateAtEveryMoment) {
    const Played p = play_a_session(77);
    const std::int64_t length = p.at.back();
    ASSERT_GT(length, 20'000);
    const struct {
        const char* name;
        std::int64_t joins;     // the player's time when the watcher opens
        std::int64_t lost = 0;  // the player's time at which the watcher loses the table 6 s
    } cases[] = {{"from the start", 0}, {"late", 15'000}, {"losing the table", 0, 9000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        robust::FixedMeasurer measurer;
        auto page = PagePump::follow(31, measurer);
        const double delay = 2000, opened = 90'000;  // the watcher's clock
        double real = opened;
        int wait = page->start(real);
        EXPECT_TRUE(page->following());
        EXPECT_EQ(page->key(13, real), PagePump::no_wake) << "the watcher's keys do not steer";
        std::size_t sent = 0;
        std::int64_t told = c.joins;  // the player's time as told so far
        std::int64_t checked = -1;
        std::string error;
        const auto tell = [&](std::int64_t upto) {
            std::string text;
            for (; sent < p.lines.size() && p.at[sent] <= upto; ++sent) text += p.lines[sent] + "\n";
            wait = page->follow_more(text, static_cast<double>(upto), real, error);
            ASSERT_GE(wait, -1) << error;
            told = upto;
        };
        tell(c.joins);
        if (c.joins > 0) {
            EXPECT_EQ(page->game().now(), c.joins) << "a late watcher is at the present at once";
        }
        for (double next_batch = real + 250; !page->ended() && real < opened + length + 5000;) {
            if (wait >= 0 && real + wait < next_batch) {
                wait = page->wake(real += wait);
            } else {
                real = next_batch;
                next_batch += 250;
                // What the player played up to `delay` ago, the time it had been playing.
                const auto upto = std::min<std::int64_t>(
                    length, c.joins + std::max<std::int64_t>(0, static_cast<std::int64_t>(real - opened - delay)));
                if (c.lost > 0 && upto > c.lost && upto < c.lost + 6000) {
                    wait = page->wake(real);  // nothing comes
                    continue;
                }
                tell(upto);
                if (c.lost > 0 && upto >= c.lost + 6000 && upto < c.lost + 6250) {
                    EXPECT_EQ(page->game().now(), upto) << "back at the present at once";
                }
            }
            ASSERT_LE(page->game().now(), std::max(told, p.at[sent == 0 ? 0 : sent - 1]));
            // Looked at every 3 s of its own time.
            if (page->game().now() / 3000 != checked) {
                checked = page->game().now() / 3000;
                ASSERT_TRUE(script::dump_json(page->game()) == runner_at(p, page->game().now()))
                    << "not the runner's state at " << page->game().now();
            }
        }
        EXPECT_TRUE(page->ended());
        EXPECT_TRUE(script::dump_json(page->game()) == p.final_state) << "not the player's end";
        EXPECT_EQ(page->followed_lines(), p.lines.size());
    }
}

// Lines that are not a recording's are refused with their number, and change nothing.
TEST(PagePump, AFollowedGameRefusesLinesItDoesNotPlay) {
    robust::FixedMeasurer measurer;
    auto page = PagePump::follow(3, measurer);
    page->start(t0);
    std::string error;
    EXPECT_EQ(page->follow_more("floor 16\nrng seed 1\nwait 500\nkey 13\n", -1, t0, error), 500) << error;
    EXPECT_EQ(page->game().now(), 0) << "a line's moment comes at the clock's pace";
    EXPECT_EQ(page->wake(t0 + 600), PagePump::no_wake) << "held at the last line";
    EXPECT_EQ(page->game().now(), 500);
    for (const auto& [text, why] : std::vector<std::pair<std::string, std::string>>{
             {"wait 10\nshot a\n", "line 6: a recording takes no shot"},
             {"wait x\n", "line 5: "},
             {std::string("key 13\0\n", 8), "line 5: not a text file"}}) {
        SCOPED_TRACE(why);
        EXPECT_EQ(page->follow_more(text, 5000, t0 + 700, error), -2);
        EXPECT_EQ(error.rfind(why, 0), 0u) << error;
        EXPECT_EQ(page->followed_lines(), 4u);
    }
    EXPECT_EQ(page->game().now(), 500);
    // Ended, it plays on from the last line as a recording would, and the keys steer again.
    EXPECT_EQ(page->game().now(), 500);
    page->follow_more("", 900, t0 + 800, error);
    page->follow_end(t0 + 800);
    EXPECT_FALSE(page->following());
    EXPECT_EQ(page->follow_more("wait 5\n", -1, t0 + 800, error), -2);
    page->wake(t0 + 1200);
    EXPECT_EQ(page->game().now(), 900) << "the time told past the last line is its trailing wait";
    EXPECT_EQ(page->pump().playback(), Pump::Playback::unchecked);
    page->key(13, t0 + 1300);
    EXPECT_EQ(page->game().now(), 1000);
    const std::string tail = "rng seed 1\nwait 500\nkey 13\nwait 500\nkey 13\n";
    EXPECT_EQ(page->script().substr(page->script().size() - tail.size()), tail);
}

// Any session on the page, replayed by the runner's script engine, ends in the same state.
TEST(Replay, TheSessionScriptReplaysThePageExactly) {
    for (std::uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        std::mt19937_64 chance(seed);
        auto roll = [&](int n) { return static_cast<int>(chance() % static_cast<unsigned>(n)); };
        robust::FixedMeasurer measurer;
        PagePump pump(chance(), measurer);
        double real = 1e6 * static_cast<double>(roll(1000)) / 7.0;
        int wait = pump.start(real);
        const std::uint16_t keys[] = {13, 13, 52, 54, 32, 32, 103, 9, 0xD83D, 0xDE00};
        for (int step = 0; step < 4000 && !pump.ended(); ++step) {
            // The browser's timer fires late, early or not at all; events come in between.
            real += wait < 0 ? 16.0 : wait + roll(20) - 3 + roll(100) / 100.0;
            switch (roll(40)) {
                case 0: pump.menu_start(real); break;
                case 3: pump.menu_help(real); break;
                case 1: pump.pause(real); real += roll(5000); break;
                case 2: if (step > 3000) pump.menu_end(real); break;
                default:
                    if (roll(4) == 0) pump.key(keys[roll(10)], real);
                    break;
            }
            wait = pump.wake(real);
        }
        // Built as the runner builds it: the script's "floor 16", given before the first tick,
        // is the floor it starts with, as the page's game does.
        ScriptedRandom rng;
        Game replayed(rng, measurer, 1);
        replayed.Form_Load();
        std::ostringstream out, err;
        ASSERT_EQ(script::run_script(pump.script() + "dump\n", replayed, rng, out, err), 0)
            << err.str();
        EXPECT_EQ(out.str(), script::dump_json(pump.game()) + "\n");
        EXPECT_GT(pump.game().now(), 10'000);
    }
}

// The page's dump writes floats with float_text.h; it must give std::to_chars's very text.
TEST(FloatText, SameTextAsToChars) {
    auto expect_same = [](float value) {
        char want[64], got[64];
        const auto [want_end, ec] = std::to_chars(want, want + sizeof want, value);
        ASSERT_EQ(ec, std::errc{});
        char* got_end = shortest_float(got, got + sizeof got, value);
        ASSERT_NE(got_end, nullptr);
        EXPECT_EQ(std::string(got, got_end), std::string(want, want_end)) << value;
    };
    for (float v : {0.0f, -0.0f, 1.0f, -1.0f, 201.0f, 112.5f, 3030.0f, 0.1f, 1e-7f, 1e10f,
                    123456789.0f, 1e21f, 3.4028235e38f, 1.17549435e-38f, 1e-45f, 0.3f,
                    6300.0f, -405.0f, 1234.5678f, 0.001f, 100000.0f, 1e15f, 16777216.0f}) {
        expect_same(v);
    }
    std::mt19937 bits(2024);
    for (int i = 0; i < 200'000; ++i) {
        const std::uint32_t pattern = bits();
        float v;
        std::memcpy(&v, &pattern, sizeof v);
        if (std::isfinite(v)) expect_same(v);
    }
    // Game-sized values: whole and half twips.
    for (int twips = -20000; twips <= 20000; ++twips) expect_same(static_cast<float>(twips) / 2);
    char tiny[2];
    EXPECT_EQ(shortest_float(tiny, tiny + sizeof tiny, 112.5f), nullptr);
}

}  // namespace
}  // namespace quorvax::web
