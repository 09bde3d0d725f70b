// Recordings: a game played in-process and written by the recorder replays to its own end in
// the runner; a recording cut short, or one whose end differs, is told apart; and the file is
// created as asked, never over one that is there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "render/label_text.h"
#include "script/recorder.h"
#include "replay/runner.h"
#include "script/script.h"
#include "core/scripted_random.h"
#include "scratch_files.h"

namespace quorvax::script {
namespace {

using test::read_file;
const auto scratch = test::scratch_path;

// A game as the window plays it: floor 16, seeded once, inputs at their virtual times, "終了"
// at the end. Returns the recording's text.
std::string record_a_game(const std::string& path, std::uint64_t seed) {
    std::string error;
    auto recorder = Recorder::create(path, false, error);
    EXPECT_TRUE(recorder) << error;
    if (!recorder) return {};
    ScriptedRandom rng;
    rng.seed(seed, 0);
    GlyphMeasurer measurer;
    Game game(rng, measurer, 16);
    game.Form_Load();
    recorder->begin("quorvax test", 16, seed);
    auto at = [&](std::int64_t t, const Input& input) {
        game.apply(Input::wait(t - game.now()));
        game.apply(input);
        recorder->input(game.now(), input);
    };
    at(700, Input::key(13));
    at(1500, Input::key(13));
    std::int64_t t = 2600;
    for (int i = 0; i < 40; ++i, t += 170) at(t, Input::key(i % 5 == 0 ? 32 : i % 3 ? 54 : 52));
    at(t + 5000, Input::key(103));  // give the stage up: a clear
    at(t + 9000, Input::menu(MenuCommand::end));
    recorder->end(game);
    EXPECT_EQ(recorder->error(), "");
    recorder.reset();
    return read_file(path);
}

struct Replayed {
    int status;
    std::string out, err;
};

Replayed replay(const std::string& text) {
    std::ostringstream out, err;
    const int status = run_text(text, out, err);
    return {status, out.str(), err.str()};
}

TEST(Recording, ReplaysToTheStateTheGameEndedIn) {
    const std::string path = scratch("game.txt");
    const std::string text = record_a_game(path, 42);
    std::remove(path.c_str());
    EXPECT_EQ(text.rfind("# quorvax test: a recorded game", 0), 0u);
    EXPECT_NE(text.find("\nfloor 16\nrng seed 42\nwait 700\nkey 13\nwait 800\nkey 13\n"),
              std::string::npos);
    const Replayed r = replay(text);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST(Recording, ACutOrDifferingRecordingIsToldApart) {
    const std::string path = scratch("cut.txt");
    const std::string text = record_a_game(path, 7);
    std::remove(path.c_str());
    const std::size_t state_at = text.find("expect state ");
    ASSERT_NE(state_at, std::string::npos);
    auto line_of = [&](std::size_t at) {
        return std::to_string(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n') + 1);
    };

    // Cut inside a line: refused whole, naming the line, and nothing runs.
    const std::size_t key_at = text.find("key 13");
    Replayed r = replay(text.substr(0, key_at + 3));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "line " + line_of(key_at) + ": key: missing CODE\n");
    // Cut inside the final dump: refused too, rather than read as some other state.
    r = replay(text.substr(0, state_at + 40));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("expect state: the dump must be one JSON object"), std::string::npos) << r.err;
    // Cut at a line's end, before the final lines (a crash): the game up to there, unchecked.
    r = replay(text.substr(0, text.find("# The state when")));
    EXPECT_EQ(r.status, 0) << r.err;

    struct Change {
        const char* what;
        std::string from, to;
        const char* says;
    };
    const Change changes[] = {
        {"a different seed", "rng seed 7\n", "rng seed 8\n", "expect state: the replay's state differs"},
        {"a key lost", "key 103\n", "", "the replay's"},
        {"another floor", "floor 16\n", "floor 15\n", "expect clock: the replay's floor is 15"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        std::string changed = text;
        changed.replace(changed.find(c.from), c.from.size(), c.to);
        r = replay(changed);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // A due time changed by one millisecond is caught by itself.
    std::string clock = text;
    const std::size_t clock_at = clock.find("expect clock 16 ");
    const std::size_t end = clock.find('\n', clock_at);
    const std::size_t last = clock.rfind(' ', end) + 1;
    const std::string due = clock.substr(last, end - last);
    ASSERT_NE(due, "-1");
    clock.replace(last, end - last, std::to_string(std::stoll(due) + 1));
    r = replay(clock);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("expect clock: the replay's Tmr_ziki is due at"), std::string::npos) << r.err;
}

TEST(Recording, TheFileIsCreatedAsAskedAndNeverOverAnother) {
    const std::string path = scratch("kept.txt");
    std::ofstream(path) << "my notes\n";
    std::string error;
    EXPECT_FALSE(Recorder::create(path, false, error));
    EXPECT_EQ(error, "\"" + path + "\" already exists (--force replaces it)");
    EXPECT_EQ(read_file(path), "my notes\n");
    auto replaced = Recorder::create(path, true, error);
    ASSERT_TRUE(replaced);
    replaced->begin("quorvax test", 16, 1);
    replaced.reset();
    EXPECT_EQ(read_file(path).rfind("# quorvax test", 0), 0u);
    std::remove(path.c_str());

    const std::string nowhere = ::testing::TempDir() + "no_such_folder_here/x.txt";
    EXPECT_FALSE(Recorder::create(nowhere, false, error));
    EXPECT_EQ(error, "cannot create \"" + nowhere + "\": No such file or directory");

    // A folder is named as one at once, --force or not.
    const std::string folder = scratch("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "no --force");
        EXPECT_FALSE(Recorder::create(folder, force, error));
        EXPECT_EQ(error, "\"" + folder + "\" is a directory");
    }
    ::rmdir(folder.c_str());
}

// A recording refused before its game starts changes nothing: a file it created goes, and a
// file --force let it replace keeps its text until the first lines are written.
TEST(Recording, ARecordingThatNeverStartsLeavesNothingBehind) {
    const std::string fresh = scratch("fresh.txt");
    std::string error;
    auto created = Recorder::create(fresh, false, error);
    ASSERT_TRUE(created) << error;
    EXPECT_EQ(::access(fresh.c_str(), F_OK), 0);
    created->discard();
    EXPECT_NE(::access(fresh.c_str(), F_OK), 0) << "the empty file is left behind";
    created.reset();

    const std::string kept = scratch("replaced.txt");
    std::ofstream(kept) << "my notes\n";
    auto replacing = Recorder::create(kept, true, error);
    ASSERT_TRUE(replacing) << error;
    EXPECT_EQ(read_file(kept), "my notes\n");
    replacing->discard();
    replacing.reset();
    EXPECT_EQ(read_file(kept), "my notes\n");
    std::remove(kept.c_str());
}

// However long the player waits between two keys, or before the end, each wait line is within
// the script's limit, they add up to the time that passed, and the runner reads them.
TEST(Recording, LongWaitsAreSplitIntoLinesWithinTheLimit) {
    const std::int64_t day = max_wait_ms;
    const struct {
        std::int64_t gap;
        std::vector<std::int64_t> waits;
    } cases[] = {
        {1, {1}},
        {day, {day}},
        {day + 1, {day, 1}},
        {109'760'930, {day, 109'760'930 - day}},
        {3 * day, {day, day, day}},
        {3 * day + 7, {day, day, day, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("gap " + std::to_string(c.gap));
        const std::string path = scratch("waits.txt");
        std::string error;
        auto recorder = Recorder::create(path, false, error);
        ASSERT_TRUE(recorder) << error;
        recorder->begin("quorvax test", 16, 1);
        recorder->input(c.gap, Input::key(13));
        recorder->input(c.gap + 5, Input::key(13));
        recorder.reset();
        const std::string text = read_file(path);
        std::remove(path.c_str());
        std::string want = "floor 16\nrng seed 1\n";
        for (std::int64_t w : c.waits) want += "wait " + std::to_string(w) + "\n";
        want += "key 13\nwait 5\nkey 13\n";
        EXPECT_EQ(text.substr(text.find('\n') + 1), want);
        EXPECT_TRUE(parse_script(text).ok()) << parse_script(text).error->message();
    }
}

}  // namespace
}  // namespace quorvax::script
