/*
 * Turns the replay tool's argument list into a ReplayOptions value: whether to run, show help,
 * show the version or fail, along with the script word, the shots folder and the force flag.
 * parse_replay_options walks the arguments once and stops at the first problem. Each error goes
 * through fail, which puts the program name in front of the message. replay_help and
 * replay_version produce the text printed for the two actions that do not run a script.
 */
#include "tools/options.h"

#include "version.h"

namespace quorvax::script {

namespace {

const std::string program = "quorvax-replay";

ReplayOptions fail(const std::string& message) {
    ReplayOptions failed;
    failed.action = ReplayOptions::Action::Fail;
    failed.error = program + ": " + message;
    return failed;
}

}  // namespace

ReplayOptions parse_replay_options(const std::vector<std::string>& args) {
    ReplayOptions result;
    bool help = false, version = false, have_script = false, options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is too short to count as an option, so it is taken as the script word, which
        // the help text describes as standard input. After "--", every word is a script word, even
        // one that starts with a dash.
        const bool is_option = !options_done && a.size() > 1 && a[0] == '-';
        if (!is_option) {
            // Only one script word is allowed, so a second one fails rather than replacing the
            // first.
            if (have_script) return fail("unexpected argument '" + a + "'");
            result.script = a;
            have_script = true;
            continue;
        }
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const bool inline_value = eq != std::string::npos;
        if (a == "--") {
            options_done = true;
        } else if (name == "--shots") {
            std::string dir;
            if (inline_value) {
                dir = a.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                // The separate form takes the next argument whatever it looks like, so "--shots
                // --force" uses "--force" as the folder name.
                dir = args[++i];
            }
            if (dir.empty()) return fail("option '--shots' needs an argument");
            result.shots_dir = dir;
        } else if (name == "--force") {
            if (inline_value) return fail("option '--force' takes no argument");
            result.force = true;
        } else if (name == "--help" || name == "-h" || name == "--version") {
            if (inline_value) return fail("option '" + name + "' takes no argument");
            (name == "--version" ? version : help) = true;
        } else {
            return fail("unknown option '" + name + "'");
        }
    }
    if (help) {
        result.action = ReplayOptions::Action::Help;
    } else if (version) {
        result.action = ReplayOptions::Action::Version;
    }
    return result;
}

std::string replay_help() {
    return "Usage: " + program + " [--shots DIR [--force]] [SCRIPT | -]\n"
           "Plays a QUORVAX script on a virtual clock, without a window, and prints a JSON line\n"
           "for each dump. With no SCRIPT, or with -, reads the script from standard input.\n"
           "\n"
           "Options:\n"
           "  --shots DIR  Write the frames of the script's shot commands into DIR.\n"
           "  --force      Let a shot replace a file of the same name in DIR.\n"
           "  -h, --help   Show this help and exit.\n"
           "  --version    Show the version and exit.\n"
           "\n"
           "A script that does not parse, or a file that cannot be read, stops it with exit\n"
           "status 2 before anything runs.\n";
}

std::string replay_version() { return program + " " + QUORVAX_VERSION + "\n"; }

}  // namespace quorvax::script
