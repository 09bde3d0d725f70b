// The server's check of a recording, in-process: what it accepts, what it refuses and why, and
// the score it takes from the replay.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/scripted_random.h"
#include "game/game.h"
#include "recording_maker.h"
#include "render/label_text.h"
#include "script/recorder.h"
#include "script/script.h"
#include "script/sha256.h"
#include "scores/verify.h"

namespace quorvax::scores {
namespace {

using test::MadeRecording;
using test::Origin;
using test::Plan;
using namespace std::string_literals;

Verified accepted(const std::string& text) {
    const Verdict v = verify_recording(text);
    if (const auto* r = std::get_if<Refusal>(&v)) {
        ADD_FAILURE() << "refused (" << r->status << "): " << r->message;
        return {};
    }
    return std::get<Verified>(v);
}

// Replaces the first `from` after `after` in text.
std::string edited(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(VerifyRecording, WindowAndPageRecordingsScoreWhatTheirGamesReached) {
    const std::vector<Plan> plans = {
        {Origin::window, 7, 1, 4},
        {Origin::window, 18446744073709551615ULL, 2, 3},
        {Origin::page, 7, 1, 4},
        {Origin::page, 42, 3, 3},
    };
    for (const Plan& plan : plans) {
        const MadeRecording made = test::make_recording(plan);
        SCOPED_TRACE(made.text.substr(0, 120));
        ASSERT_GT(made.best_score, 0u);
        const Verified v = accepted(made.text);
        EXPECT_EQ(v.score, made.best_score);
        EXPECT_EQ(v.stage, made.best_stage);
        EXPECT_EQ(v.seed, plan.seed);
        EXPECT_EQ(v.length_ms, made.length_ms);
    }
}

// The score goes back to 0 when a game returns to the title. Here a game's points, its end and
// that return fall inside one wait of the recording, and the next game scores nothing: the
// best is still the first game's.
TEST(VerifyRecording, TheBestGameCountsWhenALaterGameScoresLess) {
    for (const Origin origin : {Origin::window, Origin::page}) {
        Plan plan{origin, 11, 5, 40, 2, true};
        const MadeRecording made = test::make_recording(plan);
        ASSERT_EQ(made.games, 2) << "the first game did not end in time";
        ASSERT_GT(made.best_score, 0u);
        const Verified v = accepted(made.text);
        EXPECT_EQ(v.score, made.best_score);
        EXPECT_EQ(v.stage, made.best_stage);
    }
}

TEST(VerifyRecording, RefusesWhatTheWindowAndThePageDoNotWriteOrThatDoesNotHold) {
    const MadeRecording window = test::make_recording({Origin::window, 3, 9, 2});
    const std::string& w = window.text;
    const std::string head = "floor 16\nrng seed 5\n";
    const std::size_t state_at = w.find("expect state");
    ASSERT_NE(state_at, std::string::npos);
    ASSERT_GT(window.best_score, 0u);
    // The final score in the recorded state, raised.
    const std::size_t caption_at = w.find("\"Caption\": \"", w.find("\"Lbl_score\"", state_at)) + 12;
    const std::string higher_score =
        w.substr(0, caption_at) + "999999" + w.substr(w.find('"', caption_at));
    struct Case {
        const char* what;
        std::string text;
        int status;
        std::string message;  // a part of it
    };
    const std::vector<Case> cases = {
        {"not UTF-8", head + "wait 10\n# caf\xE9\n", 400, "line 4: not UTF-8 at column 6"},
        {"overlong UTF-8", head + "# \xC0\xAF\n", 400, "line 3: not UTF-8"},
        {"a NUL byte", head + "wait 1\0\n"s, 400, "line 3: a NUL byte at column 7"},
        {"a 1 MiB line", head + "# " + std::string(1 << 20, 'x') + "\n", 400,
         "line 3: longer than 65536 bytes"},
        {"not a script", head + "jump 3\n", 400, "line 3: "},
        {"rng fixed", head + "rng fixed 0.5\n", 422, "line 3: `rng fixed`"},
        {"rng next", head + "rng next 0.5\n", 422, "line 3: `rng next`"},
        {"shot", head + "shot a\n", 422, "line 3: `shot`"},
        {"dump", head + "dump\n", 422, "line 3: `dump`"},
        {"another floor", "floor 1\nrng seed 5\n", 422, "line 1: the window and the page write `floor 16`"},
        {"floor after time moved", "rng seed 5\nwait 0\nwait 3\nfloor 16\n", 422, "line 3: time moves before `floor 16`"},
        {"a floor after time moved", head + "wait 5\nfloor 16\n", 422,
         "line 4: the window and the page write `floor 16`, before time moves"},
        {"no floor", "rng seed 5\nkey 13\n", 422, "no `floor 16` line"},
        {"a key before the seed", "floor 16\nkey 13\nrng seed 5\n", 422, "line 2: a key or menu command before `rng seed`"},
        {"a menu before the seed", "floor 16\nmenu start\nrng seed 5\n", 422, "line 2: a key or menu command before"},
        {"a seed after a key", head + "key 13\nrng seed 6\n", 422,
         "line 4: the window and the page write `rng seed` before the first key"},
        // The engine is seeded from the seed and the virtual time: each delay before a late
        // seed would be another game under the same seed.
        {"a seed after time moved", "floor 16\nwait 1\nrng seed 5\n", 422,
         "line 3: the window and the page write `rng seed` before time moves"},
        {"a second seed after time moved", head + "wait 250\nrng seed 6\nkey 13\n", 422,
         "line 4: the window and the page write `rng seed` before time moves"},
        {"no seed", "floor 16\nwait 100\n", 422, "no `rng seed` line"},
        {"longer than 12 hours", head + [] {
             std::string waits;
             for (int i = 0; i < 12; ++i) waits += "wait 3600000\n";
             return waits + "wait 1\n";
         }(), 422, "line 15: the recording runs longer than 12 hours"},
        {"a higher score in expect state", higher_score, 422,
         "expect state: the replay's state differs"},
        {"a later clock in expect clock", edited(w, "expect clock 16 ", "expect clock 17 "), 422,
         "expect clock: the replay's floor is 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Verdict v = verify_recording(c.text);
        const auto* r = std::get_if<Refusal>(&v);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->status, c.status);
        EXPECT_NE(r->message.find(c.message), std::string::npos) << r->message;
    }
    // The untouched recording passes, so each refusal above is the edit's.
    EXPECT_EQ(accepted(w).score, window.best_score);
    // A page that played someone's recording writes its own set-up, then the played one's: the
    // last seed before the first key is the game's.
    const std::string watched = "floor 16\nrng seed 5\nfloor 16\nrng seed 9\nwait 10\nkey 13\n";
    EXPECT_EQ(accepted(watched).seed, 9u);
    // A `wait 0` moves no time: a seed after it is still the game's.
    EXPECT_EQ(accepted("floor 16\nrng seed 5\nwait 0\nrng seed 6\nwait 10\n").seed, 6u);
    // Twelve hours exactly are accepted.
    std::string twelve = head;
    for (int i = 0; i < 12; ++i) twelve += "wait 3600000\n";
    EXPECT_EQ(accepted(twelve).length_ms, max_length_ms);
}

TEST(VerifyRecording, ScoreValueIsPlainDecimalWithin64Bits) {
    std::uint64_t v = 0;
    EXPECT_TRUE(score_value("18446744073709551615", v));
    EXPECT_EQ(v, 18446744073709551615ULL);
    EXPECT_FALSE(score_value("18446744073709551616", v));
    EXPECT_FALSE(score_value("", v));
    EXPECT_FALSE(score_value("1 2", v));
}

// --- The game's key ---

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t eol = text.find('\n', at);
        lines.push_back(text.substr(at, eol - at));
        if (eol == std::string::npos) break;
        at = eol + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines, const std::string& end = "\n") {
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
}

// The first line at or after `from` that is `line`; fails the test when there is none.
std::size_t line_at(const std::vector<std::string>& lines, const std::string& line,
                    std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i] == line) return i;
    ADD_FAILURE() << "no line " << line;
    return lines.size();
}

