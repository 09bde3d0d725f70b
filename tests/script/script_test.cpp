// The script parser: what it accepts, and every refusal with its exact message, before any
// command of the script has run.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "fakes.h"
#include "game/game.h"
#include "script/executor.h"
#include "replay/runner.h"
#include "script/script.h"
#include "core/scripted_random.h"
#include "scratch_files.h"

namespace quorvax::script {
namespace {

// The script mixes blank lines, comments (an indented one, and "#wait bogus", which is a comment
// rather than a bad command), a leading tab, a trailing space and a CR before the newline, and its
// last line has no newline. Only command lines become commands, each keeping the 1-based number of
// its own line in the text.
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
    ASSERT_TRUE(s.ok()) << s.error->message();
    const std::vector<std::size_t> lines{3, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    ASSERT_EQ(s.commands.size(), lines.size());
    // The commands are copied into a vector so the test can index them by position.
    const std::vector<Command> commands(s.commands.begin(), s.commands.end());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(commands[i].line, lines[i]) << i;

    // std::get throws if the command holds another alternative, which fails the test instead of
    // reading the wrong field.
    auto at = [&](std::size_t i) -> const Action& { return commands[i].action; };
    EXPECT_EQ(std::get<Input>(at(0)), Input::wait(0));
    EXPECT_EQ(std::get<Input>(at(1)), Input::wait(86'400'000));
    EXPECT_EQ(std::get<Input>(at(2)), Input::key(0));
    EXPECT_EQ(std::get<Input>(at(3)), Input::key(65535));
    EXPECT_EQ(std::get<Input>(at(4)), Input::menu(MenuCommand::start));
    EXPECT_EQ(std::get<Input>(at(5)), Input::menu(MenuCommand::end));
    EXPECT_EQ(std::get<Input>(at(6)), Input::menu(MenuCommand::help));
    // The largest 64-bit unsigned value is accepted as a seed.
    EXPECT_EQ(std::get<RngSeed>(at(7)).n, 18446744073709551615ull);
    EXPECT_EQ(std::get<RngFixed>(at(8)).r, 0.0);
    EXPECT_EQ(std::get<RngFixed>(at(9)).r, 0.5);
    // "5e-1" reads as 0.5, so exponent form is accepted, and rolls may be separated by runs of
    // spaces or a tab.
    const std::span<const double> rolls = std::get<RngNext>(at(10)).rolls;
    EXPECT_EQ(std::vector<double>(rolls.begin(), rolls.end()),
              (std::vector<double>{0.25, 0.5, 0.9999999999999999}));
    // The floor range is 1 to 2147483647; both ends are accepted.
    EXPECT_EQ(std::get<Floor>(at(11)).ms, 1);
    EXPECT_EQ(std::get<Floor>(at(12)).ms, 2147483647);
    // A shot name may mix letters, digits, '_' and '-', with case kept.
    EXPECT_EQ(std::get<Shot>(at(13)).name, "Title_2-b");
    EXPECT_TRUE(std::holds_alternative<Dump>(at(14)));
    // first_shot_line gives the text line of the first shot, 18 here, not its position among the
    // commands, which is 13.
    EXPECT_EQ(first_shot_line(s), 18u);
}

// A script that is empty, only newlines, or only blank and comment lines (a lone "#" counts as a
// comment) parses as ok with no commands.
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
    // Commands are case-sensitive. A '#' after arguments is an extra argument, not a comment.
    // Numbers take no sign, fraction or hex, and "-0" is refused as R. Invisible or blank
    // characters appear as \x escapes, and an argument longer than 40 characters is cut to 40
    // followed by "...", as with the 65-letter shot name (the limit is 64) and the 43-digit key.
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
        // Characters that show as nothing or as a blank are shown by their bytes: a byte order
        // mark past the start, an ideographic space, a no-break space, a zero-width space.
        {"\xEF\xBB\xBFwait 5", "unknown command \"\\xEF\\xBB\\xBFwait\""},
        {"wait 5\xEF\xBB\xBF",
         "wait: MS must be a whole number from 0 to 86400000, got \"5\\xEF\\xBB\\xBF\""},
        {"wait\xE3\x80\x80" "5", "unknown command \"wait\\xE3\\x80\\x805\""},
        {"key\xC2\xA0" "13", "unknown command \"key\\xC2\\xA0" "13\""},
        {"dump\xE2\x80\x8B", "unknown command \"dump\\xE2\\x80\\x8B\""},
        // Other characters beyond ASCII stay as they are.
        {"\xE2\x88\xBD", "unknown command \"\xE2\x88\xBD\""},
    };
    // Each case must be refused with its line named, and the commands before it must never run.
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text = std::string("  # setup\n\nkey 13\nwait 10\n") + c.line + "\ndump\n";
        const Script s = parse_script(text);
        ASSERT_FALSE(s.ok());
        // A refused script keeps none of the commands parsed before the bad line.
        EXPECT_TRUE(s.commands.empty());
        EXPECT_EQ(s.error->message(), std::string("line 5: ") + c.message);

