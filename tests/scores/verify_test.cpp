// The server's check of a recording, in-process: what it accepts, what it refuses and why, and
// the score it takes from the replay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_maker.h"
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

}  // namespace
}  // namespace quorvax::scores