// A recording of one game: Return on the title, Return on the score table, play, "終了".
struct OneGame {
    std::vector<std::string> lines;  // as made
    std::vector<std::string> plain;  // without the `expect` lines, for edits that change the end
    std::size_t begins = 0;          // the first line of the game in plain, after its Return
    Verified verified;

    // In plain, the first line of the game that is `line`.
    std::size_t in_game(const std::string& line) const { return line_at(plain, line, begins); }
};

OneGame one_game(Origin origin, std::uint64_t seed, std::uint32_t player) {
    OneGame g;
    const MadeRecording made = test::make_recording({origin, seed, player, 3, 1});
    EXPECT_EQ(made.games, 1);
    EXPECT_GT(made.best_score, 0u);
    g.lines = lines_of(made.text);
    for (const std::string& line : g.lines)
        if (line.rfind("expect ", 0) != 0) g.plain.push_back(line);
    g.begins = line_at(g.plain, "key 13", line_at(g.plain, "key 13") + 1) + 1;
    g.verified = accepted(made.text);
    EXPECT_EQ(g.verified.score, made.best_score);
    return g;
}

using Edit = std::function<std::string(const OneGame&)>;

std::string with(std::vector<std::string> lines, std::size_t at, std::vector<std::string> added) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    return joined(lines);
}

