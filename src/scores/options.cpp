#include "scores/options.h"

#include <cstdint>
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
    "                            [--allow-origin LIST] [--metrics-from LIST]\n"
    "                            [--live-games N] [--live-ahead MS] [--live-late MS]\n"
    "                            [--live-abandon S] [--live-delay MS] [--live-watchers N]\n"
    "       quorvax-scores list [--database URL]\n"
    "       quorvax-scores remove [--database URL] [--] ID\n"
    "       quorvax-scores rename [--database URL] [--] ID NAME\n"
    "       quorvax-scores release [--database URL] [--] NAME\n"
    "       quorvax-scores new-key [--database URL] [--] NAME\n"
    "Serves the QUORVAX score table: players send recorded games, the server replays each on\n"
    "the game's core and ranks the score the replay shows. list, remove and rename are for\n"
    "the table's keeper: every entry, best first (ID, score, stage, length in ms, seed, time\n"
    "received, name, tab-separated); an entry taken out; an entry's name changed. A name is\n"
    "its player's from its first game, which is answered with the name's key; later games\n"
    "under it (or a name that looks the same) need that key. release forgets a name's key, so\n"
    "that the next game under it claims it; new-key gives it a new key, printed once.\n"
    "\n"
    "Options:\n"
    "  --listen ADDR:PORT    Where to listen (default 127.0.0.1:8430; port 0: any free one).\n"
    "  --database URL        sqlite:PATH (a file, created if missing) or\n"
    "                        postgresql://USER:PASSWORD@HOST/NAME, a database several\n"
    "                        servers may share (default sqlite:quorvax-scores.sqlite).\n"
    "  --site DIR            The built browser edition (make web: build-web/site), served\n"
    "                        at /play/.\n"
    "  --games-per-minute N  Games one client address may send a minute (default 10).\n"
    "  --read-timeout S      Seconds a request's whole header may take, and an idle\n"
    "                        connection is kept (default 5); a body and an answer may\n"
    "                        take 6 times as long.\n"
    "  --replay-queue N      Games that may wait for a replay before the server answers\n"
    "                        503 (default 32); replays run on as many threads as cores.\n"
    "  --allow-origin LIST   Origins (comma-separated, such as https://example.org) whose\n"
    "                        pages may send games, besides the table's own (default none).\n"
    "  --metrics-from LIST   Addresses or networks (comma-separated, such as 10.0.0.0/8)\n"
    "                        that may read /metrics (default 127.0.0.0/8,::1).\n"
    "  --live-games N        Live games played at once, over every server of the table\n"
    "                        (default 100); then POST /api/live answers 503.\n"
    "  --live-ahead MS       How far a live game's virtual time may run ahead of the\n"
    "                        time since its seed was drawn and keep the live mark\n"
    "                        (default 2000).\n"
    "  --live-late MS        How long after it was played a live game's line may come and\n"
    "                        keep the live mark (default 10000).\n"
    "  --live-abandon S      Seconds without a batch after which a live game ends as\n"
    "                        abandoned (default 120).\n"
    "  --live-delay MS       How far behind the player watchers follow (default 2000).\n"
    "  --live-watchers N     Watchers of one live game on this server (default 200).\n"
    "  -h, --help            Show this help and exit.\n"
    "  --version             Show the version and exit.\n"
    "  --                    Every argument after it is an operand, so a NAME may start\n"
    "                        with '-': quorvax-scores rename 7 -- -Ada-\n"
    "\n"
    "SIGTERM or SIGINT stops the server: the requests in flight are answered first, then it\n"
    "exits 0. While the database is away it answers 503, and serves again once it is back.\n"
    "Exit status: 0 after such a stop, or when a keeper's command is done; 1 when the\n"
    "database cannot be opened or is newer than this program, the address not listened on,\n"
    "or there is no entry ID; 2 for a bad command line or name.\n";

// A whole number in [least, most] from an option's text.
bool number(const std::string& text, long long least, long long most, long long& out) {
    if (text.empty()) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        if (out > (most - (c - '0')) / 10) return false;  // past most, and never past 2^63
        out = out * 10 + (c - '0');
    }
    return out >= least && out <= most;
}

// The items of a comma-separated list; empty ones left out.
std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> items;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        std::string item = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!item.empty()) items.push_back(item);
        if (comma == std::string::npos) return items;
        from = comma + 1;
    }
}