        // The same text is run on a fresh game. It must give status 2 and the message with a
        // newline, print no output, leave the clock at 0, and leave the form as Form_Load left it,
        // so "key 13" and "wait 10" never ran.
        ScriptedRandom rng;
        test::FakeMeasurer measurer;
        Game game(rng, measurer, 1);
        game.Form_Load();
        // Only the Form1 part of the game is kept and compared, through the cast below.
        const Form1 after_load = game;
        std::ostringstream out, err;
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

// What a script reads as, in a form that compares: its commands, or its error's message.
std::string outcome(const Script& s) {
    // A refused script reads as "error " plus its message. Otherwise each command becomes
    // "line:text" on its own line, so two scripts compare equal only when they have the same
    // commands on the same line numbers.
    if (!s.ok()) return "error " + s.error->message();
    std::ostringstream text;
    for (const Command& c : s.commands) {
        text << c.line << ':';
        // The final else takes any alternative not named above; here that is the one with floor
        // and due fields, printed as "clock".
        std::visit(
            [&](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                // Inputs are printed through script_line, so wait, key and menu appear as a script
                // would write them.
                if constexpr (std::is_same_v<A, Input>) text << script_line(a);
                else if constexpr (std::is_same_v<A, RngSeed>) text << "seed " << a.n;
                else if constexpr (std::is_same_v<A, RngFixed>) text << "fixed " << a.r;
                else if constexpr (std::is_same_v<A, RngNext>) {
                    text << "next";
                    for (double r : a.rolls) text << ' ' << r;
                } else if constexpr (std::is_same_v<A, Floor>) text << "floor " << a.ms;
                else if constexpr (std::is_same_v<A, Dump>) text << "dump";
                else if constexpr (std::is_same_v<A, Shot>) text << "shot " << a.name;
                else if constexpr (std::is_same_v<A, ExpectState>) text << "state " << a.dump;
                else {
                    text << "clock " << a.floor;
                    for (std::int64_t d : a.due) text << ' ' << d;
                }
            },
            c.action);
        text << '\n';
    }
    return text.str();
}

TEST(ScriptParse, SkipsOneByteOrderMarkAtTheVeryStart) {
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        std::string text;
        std::string same_as;  // the script it reads as; empty when refused
        std::string error;
    } cases[] = {
        {mark + "wait 5\nkey 13\n", "wait 5\nkey 13\n", ""},
        {mark + "# quorvax 1.0.0\r\nfloor 16\r\n", "# quorvax 1.0.0\r\nfloor 16\r\n", ""},
        {mark + "\n\nexpect state {\"a\": \"\xE2\x88\xBD\xE3\x80\x80\"}",
         "\n\nexpect state {\"a\": \"\xE2\x88\xBD\xE3\x80\x80\"}", ""},
        {mark, "", ""},
        {mark + "  dump", "dump", ""},
        {mark + mark + "wait 5\n", "", "line 1: unknown command \"\\xEF\\xBB\\xBFwait\""},
        {" " + mark + "wait 5\n", "", "line 1: unknown command \"\\xEF\\xBB\\xBFwait\""},
        {"\n" + mark + "wait 5\n", "", "line 2: unknown command \"\\xEF\\xBB\\xBFwait\""},
        {mark + "\n" + mark + "# not a comment\n", "",
         "line 2: unknown command \"\\xEF\\xBB\\xBF#\""},
        // The start of a mark and no more is text like any other.
        {"\xEF\xBB" "dump", "", "line 1: unknown command \"\xEF\xBB" "dump\""},
        {"\xEF", "", "line 1: unknown command \"\xEF\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Script s = parse_script(c.text);
        // Because the cases are compared through outcome, line numbers must match as well as
        // commands.
        if (c.error.empty()) {
            ASSERT_TRUE(s.ok()) << s.error->message();
            EXPECT_EQ(outcome(s), outcome(parse_script(c.same_as)));
        } else {
            ASSERT_FALSE(s.ok());
            EXPECT_EQ(s.error->message(), c.error);
        }
    }
}

// The commands of a script are its own: a copy reads the same and outlives the original.
TEST(ScriptParse, CommandsCopyAndMove) {
    // The text uses the alternatives that hold more than a scalar (rolls, a name, a due list, a
    // dump string) and the largest wait and seed.
    const std::string text = "rng next 0.25 0.5\nshot a\nexpect clock 16 1 2 3 4 5 6 7 8 9 -1\n"
                             "expect state {\"t\": 0}\nwait 86400000\nrng seed 18446744073709551615\n";
    // The original is held in an optional so it can be destroyed with reset() before the copy and
    // the moved script are read.
    std::optional<Script> original = parse_script(text);
    const std::string want = outcome(*original);
    Script copy = *original;
    Script moved = std::move(*original);
    original.reset();
    EXPECT_EQ(outcome(copy), want);
    EXPECT_EQ(outcome(moved), want);
    copy.commands.push(20, Input::key(13));
    EXPECT_EQ(outcome(copy), want + "20:key 13\n");
    EXPECT_EQ(outcome(moved), want);
}

// A repeated shot name is refused at its second use, naming the line of the first. An error on an
// earlier line wins, as in the last case; an error on a later line is never reached.
TEST(ScriptParse, EachShotNameOnce) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"shot a\nshot b\nshot c\n", ""},
        {"shot a\nwait 5\nshot a\n", "line 3: shot: \"a\" is already taken on line 1"},
        {"shot b\nshot a\nshot a\nshot b\n", "line 3: shot: \"a\" is already taken on line 2"},
        {"shot a\nshot b\nshot b\nshot a\n", "line 3: shot: \"b\" is already taken on line 2"},
        {"shot a\nshot a\nshot a\n", "line 2: shot: \"a\" is already taken on line 1"},
        {"shot a\n\n# x\nshot a\nbogus\n", "line 4: shot: \"a\" is already taken on line 1"},
        {"shot a\nbogus\nshot a\n", "line 2: unknown command \"bogus\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Script s = parse_script(c.text);
        EXPECT_EQ(s.ok() ? "" : s.error->message(), c.error);
        // Commands are present exactly when the script was accepted.
        EXPECT_EQ(s.commands.empty(), !s.ok() || std::string(c.text).empty());
    }
}