// The wait before line i and the one after it, each moved by ms: the line's input moves by ms
// and nothing else does.
std::string moved(std::vector<std::string> lines, std::size_t i, int ms) {
    const auto wait_of = [](const std::string& line) {
        EXPECT_EQ(line.rfind("wait ", 0), 0u) << line;
        return std::stoll(line.substr(5));
    };
    lines[i - 1] = "wait " + std::to_string(wait_of(lines[i - 1]) + ms);
    lines[i + 1] = "wait " + std::to_string(wait_of(lines[i + 1]) - ms);
    return joined(lines);
}

TEST(VerifyRecording, TheKeyIsTheGamesNotTheFilesBytes) {
    struct Case {
        const char* what;
        Edit edit;
        bool same_stored;  // nothing kept changes
    };
    const std::vector<Case> cases = {
        {"a comment added", [](const OneGame& g) {
             auto lines = g.lines;
             lines.insert(lines.begin() + 3, "# played by someone else");
             lines.insert(lines.begin() + 40, "   # and here");
             return joined(lines);
         }, true},
        {"blank lines", [](const OneGame& g) {
             auto lines = g.lines;
             lines.insert(lines.begin() + 2, "");
             lines.insert(lines.begin() + 30, " \t ");
             return joined(lines) + "\n\n";
         }, true},
        {"CRLF", [](const OneGame& g) { return joined(g.lines, "\r\n"); }, true},
        {"a byte order mark",
         [](const OneGame& g) { return "\xEF\xBB\xBF" + joined(g.lines); }, true},
        {"leading and trailing blanks", [](const OneGame& g) {
             auto lines = g.lines;
             for (std::string& line : lines) line = " \t" + line + "  ";
             return joined(lines);
         }, true},
        {"a wait in the game split in two", [](const OneGame& g) {
             auto lines = g.lines;
             for (std::size_t i = line_at(lines, g.plain[g.begins]) + 5;; ++i) {
                 if (lines[i].rfind("wait ", 0) != 0) continue;
                 const long long ms = std::stoll(lines[i].substr(5));
                 lines[i] = "wait " + std::to_string(ms / 2);
                 lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                              "wait " + std::to_string(ms - ms / 2));
                 return joined(lines);
             }
         }, false},
        {"keys after `menu end`", [](const OneGame& g) {
             return with(g.lines, line_at(g.lines, "menu end") + 1,
                         {"key 54", "wait 300", "key 32", "menu start", "key 13", "wait 2000"});
         }, false},
        {"no `expect` lines", [](const OneGame& g) { return joined(g.plain); }, false},
        {"`menu end` a millisecond later", [](const OneGame& g) {
             return with(g.plain, line_at(g.plain, "menu end"), {"wait 1"});
         }, false},
        // Before the game: the title and the score table change nothing but the clock, and
        // a whole number of floors leaves every timer's phase as it was.
        {"a floor's time more on the title and keys there", [](const OneGame& g) {
             return with(g.plain, line_at(g.plain, "key 13"), {"key 32", "key 54", "wait 16"});
         }, false},
        {"two floors more on the score table", [](const OneGame& g) {
             return with(g.plain, g.begins - 1, {"wait 32", "key 52"});
         }, false},
        // In the game, inputs that change nothing.
        {"a key with no use in play", [](const OneGame& g) {
             return with(g.plain, g.begins + 3, {"key 65", "menu help", "menu start"});
         }, false},
        {"a move and its reverse in one millisecond", [](const OneGame& g) {
             return with(g.plain, g.in_game("key 54") + 1, {"key 54", "key 52"});
         }, false},
    };
    for (const Origin origin : {Origin::window, Origin::page}) {
        const OneGame g = one_game(origin, origin == Origin::window ? 21 : 22, 5);
        SCOPED_TRACE(origin == Origin::window ? "window" : "page");
        ASSERT_EQ(g.verified.game.size(), 64u);
        EXPECT_EQ(g.verified.game.find_first_not_of("0123456789abcdef"), std::string::npos);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string text = c.edit(g);
            ASSERT_NE(text, joined(g.lines));
            const Verified v = accepted(text);
            EXPECT_EQ(v.game, g.verified.game);
            EXPECT_EQ(v.score, g.verified.score);
            EXPECT_EQ(v.stage, g.verified.stage);
            EXPECT_EQ(v.seed, g.verified.seed);
            if (c.same_stored) {
                EXPECT_TRUE(v.stored == g.verified.stored);
            }
        }
    }
}

