/*
 * Turns the runner's arguments into a ReplayOptions in one pass. A bad argument returns at once
 * through fail. Help and version are only recorded during the pass and applied after it, so the
 * rest of the line is still checked before either is chosen. The --force rule is checked last of
 * all. replay_help and replay_version build the text printed for those two actions.
 */
#include "replay/options.h"

#include <set>

#include "version.h"

namespace quorvax::script {

namespace {

const std::string program = "quorvax-replay";

// Every other field keeps its default; callers read only action and error from a failed result.
ReplayOptions fail(const std::string& message) {
    ReplayOptions failed;
    failed.action = ReplayOptions::Action::Fail;
    failed.error = program + ": " + message;
    return failed;
}

}  // namespace

ReplayOptions parse_replay_options(const std::vector<std::string>& args) {
    ReplayOptions result;
    // options_done is set by "--", after which every argument is a script; have_script turns a
    // second script into an error.
    bool help = false, version = false, have_script = false, options_done = false;
    std::set<std::string> seen;  // each option by its long name
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" has size 1 and so is never an option: it falls through as a script. After
        // "--" nothing is an option, so args {"--", "-x"} give script "-x" with from_stdin false.
        const bool is_option = !options_done && a.size() > 1 && a[0] == '-';
        if (!is_option) {
            if (have_script) return fail("unexpected argument '" + a + "'");
            // "-" before "--" is standard input; after it, a file of that name.
            result.from_stdin = a == "-" && !options_done;
            result.script = a;
            have_script = true;
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        // Only the first '=' splits: "--shots=a=b" gives name "--shots" and dir "a=b". "--force=1"
        // gives name "--force" with an inline value, which is refused further down.
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const bool inline_value = eq != std::string::npos;
        // Only "-h" has a short form; any other single-dash word is an unknown option.
        const std::string long_name = name == "-h" ? "--help" : name;
        if (long_name != "--shots" && long_name != "--force" && long_name != "--help" &&
            long_name != "--version")
            return fail("unknown option '" + name + "'");
        // Duplicates are counted by long name, so "-h --help" is an option given twice.
        if (!seen.insert(long_name).second)
            return fail("option '" + long_name + "' given twice");
        if (long_name == "--shots") {
            std::string dir;
            if (inline_value) {
                dir = a.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                dir = args[++i];
            }
            if (dir.empty()) return fail("option '--shots' needs an argument");
            result.shots_dir = dir;
        } else if (inline_value) {
            return fail("option '" + name + "' takes no argument");
        } else if (long_name == "--force") {
            result.force = true;
        } else {
            (long_name == "--version" ? version : help) = true;
        }
    }
    // Help wins over version, and either one skips the --force check; a script named alongside
    // them is kept but not used.
    if (help) {
        result.action = ReplayOptions::Action::Help;
    } else if (version) {
        result.action = ReplayOptions::Action::Version;
    } else if (result.force && !result.shots_dir) {
        return fail("option '--force' only goes with '--shots'");
    }
    return result;
}

std::string replay_help() {
    return "Usage: " + program + " [--shots DIR [--force]] [SCRIPT | -]\n"
           "Plays a QUORVAX script on a virtual clock, without a window, and prints a JSON line\n"
           "for each dump. With no SCRIPT, or with -, reads the script from standard input;\n"
           "after --, every argument is a file name, - too.\n"
           "\n"
           "Options:\n"
           "  --shots DIR  Write the frames of the script's shot commands into DIR.\n"
           "  --force      Let a shot replace a file of the same name in DIR.\n"
           "  -h, --help   Show this help and exit.\n"
           "  --version    Show the version and exit.\n"
           "\n"
           "Commands, one a line (# starts a comment line):\n"
           "  wait MS, key CODE, menu start|end|help, rng seed N, rng fixed R,\n"
           "  rng next R1 R2 ..., floor MS, dump, shot NAME,\n"
           "  expect state JSON    the state must be exactly this dump\n"
           "  expect clock F D0 ... D9\n"
           "                       the floor must be F and the ten timers due at D0 ... D9\n"
           "                       (-1 for a stopped one)\n"
           "\n"
           "Exit status: 0 when the script has run to its end;\n"
           "1 when a state differs from an expect line, a shot cannot be written or standard\n"
           "output cannot be written (the run stops there); 2 for a bad command line, a file\n"
           "that cannot be read or a script that does not parse, before anything runs.\n";
}

std::string replay_version() { return program + " " + QUORVAX_VERSION + "\n"; }

}  // namespace quorvax::script