// The reader takes its text as it comes: cut anywhere, a script reads as it does whole.
TEST(ScriptParse, PiecesOfAnySizeReadAsTheWhole) {
    // 70000 characters is more than the largest piece size of 65536, so this one line always spans
    // several pieces.
    const std::string long_state = "expect state {\"a\": \"" + std::string(70000, 'x') + "\"}";
    // The texts cut a byte order mark, a CRLF, long comments, long indents and runs of newlines
    // across piece borders. They also include a bad line, a repeated shot name, and a bad line
    // after 70000 spaces.
    const std::string texts[] = {
        "\xEF\xBB\xBFwait 5\n# a comment\n   \t# another\nkey 13\r\ndump",
        "\xEF\xBB\xBF\xEF\xBB\xBFwait 5\n",
        "\xEF\xBB",
        "  \n\t\n   wait 7   \n#\n\n\nmenu start\nmenu end\nmenu help\n",
        "rng seed 1\nrng fixed 0.5\nrng next 0.1 0.2 0.3\nfloor 16\nshot x\n"
        "expect clock 16 1 2 3 4 5 6 7 8 9 -1\n",
        long_state + "\n" + long_state,
        "# " + std::string(70000, '#') + "\nkey 32\n" + std::string(70000, ' ') + "key 52\n",
        "wait 5\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nwait 6\n" + std::string(300, '\n') + "wait 7",
        "wait 1\nwait 2\nbogus\nwait 3\n",
        "shot a\nshot b\nshot a\n",
        "wait 1\n" + std::string(70000, ' ') + "wait x\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        const std::string whole = outcome(parse_script(text));
        // Sizes 1 to 5 and 7 put piece borders at every offset inside the 3-byte mark and the
        // 2-byte CRLF.
        for (std::size_t size : {1, 2, 3, 4, 5, 7, 64, 65536}) {
            ScriptReader reader;
            // Feeding stops once feed returns false, and finish must still give the same outcome
            // as parsing the whole text.
            for (std::size_t at = 0; at < text.size(); at += size)
                if (!reader.feed(std::string_view(text).substr(at, size))) break;
            EXPECT_EQ(outcome(reader.finish()), whole) << "pieces of " << size;
        }
    }
}