TEST(VerifyRecording, AnyInputOrTimingThatChangesTheGameChangesTheKey) {
    const std::vector<std::pair<const char*, Edit>> cases = {
        {"the first move a millisecond later",
         [](const OneGame& g) { return moved(g.plain, g.in_game("key 54"), 1); }},
        {"the first move a millisecond earlier",
         [](const OneGame& g) { return moved(g.plain, g.in_game("key 54"), -1); }},
        {"the first shot a millisecond later",
         [](const OneGame& g) { return moved(g.plain, g.in_game("key 32"), 1); }},
        {"the first move the other way", [](const OneGame& g) {
             auto lines = g.plain;
             lines[g.in_game("key 54")] = "key 52";
             return joined(lines);
         }},
        {"the first shot left out", [](const OneGame& g) {
             auto lines = g.plain;
             lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(g.in_game("key 32")));
             return joined(lines);
         }},
        {"a shot more", [](const OneGame& g) {
             return with(g.plain, g.in_game("key 54") + 1, {"key 32"});
         }},
        // The game is the same from its start, but it starts a millisecond later: the timers'
        // phases differ.
        {"a millisecond more on the title", [](const OneGame& g) {
             return with(g.plain, line_at(g.plain, "key 13"), {"wait 1"});
         }},
        {"another seed", [](const OneGame& g) {
             auto lines = g.plain;
             lines[line_at(lines, "rng seed " + std::to_string(g.verified.seed))] = "rng seed 1";
             return joined(lines);
         }},
    };
    for (const Origin origin : {Origin::window, Origin::page}) {
        const OneGame g = one_game(origin, origin == Origin::window ? 31 : 32, 6);
        SCOPED_TRACE(origin == Origin::window ? "window" : "page");
        std::vector<std::string> keys = {g.verified.game};
        for (const auto& [what, edit] : cases) {
            SCOPED_TRACE(what);
            const Verified v = accepted(edit(g));
            for (const std::string& key : keys) EXPECT_NE(v.game, key);
            keys.push_back(v.game);
        }
    }
}

// Watching a game on the page (#watch=) and saving it ("記録を保存") writes the page's own
// set-up, then the played recording: the same game, under any name.
TEST(VerifyRecording, AWatchedGameSavedByThePageIsTheSameGame) {
    for (const Origin origin : {Origin::window, Origin::page}) {
        SCOPED_TRACE(origin == Origin::window ? "window" : "page");
        const OneGame g = one_game(origin, origin == Origin::window ? 41 : 42, 7);
        // Played to its end, and saved mid-game (cut after its last key, no `menu end`).
        std::vector<std::string> cut = g.plain;
        std::size_t last_key = line_at(cut, "menu end");
        while (cut[last_key - 1].rfind("key ", 0) != 0) --last_key;
        cut.resize(last_key);
        for (const std::string& original : {joined(g.lines), joined(cut)}) {
            const std::string watched = test::watched_recording(original, 777);
            const std::vector<std::string> lines = lines_of(watched);
            // The page's set-up, then the played one's.
            ASSERT_GE(lines.size(), 5u);
            EXPECT_EQ(lines[1], "floor 16");
            EXPECT_EQ(lines[2], "rng seed 777");
            EXPECT_EQ(lines[3], "floor 16");
            EXPECT_EQ(lines[4], "rng seed " + std::to_string(g.verified.seed));
            const Verified a = accepted(original);
            const Verified b = accepted(watched);
            EXPECT_EQ(b.game, a.game);
            EXPECT_EQ(b.score, a.score);
            EXPECT_EQ(b.stage, a.stage);
            EXPECT_EQ(b.seed, a.seed);
            EXPECT_EQ(b.length_ms, a.length_ms);
        }
        EXPECT_EQ(accepted(joined(cut)).game, g.verified.game);
    }
}

