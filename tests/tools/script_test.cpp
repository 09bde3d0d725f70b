// The script parser: what it accepts, and every refusal with its exact message, before any
// command of the script has run.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fakes.h"
#include "game/game.h"
#include "tools/executor.h"
#include "tools/script.h"
#include "core/scripted_random.h"

namespace quorvax::script {
namespace {

// Covers every command form once, with blank lines, comment lines, tabs, a CRLF ending and a final
// line without a newline, so each skipped line still counts toward the numbering.
TEST(ScriptParse, AcceptsEveryCommandWithItsArguments) {
    const Script s = parse_script(
        "# a replay\n"
        "\n"
        "wait 0\n"
        "\twait 86400000 \r\n"
        "   # an indented comment\n"
        "#wait bogus\n"
        "key 0\n"
        "key 65535\n"
        "menu start\n"
        "menu end\n"
        "menu help\n"
        "rng seed 18446744073709551615\n"
        "rng fixed 0\n"
        "rng fixed .5\n"
        "rng next 0.25   5e-1\t0.9999999999999999\n"
        "floor 1\n"
        "floor 2147483647\n"
        "shot Title_2-b\n"
        "dump");  // no newline at the end
    // On failure the parser's own message is shown, which says which script line it refused.
    ASSERT_TRUE(s.ok()) << s.error->message();
    const std::vector<std::size_t> lines{3, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    ASSERT_EQ(s.commands.size(), lines.size());
    // Each command carries the script line it came from, the number later messages quote.
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(s.commands[i].line, lines[i]) << i;

    // Each Action is a variant; std::get throws if the parser chose a different alternative, so a
    // wrong kind fails the test.
    auto at = [&](std::size_t i) -> const Action& { return s.commands[i].action; };
    EXPECT_EQ(std::get<Input>(at(0)), Input::wait(0));
    EXPECT_EQ(std::get<Input>(at(1)), Input::wait(86'400'000));
    EXPECT_EQ(std::get<Input>(at(2)), Input::key(0));
    EXPECT_EQ(std::get<Input>(at(3)), Input::key(65535));
    EXPECT_EQ(std::get<Input>(at(4)), Input::menu(MenuCommand::start));
    EXPECT_EQ(std::get<Input>(at(5)), Input::menu(MenuCommand::end));
    EXPECT_EQ(std::get<Input>(at(6)), Input::menu(MenuCommand::help));
    // The largest 64-bit unsigned value is accepted as a seed without overflow.
    EXPECT_EQ(std::get<RngSeed>(at(7)).n, 18446744073709551615ull);
    EXPECT_EQ(std::get<RngFixed>(at(8)).r, 0.0);
    EXPECT_EQ(std::get<RngFixed>(at(9)).r, 0.5);
    // Several rolls on one line, split by runs of spaces or tabs; "5e-1" reads as 0.5, and
    // 0.9999999999999999 stays below 1 as a double.
    EXPECT_EQ(std::get<RngNext>(at(10)).rolls, (std::vector<double>{0.25, 0.5, 0.9999999999999999}));
    EXPECT_EQ(std::get<Floor>(at(11)).ms, 1);
    EXPECT_EQ(std::get<Floor>(at(12)).ms, 2147483647);
    EXPECT_EQ(std::get<Shot>(at(13)).name, "Title_2-b");
    EXPECT_TRUE(std::holds_alternative<Dump>(at(14)));
    EXPECT_EQ(first_shot_line(s), 18u);
}

// Empty text, newlines alone, and comment or whitespace lines (including a bare "#") all parse
// with no error and no commands.
TEST(ScriptParse, EmptyAndCommentOnlyScriptsHaveNoCommands) {
    for (const char* text : {"", "\n\n", "# nothing\n  \t\n   #\n"}) {
        const Script s = parse_script(text);
        EXPECT_TRUE(s.ok()) << text;
        EXPECT_TRUE(s.commands.empty()) << text;
    }
}

struct Refusal {
    const char* line;
    const char* message;
};

// Each bad line sits at line 5 behind commands that would change the game if they ran.
TEST(ScriptParse, RefusesBadLinesWithoutRunningAnything) {
    // Checks include case-sensitive names, "#" counted as an argument rather than a comment after
    // a command, signs and hex refused in whole numbers, "-0", nan, inf and overflow refused for
    // R, control bytes shown escaped, and long arguments cut to 40 characters plus "..." in the
    // message.
    const Refusal cases[] = {
        {"frobnicate", "unknown command \"frobnicate\""},
        {"WAIT 5", "unknown command \"WAIT\""},
        {"wait\x01", "unknown command \"wait\\x01\""},
        {"wait", "wait: missing MS"},
        {"wait 5 6", "wait: extra argument \"6\""},
        {"wait 5 # pause", "wait: extra argument \"#\""},
        {"wait 12x", "wait: MS must be a whole number from 0 to 86400000, got \"12x\""},
        {"wait -5", "wait: MS must be a whole number from 0 to 86400000, got \"-5\""},
        {"wait +5", "wait: MS must be a whole number from 0 to 86400000, got \"+5\""},
        {"wait 1.5", "wait: MS must be a whole number from 0 to 86400000, got \"1.5\""},
        {"wait 0x10", "wait: MS must be a whole number from 0 to 86400000, got \"0x10\""},
        {"wait 86400001", "wait: MS must be a whole number from 0 to 86400000, got \"86400001\""},
        {"wait 99999999999999999999999",
         "wait: MS must be a whole number from 0 to 86400000, got \"99999999999999999999999\""},
        {"key", "key: missing CODE"},
        {"key 13 13", "key: extra argument \"13\""},
        {"key a", "key: CODE must be a whole number from 0 to 65535, got \"a\""},
        {"key -1", "key: CODE must be a whole number from 0 to 65535, got \"-1\""},
        {"key 65536", "key: CODE must be a whole number from 0 to 65535, got \"65536\""},
        {"menu", "menu: missing start, end or help"},
        {"menu quit", "menu: unknown item \"quit\" (start, end or help)"},
        {"menu start now", "menu: extra argument \"now\""},
        {"rng", "rng: missing seed, fixed or next"},
        {"rng shuffle 1", "rng: unknown mode \"shuffle\" (seed, fixed or next)"},
        {"rng seed", "rng seed: missing N"},
        {"rng seed 1 2", "rng seed: extra argument \"2\""},
        {"rng seed -1",
         "rng seed: N must be a whole number from 0 to 18446744073709551615, got \"-1\""},
        {"rng seed 18446744073709551616",
         "rng seed: N must be a whole number from 0 to 18446744073709551615, got "
         "\"18446744073709551616\""},
        {"rng fixed", "rng fixed: missing R"},
        {"rng fixed 0.5 0.6", "rng fixed: extra argument \"0.6\""},
        {"rng fixed 1", "rng fixed: R must be a number with 0 <= R < 1, got \"1\""},
        {"rng fixed -0.1", "rng fixed: R must be a number with 0 <= R < 1, got \"-0.1\""},
        {"rng fixed -0", "rng fixed: R must be a number with 0 <= R < 1, got \"-0\""},
        {"rng fixed nan", "rng fixed: R must be a number with 0 <= R < 1, got \"nan\""},
        {"rng fixed inf", "rng fixed: R must be a number with 0 <= R < 1, got \"inf\""},
        {"rng fixed 1e999", "rng fixed: R must be a number with 0 <= R < 1, got \"1e999\""},
        {"rng fixed 0.5x", "rng fixed: R must be a number with 0 <= R < 1, got \"0.5x\""},
        // Rounds to 1 as a double: refused rather than quietly changed.
        {"rng fixed 0.99999999999999999",
         "rng fixed: R must be a number with 0 <= R < 1, got \"0.99999999999999999\""},
        {"rng next", "rng next: missing R1"},
        {"rng next 0.1 0.2 1.5", "rng next: R3 must be a number with 0 <= R3 < 1, got \"1.5\""},
        {"floor", "floor: missing MS"},
        {"floor 0", "floor: MS must be a whole number from 1 to 2147483647, got \"0\""},
        {"floor 2147483648",
         "floor: MS must be a whole number from 1 to 2147483647, got \"2147483648\""},
        {"floor 16 16", "floor: extra argument \"16\""},
        {"dump now", "dump: extra argument \"now\""},
        {"shot", "shot: missing NAME"},
        {"shot a b", "shot: extra argument \"b\""},
        {"shot a.png",
         "shot: NAME must be 1 to 64 letters, digits, '-' or '_', got \"a.png\""},
        {"shot /tmp/x",
         "shot: NAME must be 1 to 64 letters, digits, '-' or '_', got \"/tmp/x\""},
        {"shot \xC3\xA9t\xC3\xA9",
         "shot: NAME must be 1 to 64 letters, digits, '-' or '_', got \"\xC3\xA9t\xC3\xA9\""},
        {"shot aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         "shot: NAME must be 1 to 64 letters, digits, '-' or '_', got "
         "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...\""},
        {"key 1234567890123456789012345678901234567890123",
         "key: CODE must be a whole number from 0 to 65535, got "
         "\"1234567890123456789012345678901234567890...\""},
    };
    // SCOPED_TRACE labels every failure in this iteration with the bad line being tried.
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text = std::string("  # setup\n\nkey 13\nwait 10\n") + c.line + "\ndump\n";
        const Script s = parse_script(text);
        ASSERT_FALSE(s.ok());
        // Parsing is all or nothing: a refused script keeps none of the commands before the bad
        // line.
        EXPECT_TRUE(s.commands.empty());
        // The message is the refusal's text behind its script line number.
        EXPECT_EQ(s.error->message(), std::string("line 5: ") + c.message);

        // A fresh game per case, loaded once, gives a state to compare against after the refused
        // run.
        ScriptedRandom rng;
        test::FakeMeasurer measurer;
        Game game(rng, measurer, 1);
        game.Form_Load();
        const Form1 after_load = game;
        std::ostringstream out, err;
        // run_script answers a refused script with status 2, the message on the error stream with
        // a newline, and nothing on output.
        EXPECT_EQ(run_script(text, game, rng, out, err), 2);
        EXPECT_EQ(err.str(), std::string("line 5: ") + c.message + "\n");
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(game.now(), 0);
        EXPECT_TRUE(static_cast<const Form1&>(game) == after_load);
    }
}

TEST(ScriptParse, ReportsTheFirstBadLineOnly) {
    const Script s = parse_script("dump\nbogus 1\nkey 70000\n");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error->message(), "line 2: unknown command \"bogus\"");
}

}  // namespace
}  // namespace quorvax::script