using test::scratch_path;
using test::write_file;

// A stream holding text, as standard input would.
std::FILE* stream_of(const std::string& text) {
    // The stream is rewound so reading starts at its first byte; the caller closes it.
    std::FILE* file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    return file;
}

// The one reader of the runner and of the game's --play: a file or a stream, read in pieces.
TEST(ScriptRead, FileAndStreamReadAsTheirText) {
    // The text starts with a byte order mark and grows past 300,000 bytes. Every seventh step adds
    // a comment of up to 499 dashes, so lines of many lengths cross read pieces.
    std::string text = "\xEF\xBB\xBF# a recording saved by an editor\nfloor 16\n";
    for (int i = 0; text.size() < 300'000; ++i)
        text += i % 7 == 0 ? "# " + std::string(static_cast<std::size_t>(i % 500), '-') + "\n"
                           : "wait " + std::to_string(i) + "\nkey 54\n";
    text += "expect state {\"t\": 5}\ndump";
    const std::string path = scratch_path("long.txt");
    write_file(path, text);
    const std::string want = outcome(parse_script(text));
    ASSERT_EQ(want.rfind("2:floor 16\n", 0), 0u);
    EXPECT_EQ(outcome(read_script(path)), want);
    std::FILE* in = stream_of(text);
    // An empty path with a stream reads from the stream.
    EXPECT_EQ(outcome(read_script("", in)), want);
    std::fclose(in);
    std::remove(path.c_str());
}

TEST(ScriptRead, WhatCannotBeReadIsNamed) {
    const std::string missing = scratch_path("missing.txt");
    const std::string folder = scratch_path("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {missing, "cannot read \"" + missing + "\": No such file or directory"},
        {folder, "cannot read \"" + folder + "\": Is a directory"},
    };
    for (const auto& c : cases) {
        const Script s = read_script(c.path);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error->line, 0u);
        EXPECT_EQ(s.error->message(), c.error);
        EXPECT_TRUE(s.commands.empty());

        std::ostringstream out, err;
        // A path is given, so the stdin passed here is not read.
        EXPECT_EQ(run_replay({c.path}, stdin, out, err), 2);
        EXPECT_EQ(err.str(), "quorvax-replay: " + c.error + "\n");
        EXPECT_EQ(out.str(), "");
    }
    // Opening the folder succeeds here, as asserted, but reading it fails. When given a stream,
    // the reader calls it standard input in its message.
    std::FILE* in = std::fopen(folder.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(read_script("", in).error->message(), "cannot read standard input: Is a directory");
    std::fclose(in);
    ::rmdir(folder.c_str());
}