// A recording can hold several games; the ranked one is the first to reach the best score,
// and games before it or after it are not in its key.
TEST(VerifyRecording, TheKeyIsTheRankedGamesAlone) {
    Plan plan{Origin::window, 11, 5, 40, 2, true};
    const MadeRecording made = test::make_recording(plan);
    ASSERT_EQ(made.games, 2);
    const Verified v = accepted(made.text);
    // The second game, which scores nothing, idles from its Return on: three seconds in, once
    // it is in play, the ship moves and fires there. The moves change that game (its recorded
    // end no longer holds) and not the ranked one.
    std::vector<std::string> lines = lines_of(made.text);
    std::size_t at = lines.size();
    while (lines[--at] != "key 13") {
    }
    ++at;
    ASSERT_EQ(lines[at].rfind("wait ", 0), 0u);
    const long long idle = std::stoll(lines[at].substr(5));
    ASSERT_GT(idle, 3000);
    lines[at] = "wait " + std::to_string(idle - 3000);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), {"wait 3000", "key 54", "key 32"});
    const Verdict checked = verify_recording(joined(lines));
    ASSERT_TRUE(std::holds_alternative<Refusal>(checked));
    EXPECT_NE(std::get<Refusal>(checked).message.find("expect state"), std::string::npos);
    std::vector<std::string> plain;
    for (const std::string& line : lines)
        if (line.rfind("expect ", 0) != 0) plain.push_back(line);
    const Verified w = accepted(joined(plain));
    EXPECT_EQ(w.score, v.score);
    EXPECT_EQ(w.game, v.game);
}

// Without a game (never past the title and the score table) nothing was played: the seed
// alone is the key, however long the recording idles.
TEST(VerifyRecording, ARecordingWithoutAGameIsItsSeed) {
    const std::string head = "# a test\nfloor 16\nrng seed 5\n";
    const Verified idle = accepted(head + "wait 1000\n");
    EXPECT_EQ(idle.score, 0u);
    for (const std::string& text : {head + "wait 60000\nkey 32\nmenu help\n",
                                    head + "wait 100\nkey 13\nwait 7000\nkey 54\nmenu end\n",
                                    head}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(accepted(text).game, idle.game);
    }
    EXPECT_NE(accepted("floor 16\nrng seed 6\nwait 1000\n").game, idle.game);
    // A game that began and scored nothing is a game.
    const Verified begun = accepted(head + "wait 100\nkey 13\nwait 100\nkey 13\nwait 3000\n");
    EXPECT_EQ(begun.score, 0u);
    EXPECT_NE(begun.game, idle.game);
}

TEST(VerifyRecording, WhatIsStoredVerifiesAsTheRecording) {
    const MadeRecording window = test::make_recording({Origin::window, 51, 2, 3});
    const MadeRecording page = test::make_recording({Origin::page, 52, 3, 3});
    std::vector<std::string> messy = lines_of(page.text);
    for (std::size_t i = 0; i < messy.size(); i += 7) messy[i] = "  " + messy[i] + "\t\r";
    messy.insert(messy.begin() + 4, "# a second comment");
    messy.insert(messy.begin() + 9, "");
    const std::vector<std::string> texts = {
        window.text, page.text, "\xEF\xBB\xBF" + joined(messy, "\r\n"),
        test::watched_recording(window.text, 3), "floor 16\nrng seed 5\nwait 10\n",
        "floor 16\r\n\trng seed 5\r\nwait 10"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        const Verified v = accepted(text);
        EXPECT_TRUE(accepted(v.stored) == v);
        EXPECT_EQ(v.stored.find('\r'), std::string::npos);
        EXPECT_NE(v.stored.rfind("\xEF\xBB\xBF", 0), 0u);
        int comments = 0;
        for (const std::string& line : lines_of(v.stored)) {
            ASSERT_FALSE(line.empty());
            EXPECT_NE(line.front(), ' ');
            EXPECT_NE(line.back(), ' ');
            EXPECT_NE(line.back(), '\t');
            comments += line.front() == '#';
        }
        EXPECT_LE(comments, 1);
    }
    // The messy copy is kept as the page's own.
    EXPECT_TRUE(accepted(texts[2]).stored == accepted(page.text).stored);
}

