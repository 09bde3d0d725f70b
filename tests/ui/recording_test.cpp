// Recording from the window, on a fake clock: what the player does reaches the file at its
// virtual time however long they wait, the file replays exactly in the runner and in the
// window, and a write that fails in the middle of a game is told in the window at once.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script/recorder.h"
#include "replay/runner.h"
#include "script/script.h"
#include "ui/recording.h"
#include "ui_harness.h"
#include "scratch_files.h"
#include "web/page_pump.h"

namespace quorvax::test {
namespace {

using GameHarness = BasicHarness<ScriptedRandom>;

const auto scratch = scratch_path;

std::unique_ptr<script::Recorder> begun(const std::string& path, bool force, std::uint64_t seed) {
    std::string error;
    auto recorder = script::Recorder::create(path, force, error);
    EXPECT_TRUE(recorder) << error;
    if (recorder) recorder->begin("quorvax test", Pump::floor_ms, seed);
    return recorder;
}

// A player who leaves the title screen standing for 109,760,930 ms (over a day), then the
// score table for two days more, then plays a little and quits: every wait line is within
// the script's limit, and the recording replays to the very state the window ended in.
TEST(Recording, ALongIdleGameReplaysExactly) {
    const std::int64_t day = script::max_wait_ms;
    const std::uint64_t seed = 20240611;
    const std::string path = scratch("idle.txt");
    std::int64_t end = 0;
    {
        GameHarness h;
        h.rng.seed(seed, 0);
        auto recorder = begun(path, false, seed);
        ASSERT_TRUE(recorder);
        Recording recording(h.pump, *recorder, h.window);
        h.start();
        h.run_until(109'760'930);
        h.type(Qt::Key_Return);
        h.run_until(h.clock.t + 2 * day + 4321);
        h.type(Qt::Key_Return);
        for (Qt::Key key : {Qt::Key_6, Qt::Key_6, Qt::Key_Space, Qt::Key_4, Qt::Key_Space}) {
            h.run_until(h.clock.t + 700);
            h.type(key);
        }
        h.run_until(h.clock.t + 3000);
        h.window.end_action()->trigger();
        ASSERT_TRUE(h.game().ended());
        end = h.game().now();
        EXPECT_EQ(recorder->error(), "");
    }
    const std::string text = read_file(path);
    std::remove(path.c_str());
    ASSERT_GT(end, 3 * day);
    EXPECT_NE(text.find("\nwait 86400000\nwait 23360930\nkey 13\nwait 86400000\nwait 86400000\n"
                        "wait 4321\nkey 13\n"),
              std::string::npos)
        << text.substr(0, 400);

    // The runner: its expect lines hold.
    std::ostringstream out, err;
    EXPECT_EQ(script::run_text(text, out, err), 0) << err.str();
    EXPECT_EQ(err.str(), "");

    // The window's --play: the same end, both expect lines met.
    const script::Script parsed = script::parse_script(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error->message();
    GameHarness player;
    std::ostringstream dumps;
    player.pump.pump().play(parsed, player.rng, dumps);
    player.start();
    player.run_until(end);
    EXPECT_TRUE(player.game().ended());
    EXPECT_EQ(player.pump.pump().playback_fault(), "");
    EXPECT_EQ(player.pump.pump().expectations_met(), 2);
}

// A game saved on the page, in the middle of play, is shown by the window's --play to the very
// state it was saved in: the page and the window write one form.
TEST(Recording, APageSavePlaysInTheWindowToItsSavedState) {
    GlyphMeasurer measurer;
    web::PagePump page(31337, measurer);
    double real = 2500.5;
    page.start(real);
    for (char16_t k : {13, 13, 54, 32, 54, 54, 32, 52, 32}) {
        real += 640;
        page.wake(real);
        page.key(k, real);
    }
    page.save(real + 1234);
    const script::Script parsed = script::parse_script(page.recording());
    ASSERT_TRUE(parsed.ok()) << parsed.error->message();

    GameHarness player;
    std::ostringstream dumps;
    player.pump.pump().play(parsed, player.rng, dumps);
    player.start();
    player.run_until(page.game().now() + 1);
    EXPECT_EQ(player.pump.pump().playback(), Pump::Playback::as_recorded)
        << player.pump.pump().playback_fault();
    EXPECT_EQ(player.pump.pump().expectations_met(), 2);
    EXPECT_TRUE(player.game().snapshot() == page.game().snapshot());
}

// ← and → are written as the game's own keys, "4" and "6" (52 and 54): the recording holds
// no key the game does not take, and replays to the window's end.
TEST(Recording, ArrowsAreRecordedAsFourAndSix) {
    const std::string path = scratch("arrows.txt");
    {
        GameHarness h;
        h.rng.seed(7, 0);
        auto recorder = begun(path, false, 7);
        ASSERT_TRUE(recorder);
        Recording recording(h.pump, *recorder, h.window);
        h.start();
        h.type(Qt::Key_Return);
        h.type(Qt::Key_Return);
        h.run_until(1100);
        for (Qt::Key key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Left, Qt::Key_Up}) {
            h.run_until(h.clock.t + 50);
            h.type(key);
        }
        h.run_until(h.clock.t + 500);
        h.window.end_action()->trigger();
        ASSERT_TRUE(h.game().ended());
    }
    const std::string text = read_file(path);
    std::remove(path.c_str());
    std::vector<std::string> keys;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("key ", 0) == 0) keys.push_back(line);
    EXPECT_EQ(keys, (std::vector<std::string>{"key 13", "key 13", "key 54", "key 54", "key 52"}))
        << text;
    std::ostringstream out, err;
    EXPECT_EQ(script::run_text(text, out, err), 0) << err.str();
}

// The file stops taking lines in the middle of a game (here a pipe whose reader goes): the
// status bar says so at that very key, under the field, which keeps its size and place, and
// the game goes on.
TEST(Recording, AWriteFailureInTheMiddleOfAGameIsToldAtOnce) {
    const std::string path = scratch("pipe");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);

