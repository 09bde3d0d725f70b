// The fuzzer's body in the ordinary build: its corpus and some nasty texts pass the script
// check, and a script with the same seed gives the same dumps, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fixed_measurer.h"
#include "long_play.h"
#include "script_check.h"
#include "script/executor.h"
#include "core/scripted_random.h"

namespace quorvax::robust {
namespace {

TEST(ScriptCheck, TheFuzzCorpusPasses) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QUORVAX_FUZZ_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        EXPECT_EQ(script_faults(text.str()), "") << entry.path();
        ++files;
    }
    EXPECT_GE(files, 5);
}

// Texts at the edges of the reader: each is either run cleanly or refused with its line.
TEST(ScriptCheck, EdgeTextsAreRunOrRefusedCleanly) {
    using namespace std::string_literals;
    const std::string texts[] = {
        "",
        "\n\n\n",
        "wait 86400000\ndump",
        "wait 86400001",
        "wait 00000000000000000000000000000000000000000000000000000000000000000000001",
        "wait -1",
        "wait 1 # no comment here",
        "key 65535\nkey 65536",
        "rng fixed 1",
        "rng fixed 0.99999999999999999",  // reads back as 1
        "rng fixed 0.99999999999999994\nkey 13\nkey 13\nwait 3000\ndump",
        "rng fixed nan",
        "rng fixed -0",
        "rng next",
        "rng seed 18446744073709551616",
        "floor 0",
        "floor 2147483647\nwait 5000\ndump",
        "floor 2147483648",
        "menu\tend\ndump\nwait 9\ndump",
        "dump\0dump"s,
        "\xff\xfe\xfd",
        "key 13\r\r\nkey 13\r",
        "   #\tcomment\n#\n dump ",
        std::string(5000, 'w'),
        "\xEF\xBB\xBF" "dump",
        "\xEF\xBB\xBF\xEF\xBB\xBF" "dump",
        "dump\n\xEF\xBB\xBF" "dump",
        "\xEF\xBB",
        "\xEF\xBB\xBF",
        "shot a\nwait 5\nshot a",
        "wait 1\n" + std::string(100000, ' ') + "dump\n#" + std::string(100000, '#') + "\ndump",
    };
    for (const std::string& text : texts) EXPECT_EQ(script_faults(text), "") << text;
}

// A script as the long-play player would type it, with dumps between its steps.
std::string played_script(std::uint64_t seed, int steps) {
    Player player(seed);
    Table shadow(seed, 1, 0);  // the player aims by a game of its own
    std::string text = "rng seed " + std::to_string(seed) + "\n";
    for (int i = 0; i < steps; ++i) {
        const Step step = player.next(shadow.game());
        if (step.input == Input::menu(MenuCommand::end)) continue;
        shadow.run(step, false, [] { return true; });
        text += describe(step) + "\n";
        if (i % 25 == 0) text += "dump\n";
    }
    return text + "dump\n";
}

std::string dumps_of(const std::string& text) {
    ScriptedRandom rng;
    FixedMeasurer measurer;
    Game game(rng, measurer, 1);
    game.Form_Load();
    std::ostringstream out, err;
    EXPECT_EQ(script::run_script(text, game, rng, out, err), 0) << err.str();
    return out.str();
}

// Each wait cut in two at a point of its own.
std::string split_waits(const std::string& text) {
    std::istringstream in(text);
    std::string line, out;
    unsigned cut = 7;
    while (std::getline(in, line)) {
        if (line.rfind("wait ", 0) == 0) {
            const long long ms = std::stoll(line.substr(5));
            const long long first = ms == 0 ? 0 : (cut = cut * 31 + 11) % ms;
            out += "wait " + std::to_string(first) + "\nwait " + std::to_string(ms - first) + "\n";
        } else {
            out += line + "\n";
        }
    }
    return out;
}

TEST(ScriptCheck, SameScriptSameSeedSameDumps) {
    for (std::uint64_t seed : {41u, 42u, 43u}) {
        const std::string text = played_script(seed, 3000);
        const std::string first = dumps_of(text);
        EXPECT_EQ(dumps_of(text), first) << "seed " << seed;
        EXPECT_EQ(dumps_of(split_waits(text)), first) << "seed " << seed;
        EXPECT_GT(std::count(first.begin(), first.end(), '\n'), 100);
        EXPECT_NE(first.find("\"Game_mode\": 1"), std::string::npos) << "the script never played";
    }
}

}  // namespace
}  // namespace quorvax::robust