// Twelve hours of the densest input the game's sources make: the keyboard's repeat, the
// page's two touch move buttons and a pad's two directions, all held, each typing every 33 ms
// in a millisecond of its own, written by the recorder.
TEST(VerifyRecording, TwelveHoursOfHeldKeysFitAndOneByteMoreIsRefusedUnread) {
    auto sink = std::make_unique<script::TextSink>();
    const script::TextSink& text = *sink;
    script::Recorder recorder(std::move(sink));
    recorder.begin("quorvax 1.0.0 (page)", recording_floor, 9);
    recorder.input(100, Input::key(13));
    recorder.input(200, Input::key(13));
    static constexpr std::uint16_t held[] = {54, 52, 54, 52, 32};
    static constexpr std::int64_t phase[] = {0, 7, 13, 20, 26};
    std::size_t keys = 0;
    for (std::int64_t beat = 300; beat + 32 < max_length_ms; beat += densest_beat_ms)
        for (int s = 0; s < 5; ++s, ++keys) recorder.input(beat + phase[s], Input::key(held[s]));
    recorder.input(max_length_ms, Input::menu(MenuCommand::end));
    std::cout << "12 hours of 5 held keys: " << keys << " keys, " << text.text().size()
              << " bytes (limit " << max_recording_bytes << ")\n";
    ASSERT_LE(text.text().size(), max_recording_bytes);
    EXPECT_GT(text.text().size(), max_recording_bytes * 9 / 10);  // the limit leaves little spare
    const Verified v = accepted(text.text());
    EXPECT_EQ(v.length_ms, max_length_ms);

    // The limit itself is accepted: a short recording padded with comments.
    std::string full = "floor 16\nrng seed 9\nwait 100\n";
    const std::string comment = "# " + std::string(max_line_bytes - 3, 'x') + "\n";
    while (full.size() + comment.size() <= max_recording_bytes) full += comment;
    full += "#" + std::string(max_recording_bytes - full.size() - 2, 'y') + "\n";
    ASSERT_EQ(full.size(), max_recording_bytes);
    EXPECT_EQ(accepted(full).length_ms, 100);
    // One byte more is refused before a byte is read: these bytes are not even text.
    const std::string over(max_recording_bytes + 1, '\xFF');
    const Verdict verdict = verify_recording(over);
    const auto* r = std::get_if<Refusal>(&verdict);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, 413);
    EXPECT_NE(r->message.find(std::to_string(max_recording_bytes) + " bytes"), std::string::npos)
        << r->message;
}

// The key takes in play only what a key can change: the ship, the shot and the enemies
// counted as destroyed (and "終了"). Every key and menu command in play, at random moments
// of games played at random, is held to that here, with the timers and the generator.
TEST(VerifyRecording, InPlayAnInputChangesOnlyTheShipTheShotAndTheDestroyedEnemies) {
    class Counted final : public RandomSource {
    public:
        double next() override { ++drawn; return inner.next(); }
        void reseed_from_clock(std::int64_t t) override { inner.reseed_from_clock(t); }
        ScriptedRandom inner;
        std::uint64_t drawn = 0;
    };
    static constexpr Input inputs[] = {
        Input::key(52), Input::key(54), Input::key(32), Input::key(32), Input::key(103),
        Input::key(13), Input::key(65), Input::key(0), Input::menu(MenuCommand::start),
        Input::menu(MenuCommand::help)};
    int checked = 0;
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        Counted rng;
        rng.inner.seed(seed, 0);
        GlyphMeasurer measurer;
        Game game(rng, measurer, recording_floor);
        game.Form_Load();
        std::uint64_t dice = seed * 0x9E3779B97F4A7C15ULL;
        const auto roll = [&dice](std::uint64_t n) {
            dice ^= dice << 13, dice ^= dice >> 7, dice ^= dice << 17;
            return dice % n;
        };
        while (game.now() < 20 * 60'000) {
            game.advance(static_cast<std::int64_t>(1 + roll(120)));
            if (game.Game_mode != 1) {
                game.apply(Input::key(13));
                continue;
            }
            const Input input = inputs[roll(std::size(inputs))];
            const Snapshot before = game.snapshot();
            const std::uint64_t drawn = rng.drawn;
            game.apply(input);
            Snapshot after = game.snapshot();
            after.form.Ziki.Left = before.form.Ziki.Left;
            after.form.Shot1 = before.form.Shot1;
            after.form.Shot1_fly = before.form.Shot1_fly;
            after.form.Teki_dead = before.form.Teki_dead;
            ASSERT_EQ(after, before) << "key " << input.value << " at " << game.now();
            ASSERT_EQ(rng.drawn, drawn);
            ++checked;
        }
    }
    EXPECT_GT(checked, 10000);
}