    GameHarness h;
    auto recorder = begun(path, true, 1);  // the pipe is there already
    std::remove(path.c_str());  // both ends are open: the name is not needed any more
    ASSERT_TRUE(recorder);
    Recording recording(h.pump, *recorder, h.window);
    h.start();
    const QRect field = h.view().geometry();
    const QSize before = h.window.size();
    h.type(Qt::Key_Return);
    EXPECT_EQ(recorder->error(), "");
    EXPECT_EQ(h.window.findChild<QStatusBar*>(), nullptr) << "a status bar with nothing to tell";

    char drained[4096];
    const ssize_t got = ::read(reader, drained, sizeof drained);
    EXPECT_GT(got, 0);
    EXPECT_EQ(std::string(drained, got > 0 ? static_cast<std::size_t>(got) : 0).rfind("# quorvax test", 0), 0u);
    ::close(reader);
    h.run_until(500);
    h.type(Qt::Key_Return);  // to the game: this line finds no reader

    const std::string error = "cannot write \"" + path + "\": Broken pipe";
    EXPECT_EQ(recorder->error(), error);
    const QStatusBar* bar = h.window.findChild<QStatusBar*>();
    ASSERT_NE(bar, nullptr) << "the player is not told";
    EXPECT_TRUE(bar->isVisible());
    const QLabel* told = bar->findChild<QLabel*>();
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->text().toStdString(),
              "Recording stopped: " + error + ". The game goes on unrecorded.");
    EXPECT_EQ(h.view().geometry(), field);
    EXPECT_EQ(h.window.width(), before.width());
    EXPECT_EQ(h.window.height(), before.height() + bar->height());
    EXPECT_EQ(h.window.minimumSize(), h.window.maximumSize());
    EXPECT_EQ(bar->geometry().top(), field.bottom() + 1);

    h.run_until(2000);  // the banner's first scroll tick, 1020 ms after the key, starts play
    EXPECT_TRUE(h.game().timer(Game::Tmr_teki).Enabled) << "the game did not go on";
    std::signal(SIGPIPE, old_pipe);
}

}  // namespace
}  // namespace quorvax::test
