// The runner's command line, parsed in-process: every option, the script argument, and each
// way a command line is refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "replay/options.h"

namespace {

using quorvax::script::parse_replay_options;
using quorvax::script::ReplayOptions;
using Action = ReplayOptions::Action;

TEST(ReplayOptions, Table) {
    const std::optional<std::string> none;
    const std::string in = "(standard input)";
    // Each row gives the arguments and what the parser must return for them. Rows for Fail still
    // fill script and shots, but those values are never compared.
    const struct {
        std::vector<std::string> args;
        Action action;
        std::string script;  // a file's name, or `in`
        std::optional<std::string> shots;
        std::string error;
        // Defaults to false, so only the two rows that accept --force set it.
        bool force = false;
    } cases[] = {
        {{}, Action::Run, in, none, ""},
        {{"-"}, Action::Run, in, none, ""},
        {{"play.txt"}, Action::Run, "play.txt", none, ""},
        {{"--shots", "out", "play.txt"}, Action::Run, "play.txt", "out", ""},
        {{"play.txt", "--shots", "out"}, Action::Run, "play.txt", "out", ""},
        {{"--shots=out dir"}, Action::Run, in, "out dir", ""},
        {{"--shots", "out", "--force"}, Action::Run, in, "out", "", true},
        {{"--force", "--shots=out"}, Action::Run, in, "out", "", true},
        {{"--", "-x"}, Action::Run, "-x", none, ""},
        {{"--", "--help"}, Action::Run, "--help", none, ""},
        // After "--" every argument is a file name, "-" too.
        {{"--", "-"}, Action::Run, "-", none, ""},
        {{"--shots", "out", "--", "-"}, Action::Run, "-", "out", ""},
        {{"-", "--"}, Action::Run, in, none, ""},
        {{"-", "--", "-"}, Action::Fail, "", none, "quorvax-replay: unexpected argument '-'"},
        // Each option once.
        {{"--shots", "a", "--shots", "b"}, Action::Fail, "", none,
         "quorvax-replay: option '--shots' given twice"},
        {{"--shots=a", "--force", "--force"}, Action::Fail, "", none,
         "quorvax-replay: option '--force' given twice"},
        {{"-h", "--help"}, Action::Fail, "", none, "quorvax-replay: option '--help' given twice"},
        {{"--version", "--version"}, Action::Fail, "", none,
         "quorvax-replay: option '--version' given twice"},
        // --force is for shots only, as the game's --force is for --record only.
        {{"--force"}, Action::Fail, "", none, "quorvax-replay: option '--force' only goes with '--shots'"},
        {{"--force", "play.txt"}, Action::Fail, "", none,
         "quorvax-replay: option '--force' only goes with '--shots'"},
        {{"--help"}, Action::Help, in, none, ""},
        {{"-h", "play.txt"}, Action::Help, "play.txt", none, ""},
        {{"--version"}, Action::Version, in, none, ""},
        {{"--version", "--help"}, Action::Help, in, none, ""},
        {{"--bogus"}, Action::Fail, "", none, "quorvax-replay: unknown option '--bogus'"},
        {{"-x"}, Action::Fail, "", none, "quorvax-replay: unknown option '-x'"},
        {{"--help", "--bogus=1"}, Action::Fail, "", none,
         "quorvax-replay: unknown option '--bogus'"},
        {{"--shots"}, Action::Fail, "", none, "quorvax-replay: option '--shots' needs an argument"},
        {{"--shots="}, Action::Fail, "", none, "quorvax-replay: option '--shots' needs an argument"},
        {{"play.txt", "--shots"}, Action::Fail, "", none,
         "quorvax-replay: option '--shots' needs an argument"},
        {{"--force=yes"}, Action::Fail, "", none,
         "quorvax-replay: option '--force' takes no argument"},
        {{"--version=2"}, Action::Fail, "", none,
         "quorvax-replay: option '--version' takes no argument"},
        {{"a.txt", "b.txt"}, Action::Fail, "", none, "quorvax-replay: unexpected argument 'b.txt'"},
        {{"-", "-"}, Action::Fail, "", none, "quorvax-replay: unexpected argument '-'"},
    };
    // A failing row does not stop the loop; the trace shows which arguments it was.
    for (const auto& c : cases) {
        std::string shown;
        // Brackets make empty arguments and embedded spaces visible: {"--shots=out dir"} is shown
        // as " [--shots=out dir]".
        for (const std::string& a : c.args) shown += " [" + a + "]";
        SCOPED_TRACE("args:" + shown);
        const ReplayOptions got = parse_replay_options(c.args);
        EXPECT_EQ(got.action, c.action);
        EXPECT_EQ(got.error, c.error);
        // Every refused command line exits with 2; Help, Version and Run all exit with 0.
        EXPECT_EQ(quorvax::script::exit_status(got), c.action == Action::Fail ? 2 : 0);
        // For a refusal only the action, the message and the status matter; the remaining fields
        // are not checked.
        if (c.action == Action::Fail) continue;
        // The sentinel `in` means standard input. For those rows the parser's script field is left
        // unchecked and only from_stdin is compared.
        EXPECT_EQ(got.from_stdin, c.script == in);
        if (!got.from_stdin) {
            EXPECT_EQ(got.script, c.script);
        }
        EXPECT_EQ(got.shots_dir, c.shots);
        EXPECT_EQ(got.force, c.force);
    }
}

// The help must begin with the usage line and mention each option as well as the replay checking
// lines.
TEST(ReplayOptions, HelpNamesEveryOptionAndVersionIsOneLine) {
    const std::string help = quorvax::script::replay_help();
    // rfind with a start of 0 returns 0 exactly when help begins with the usage line.
    EXPECT_EQ(help.rfind("Usage: quorvax-replay [--shots DIR [--force]] [SCRIPT | -]\n", 0), 0u) << help;
    for (const char* option : {"--shots DIR", "-h, --help", "--version"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // The lines that check a replay, and the status it ends with when they do not hold.
    for (const char* told : {"expect state JSON", "expect clock F D0 ... D9",
                             "1 when a state differs from an expect line"})
        EXPECT_NE(help.find(told), std::string::npos) << told;
    // The version begins with the program name. Its first newline must be its last character, so
    // it is exactly one line ending in a newline.
    const std::string version = quorvax::script::replay_version();
    EXPECT_EQ(version.rfind("quorvax-replay ", 0), 0u);
    EXPECT_EQ(version.find('\n'), version.size() - 1);
}

}  // namespace