// SCHEME://HOST[:PORT], as a browser sends it in Origin: no path, no blanks.
bool origin_ok(const std::string& origin) {
    const std::size_t sep = origin.find("://");
    if (sep == std::string::npos || sep == 0 || sep + 3 == origin.size()) return false;
    for (char c : origin.substr(sep + 3))
        if (c == '/' || c == '?' || c == '#' || c == '@' || static_cast<unsigned char>(c) <= ' ') return false;
    return true;
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
    Options result;
    bool help = false, version = false, options_done = false;
    std::string command;
    std::vector<std::string> operands;
    std::set<std::string> seen;
    static const std::set<std::string> commands = {"serve", "list", "remove", "rename", "release", "new-key"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_done || a.size() < 2 || a[0] != '-') {
            if (command.empty() && commands.count(a)) command = a;
            else if (command == "remove" || command == "rename" || command == "release" || command == "new-key")
                operands.push_back(a);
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
                                                      "--replay-queue", "--allow-origin",
                                                      "--metrics-from", "--live-games", "--live-ahead",
                                                      "--live-late", "--live-abandon", "--live-delay",
                                                      "--live-watchers"};
        if (!valued.count(long_name) && long_name != "--help" && long_name != "--version") {
            if (command == "rename" || command == "remove")
                return fail("unknown option '" + name + "' (an operand that starts with '-' goes after --: " +
                            "quorvax-scores " + command + " ID -- NAME)");
            if (command == "release" || command == "new-key")
                return fail("unknown option '" + name + "' (a name that starts with '-' goes after --: " +
                            "quorvax-scores " + command + " -- NAME)");
            return fail("unknown option '" + name + "'");
        }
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
        } else if (long_name == "--replay-queue") {
            if (!number(value, 0, 100000, n)) return fail("option '--replay-queue' takes 0 to 100000");
            s.replay_queue = static_cast<std::size_t>(n);
        } else if (long_name == "--live-games") {
            if (!number(value, 0, 100000, n)) return fail("option '--live-games' takes 0 to 100000");
            s.live.most_games = n;
        } else if (long_name == "--live-ahead") {
            if (!number(value, 0, 600000, n)) return fail("option '--live-ahead' takes 0 to 600000 ms");
            s.live.ahead_ms = n;
        } else if (long_name == "--live-late") {
            if (!number(value, 0, 600000, n)) return fail("option '--live-late' takes 0 to 600000 ms");
            s.live.late_ms = n;
        } else if (long_name == "--live-abandon") {
            if (!number(value, 1, 86400, n)) return fail("option '--live-abandon' takes 1 to 86400 seconds");
            s.live.abandon_ms = n * 1000;
        } else if (long_name == "--live-delay") {
            if (!number(value, 0, 600000, n)) return fail("option '--live-delay' takes 0 to 600000 ms");
            s.live.delay_ms = n;
        } else if (long_name == "--live-watchers") {
            if (!number(value, 1, 100000, n)) return fail("option '--live-watchers' takes 1 to 100000");
            s.live.watchers_per_game = static_cast<std::size_t>(n);
        } else if (long_name == "--allow-origin") {
            s.allow_origins.clear();
            for (const std::string& o : split(value)) {
                if (!origin_ok(o))
                    return fail("option '--allow-origin' takes origins such as https://example.org, not '" + o + "'");
                s.allow_origins.push_back(o);
            }
        } else {
            s.metrics_from.clear();
            for (const std::string& a : split(value)) {
                const auto network = parse_network(a);
                if (!network)
                    return fail("option '--metrics-from' takes addresses or networks such as 10.0.0.0/8, not '" + a + "'");
                s.metrics_from.push_back(*network);
            }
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
    } else if (command == "release" || command == "new-key") {
        if (operands.size() != 1) return fail("say which name: quorvax-scores " + command + " NAME");
        result.name = operands[0];
        result.action = command == "release" ? Options::Action::Release : Options::Action::NewKey;
    } else {
        const std::size_t wanted = command == "remove" ? 1 : 2;
        if (operands.size() != wanted)
            return fail(command == "remove" ? "say which entry: quorvax-scores remove ID"
                                            : "say which entry and its new name: quorvax-scores rename ID NAME");
        long long id = 0;
        if (!number(operands[0], 1, INT64_MAX, id))
            return fail("an entry's ID is a whole number from 1 to " + std::to_string(INT64_MAX) + ", not '" +
                        operands[0] + "'");
        result.id = id;
        result.action = command == "remove" ? Options::Action::Remove : Options::Action::Rename;
        if (wanted == 2) result.name = operands[1];
    }
    return result;
}

}  // namespace quorvax::scores
