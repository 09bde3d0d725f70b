#include "scores/options.h"

#include <set>

#include "scores/store.h"
#include "version.h"

namespace quorvax::scores {

namespace {

const std::string program = "quorvax-scores";

Options fail(const std::string& message) {
    Options o;
    o.action = Options::Action::Fail;
    o.text = program + ": " + message + "\n";
    return o;
}

const char* const help_text =
    "Usage: quorvax-scores serve [--listen ADDR:PORT] [--database URL] [--site DIR]\n"
    "                            [--games-per-minute N] [--read-timeout S] [--replay-queue N]\n"
    "       quorvax-scores list [--database URL]\n"
    "       quorvax-scores remove [--database URL] ID\n"
    "       quorvax-scores rename [--database URL] ID NAME\n"
    "Serves the QUORVAX score table: players send recorded games, the server replays each on\n"
    "the game's core and ranks the score the replay shows. list, remove and rename are for\n"
    "the table's keeper: every entry, best first (ID, score, stage, length in ms, seed, time\n"
    "received, name, tab-separated); an entry taken out; an entry's name changed.\n"
    "\n"
    "Options:\n"
    "  --listen ADDR:PORT    Where to listen (default 127.0.0.1:8430; port 0: any free one).\n"
    "  --database URL        sqlite:PATH (a file, created if missing) or\n"
    "                        postgresql://USER:PASSWORD@HOST/NAME, a database several\n"
    "                        servers may share (default sqlite:quorvax-scores.sqlite).\n"
    "  --site DIR            The built browser edition (make web: build-web/site), served\n"
    "                        at /play/.\n"
    "  --games-per-minute N  Games one client address may send a minute (default 10).\n"
    "  --read-timeout S      Seconds a client may keep the server waiting (default 5).\n"
    "  --replay-queue N      Games that may wait for a replay before the server answers\n"
    "                        503 (default 32); replays run on as many threads as cores.\n"
    "  -h, --help            Show this help and exit.\n"
    "  --version             Show the version and exit.\n"
    "\n"
    "SIGTERM or SIGINT stops the server: the requests in flight are answered first, then it\n"
    "exits 0. While the database is away it answers 503, and serves again once it is back.\n"
    "Exit status: 0 after such a stop, or when a keeper's command is done; 1 when the\n"
    "database cannot be opened or is newer than this program, the address not listened on,\n"
    "or there is no entry ID; 2 for a bad command line or name.\n";

// A whole number in [least, most] from an option's text.
bool number(const std::string& text, long long least, long long most, long long& out) {
    if (text.empty() || text.size() > 12) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return out >= least && out <= most;
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
    Options result;
    bool help = false, version = false, options_done = false;
    std::string command;
    std::vector<std::string> operands;
    std::set<std::string> seen;
    static const std::set<std::string> commands = {"serve", "list", "remove", "rename"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_done || a.size() < 2 || a[0] != '-') {
            if (command.empty() && commands.count(a)) command = a;
            else if (command == "remove" || command == "rename") operands.push_back(a);
            else return fail("unexpected argument '" + a + "'");
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const std::string long_name = name == "-h" ? "--help" : name;
        static const std::set<std::string> valued = {"--listen", "--database", "--site",
                                                      "--games-per-minute", "--read-timeout",
                                                      "--replay-queue"};
        if (!valued.count(long_name) && long_name != "--help" && long_name != "--version")
            return fail("unknown option '" + name + "'");
        if (!seen.insert(long_name).second) return fail("option '" + long_name + "' given twice");
        if (!valued.count(long_name)) {
            if (eq != std::string::npos) return fail("option '" + name + "' takes no argument");
            (long_name == "--help" ? help : version) = true;
            continue;
        }
        std::string value;
        if (eq != std::string::npos) value = a.substr(eq + 1);
        else if (i + 1 < args.size()) value = args[++i];
        if (value.empty()) return fail("option '" + long_name + "' needs an argument");
        Settings& s = result.settings;
        long long n = 0;
        if (long_name == "--listen") {
            const std::size_t colon = value.rfind(':');
            if (colon == std::string::npos || colon == 0 ||
                !number(value.substr(colon + 1), 0, 65535, n))
                return fail("option '--listen' takes ADDR:PORT, such as 127.0.0.1:8430");
            std::string host = value.substr(0, colon);
            if (host.size() > 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            s.host = host;
            s.port = static_cast<int>(n);
        } else if (long_name == "--database") {
            if (!database_url_ok(value))
                return fail("option '--database' takes sqlite:PATH or postgresql://…");
            s.database = value;
        } else if (long_name == "--site") {
            s.site = value;
        } else if (long_name == "--games-per-minute") {
            if (!number(value, 1, 1000000, n)) return fail("option '--games-per-minute' takes 1 to 1000000");
            s.games_per_minute = static_cast<int>(n);
        } else if (long_name == "--read-timeout") {
            if (!number(value, 1, 3600, n)) return fail("option '--read-timeout' takes 1 to 3600 seconds");
            s.read_timeout_s = static_cast<int>(n);
        } else {
            if (!number(value, 0, 100000, n)) return fail("option '--replay-queue' takes 0 to 100000");
            s.replay_queue = static_cast<std::size_t>(n);
        }
    }
    if (help) {
        result.action = Options::Action::Help;
        result.text = help_text;
        return result;
    }
    if (version) {
        result.action = Options::Action::Version;
        result.text = program + " " + QUORVAX_VERSION + "\n";
        return result;
    }
    if (command.empty())
        return fail("say what to do: quorvax-scores serve [OPTION...] (see --help)");
    if (command != "serve") {
        for (const std::string& o : seen)
            if (o != "--database") return fail("option '" + o + "' goes only with serve");
    }
    if (command == "serve") {
        result.action = Options::Action::Serve;
    } else if (command == "list") {
        result.action = Options::Action::List;
    } else {
        const std::size_t wanted = command == "remove" ? 1 : 2;
        if (operands.size() != wanted)
            return fail(command == "remove" ? "say which entry: quorvax-scores remove ID"
                                            : "say which entry and its new name: quorvax-scores rename ID NAME");
        long long id = 0;
        if (!number(operands[0], 1, 999999999999LL, id))
            return fail("an entry's ID is a whole number from 1, not '" + operands[0] + "'");
        result.id = id;
        result.action = command == "remove" ? Options::Action::Remove : Options::Action::Rename;
        if (wanted == 2) result.name = operands[1];
    }
    return result;
}

}  // namespace quorvax::scores