TEST(Sha256, KnownDigestsWhateverThePieces) {
    struct Case {
        std::string text;
        const char* digest;
    };
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    using Engine = script::Sha256::Engine;
    for (const Case& c : cases) {
        EXPECT_EQ(script::sha256_hex(c.text), c.digest);
        for (const Engine engine : {Engine::best, Engine::portable}) {
            for (const std::size_t piece : {1u, 55u, 63u, 64u, 65u, 1000u}) {
                script::Sha256 h(engine);
                for (std::size_t at = 0; at < c.text.size(); at += piece)
                    h.update(std::string_view(c.text).substr(at, piece));
                EXPECT_EQ(h.finish_hex(), c.digest)
                    << "in pieces of " << piece << (engine == Engine::best ? "" : ", portable");
                EXPECT_EQ(h.finish_hex(), script::sha256_hex("")) << "afresh after finish";
            }
        }
    }
}

// --- A live game, a line at a time ---

// Fed a line at a time, the replay stops taking notice at the first game's end, and what it
// shows then is what verify_recording makes of the lines up to that one: GAME OVER of the
// first of two games, "終了" in the middle of a game, in the window's and the page's recordings.
TEST(LiveReplay, LineByLineItEndsWhereTheFileOfItsLinesEndsAndShowsTheSame) {
    struct Case {
        Plan plan;
        LiveEnd end;
    };
    std::vector<Case> cases;
    for (const Origin origin : {Origin::window, Origin::page}) {
        cases.push_back({Plan{origin, 11, 5, 40, 2, true}, LiveEnd::game_over});
        Plan quit{origin, 77, 1, 0};
        quit.ms = 3000;
        cases.push_back({quit, LiveEnd::quit});
    }
    for (const Case& c : cases) {
        const MadeRecording made = test::make_recording(c.plan);
        SCOPED_TRACE(made.text.substr(0, 120));
        const std::vector<std::string> lines = lines_of(made.text);
        LiveReplay live;
        std::size_t fed = 0;
        while (fed < lines.size() && live.ended() == LiveEnd::none) {
            ASSERT_FALSE(live.feed(lines[fed], fed + 1)) << lines[fed];
            ++fed;
        }
        ASSERT_EQ(live.ended(), c.end);
        std::vector<std::string> taken(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(fed));
        const Verified v = accepted(joined(taken));
        EXPECT_EQ(live.score(), v.score);
        EXPECT_EQ(live.stage(), v.stage);
        EXPECT_EQ(live.now(), v.length_ms);
        EXPECT_EQ(live.seed(), c.plan.seed);
        EXPECT_EQ(v.score, made.best_score);
    }
}

TEST(LiveReplay, ALineIsRefusedAsTheSameLineInAFileIs) {
    struct Case {
        std::string line;
        int status;
    };
    const std::vector<Case> cases = {
        {"jump 3", 400},
        {"wait 1\nkey 32", 400},
        {std::string("wait\0 1", 7), 400},
        {"\xff", 400},
        {"rng fixed 0.5", 422},
        {"rng seed 9", 422},  // after the first key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LiveReplay live;
        std::size_t n = 0;
        for (const char* line : {"floor 16", "rng seed 5", "wait 100", "key 13"})
            ASSERT_FALSE(live.feed(line, ++n));
        const auto refused = live.feed(c.line, ++n);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, c.status);
        EXPECT_EQ(refused->message.rfind("line 5: ", 0), 0u) << refused->message;
    }
}

}  // namespace
}  // namespace quorvax::scores