// A script saved with a byte order mark runs as it does without one, from a file and from
// standard input.
TEST(ScriptRead, TheRunnerSkipsAByteOrderMark) {
    // The expected output comes from running the text without the mark.
    const std::string plain = "key 13\nwait 1500\ndump\n";
    const std::string marked = "\xEF\xBB\xBF" + plain;
    std::ostringstream want, none;
    ASSERT_EQ(run_text(plain, want, none), 0);
    const std::string path = scratch_path("marked.txt");
    write_file(path, marked);
    // A path, no arguments and "-" are the three ways to run; the last two read the stream passed
    // in.
    const std::vector<std::string> ways[] = {{path}, {}, {"-"}};
    for (const auto& args : ways) {
        SCOPED_TRACE(args.empty() ? "(none)" : args.front());
        // Each way gets a fresh stream, since each run reads its stream to the end.
        std::FILE* in = stream_of(marked);
        std::ostringstream out, err;
        EXPECT_EQ(run_replay(args, in, out, err), 0);
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(out.str(), want.str());
        std::fclose(in);
    }
    std::remove(path.c_str());
}

// Lines of rolls, each roll two bytes of text and eight of memory, `total` bytes in all,
// written by a child process into a pipe; the pipe's reading end.
int pipe_of_rolls(std::size_t total) {
    // Each line is "rng next" and 4000 " 0" rolls plus a newline, 8009 bytes. The child sends
    // whole lines until at least total bytes have gone.
    int ends[2];
    // -1 means the pipe could not be made.
    if (::pipe(ends) != 0) return -1;
    const pid_t writer = ::fork();
    // In the child, _exit ends it without running the parent's exit handlers or test teardown.
    if (writer == 0) {
        ::close(ends[0]);
        std::string line = "rng next";
        for (int i = 0; i < 4000; ++i) line += " 0";
        line += '\n';
        for (std::size_t sent = 0; sent < total; sent += line.size())
            if (::write(ends[1], line.data(), line.size()) < 0) break;  // the reader is gone
        ::_exit(0);
    }
    ::close(ends[1]);
    // The parent closes its writing end so the reader sees end of file once the child is done.
    return ends[0];
}

// The process may take 64 MiB more address space than it has: a bound that does not depend
// on the machine's memory.
void limit_address_space() {
    // The first field of statm is the program's size in pages; times the page size, this gives the
    // address space in use now.
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // The headroom is 64 << 20 = 67,108,864 bytes.
    const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{64} << 20);
    // The soft and hard limits are both set, so the process cannot raise the limit again.
    const rlimit r{limit, limit};
    ::setrlimit(RLIMIT_AS, &r);
}

// A script larger than memory is refused with one message and status 2, never an abort: in
// the runner (from standard input) and in the reader of a named file, as --play reads it.
// 256 MiB of text would need a gigabyte; the reader stops at the limit long before.
TEST(ScriptReadDeathTest, RunningOutOfMemoryIsARefusal) {
#if defined(__SANITIZE_ADDRESS__)
    // The limit would break AddressSanitizer's shadow mapping, so the test is skipped under it.
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not work under an address-space limit";
#endif
    // 256 << 20 = 268,435,456 bytes of text, at two bytes per roll, would become about a gigabyte
    // of doubles, far beyond the 64 MiB headroom.
    constexpr std::size_t total = std::size_t{256} << 20;
    // EXPECT_EXIT runs the block in a child process, so the address limit binds only that child.
    // The runner must exit 2 with exactly one line on stderr.
    EXPECT_EXIT(
        {
            std::FILE* in = ::fdopen(pipe_of_rolls(total), "rb");
            limit_address_space();
            std::ostringstream out;
            std::exit(run_replay({}, in, out, std::cerr));
        },
        ::testing::ExitedWithCode(2),
        "^quorvax-replay: cannot read standard input: out of memory at line [0-9]+\n$");
    // Here the pipe is read as a named file through /dev/fd, as --play reads a file; the message
    // quotes the path and carries no program prefix.
    EXPECT_EXIT(
        {
            const std::string path = "/dev/fd/" + std::to_string(pipe_of_rolls(total));
            limit_address_space();
            const Script s = read_script(path);
            std::cerr << (s.ok() ? "read" : s.error->message());
            std::exit(s.ok() ? 0 : 2);
        },
        ::testing::ExitedWithCode(2), "^cannot read \"/dev/fd/[0-9]+\": out of memory at line [0-9]+$");
}

}  // namespace
}  // namespace quorvax::script
