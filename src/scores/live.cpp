/*
 * Serves live games and keeps them in memory in step with the store, which other servers may also
 * write. games_ maps ids to shared LiveGame objects holding the stored row, the lines with their
 * arrival times, a replay fed those lines, time marks and watchers. start stores a new row; take
 * judges a batch inside store_.live_change while feeding the replay, then publishes it; load,
 * refresh, heard, load_all and sweep bring memory up to the store; settle ranks an ended game
 * once; due turns lines, times and the end into server-sent events held back by delay_ms. Each
 * game's write_mutex orders writers and lets catch_up read lines, its mutex guards shared fields
 * briefly and is taken after write_mutex; mutex_ guards games_ and list_mutex_ the list watchers.
 */
#include "scores/live.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "scores/secret.h"
#include "script/sha256.h"
#include "version.h"

namespace quorvax::scores {

namespace {

using nlohmann::json;

api::Reply answer(int status, const json& body) {
    api::Reply r;
    r.status = status;
    // The replace handler writes bytes that are not UTF-8 as replacement characters instead of
    // throwing, so a name or line with such bytes still yields a body.
    r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return r;
}

// At most 18 digits keeps std::stoll from overflowing; an all-zero text such as "000" parses to 0
// and is refused by the next check, as is a sign or space by the digit check.
std::optional<std::int64_t> live_id(const std::string& text) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const std::int64_t id = std::stoll(text);
    if (id <= 0) return std::nullopt;
    return id;
}

const char* const bad_id = "a live game's id is a whole number from 1 to 999999999999999999";

std::string utc_of(std::int64_t ms) {
    // Milliseconds are cut to whole seconds and printed in UTC, e.g. 1700000000123 ms gives the
    // second 1700000000 in the form YYYY-MM-DDTHH:MM:SSZ.
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string end_text(const LiveRow& row) {
    // An empty or unknown `ended` gives an empty text.
    if (row.ended == "game_over") return "GAME OVER";
    if (row.ended == "quit") return "ended by 終了";
    if (row.ended == "abandoned") return "abandoned: the player was gone";
    return "";
}

// What watchers and the list show of a game (its lock held).
json state_json(const LiveGame& g, const LiveSettings& settings) {
    // live_mark is true while `broke` is empty; started is the time the seed was drawn; watchers
    // counts the game's open event streams.
    json j{{"id", g.row.id},
           {"name", g.row.name},
           {"score", g.score},
           {"stage", g.stage},
           {"lives", g.lives},
           {"length_ms", g.row.length_ms},
           {"lines", g.row.lines},
           {"started", utc_of(g.row.drawn_ms)},
           {"watchers", g.watchers.size()},
           {"live_mark", g.row.broke.empty()},
           {"hidden_ms", g.row.hidden_ms},
           {"hidden_count", g.row.hidden_count},
           {"events", "/api/live/" + std::to_string(g.row.id) + "/events"},
           {"delay_ms", settings.delay_ms}};
    if (!g.row.broke.empty()) {
        j["broke"] = g.row.broke;
        j["broke_why"] = g.row.broke_why;
    }
    // A game still playing shows "ended": null rather than an empty string.
    j["ended"] = g.row.ended.empty() ? json(nullptr) : json(g.row.ended);
    return j;
}

}  // namespace

// Every stored time of a live game (drawn_ms, last_ms, arrival times, ended_ms) is this wall-clock
// count, so ages are plain differences.
std::int64_t unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

LiveTable::LiveTable(Store& store, LiveSettings settings, std::function<void(const std::string&)> log)
    : store_(store), settings_(settings), log_(std::move(log)) {}

// The seed and the game's key are made before anything is stored; only the key's hash goes into
// the row, and the plain key leaves only in this reply. store_.start_live applies the claim on the
// name and the most_games cap and may refuse as forbidden, full or name_taken.
api::Reply LiveTable::start(const NameCheck& name, const std::string& authorization) {
    std::uint64_t seed = 0;
    const std::string key_text = new_key();
    random_bytes(&seed, sizeof seed);
    LiveRow row;
    row.key_hash = key_hash(key_text);
    row.seed = seed;
    row.name = name.name;
    row.name_key = name.key;
    row.drawn_ms = unix_ms();
    row.last_ms = row.drawn_ms;
    const api::Claiming claim = api::claiming(authorization);
    const Store::LiveStarted started = store_.start_live(row, settings_.most_games, &claim.claim);
    if (started.outcome == Store::LiveStarted::Outcome::forbidden) return api::name_forbidden(started.name);
    if (started.outcome == Store::LiveStarted::Outcome::full) {
        api::Reply r = api::refusal(503, "the table follows " + std::to_string(settings_.most_games) +
                                             " live games already: try again in a while");
        r.headers.emplace_back("Retry-After", "30");
        return r;
    }
    // The reply names the spelling the table holds so the client can play under it.
    if (started.outcome == Store::LiveStarted::Outcome::name_taken)
        return answer(409, json{{"error", "the name looks the same as \"" + started.name +
                                              "\", which is in the table already: play as \"" +
                                              started.name + "\" or choose another"},
                                {"name", started.name}});
    // The id exists only once the row is stored; the game is entered in games_ before
    // list_changed, so list watchers woken by it already find it.
    row.id = started.id;
    auto game = std::make_shared<LiveGame>();
    game->row = row;
    game->replay = std::make_unique<LiveReplay>();
    {
        std::lock_guard lock(mutex_);
        games_[row.id] = game;
    }
    list_changed();
    const std::string path = "/api/live/" + std::to_string(row.id);
    api::Reply r = answer(201, json{{"id", row.id},
                                    {"seed", std::to_string(seed)},
                                    {"key", key_text},
                                    {"lines", path + "/lines"},
                                    {"events", path + "/events"},
                                    {"ahead_ms", settings_.ahead_ms},
                                    {"late_ms", settings_.late_ms},
                                    {"abandon_ms", settings_.abandon_ms},
                                    {"batch_lines", settings_.batch_lines},
                                    {"batch_bytes", settings_.batch_bytes}});
    // The name's own key, shown this once; "key" above is the game's.
    if (started.claimed) {
        // The body is parsed again to add player_key; only the request whose game claimed the name
        // ever sees that key.
        json body = json::parse(r.body);
        body["player_key"] = claim.key;
        r.body = body.dump();
    }
    r.headers.emplace_back("Location", path);
    return r;
}

std::shared_ptr<LiveGame> LiveTable::find(std::int64_t id) {
    {
        std::lock_guard lock(mutex_);
        // A game already in memory is answered without touching the store; any other id is read
        // from the store, and nullptr means no row.
        if (const auto found = games_.find(id); found != games_.end()) return found->second;
    }
    return load(id);
}

// Reads the game and its lines from the database into memory, and replays them.
std::shared_ptr<LiveGame> LiveTable::load(std::int64_t id) {
    const auto row = store_.live(id);
    if (!row) return nullptr;
    std::shared_ptr<LiveGame> game;
    {
        std::lock_guard lock(mutex_);
        // Another thread may have made this slot between the read and the lock, so a slot is
        // created only when empty and one LiveGame stays per id. A new slot has no key_hash until
        // refresh copies the row in, so list and playing skip it meanwhile.
        auto& slot = games_[id];
        if (!slot) {
            slot = std::make_shared<LiveGame>();
            slot->row.id = id;
            slot->idle_since_ms = unix_ms();
        }
        game = slot;
    }
    refresh(game, *row);
    return game;
}

// Brings the game in memory up to the row and lines stored (by this server or another).
void LiveTable::refresh(const std::shared_ptr<LiveGame>& game, const LiveRow& read_before) {
    // settle does store work and takes game->mutex itself, so it runs only after both locks here
    // are released.
    bool settle_it = false;
    {
        std::lock_guard writing(game->write_mutex);
        // Read again here: a row read before this server's last batch was stored would take
        // the game back.
        const auto now = store_.live(read_before.id);
        if (!now) return;
        const LiveRow& row = *now;
        // Only lines past the ones in memory are read; `arrived` comes back beside them, one time
        // per line.
        const std::size_t had = game->lines.size();
        std::vector<std::int64_t> arrived;
        std::vector<std::string> lines;
        if (row.lines > static_cast<std::int64_t>(had))
            lines = store_.live_lines(row.id, static_cast<std::int64_t>(had), &arrived);
        {
            std::lock_guard lock(game->mutex);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                game->lines.push_back(std::move(lines[i]));
                game->arrived.push_back(arrived[i]);
            }
        }
        // catch_up needs write_mutex held, as here, because it reads the lines outside
        // game->mutex.
        catch_up(*game);
        std::lock_guard lock(game->mutex);
        // news compares with the row held before: a fresh slot still has an empty key_hash, so its
        // first refresh always wakes watchers and the list.
        const bool news = row.lines != game->row.lines || row.ended != game->row.ended ||
                          row.entry_id != game->row.entry_id || row.refused != game->row.refused ||
                          row.broke != game->row.broke || row.length_ms != game->row.length_ms ||
                          game->row.key_hash.empty();
        game->row = row;
        told_time(*game, row.last_ms, unix_ms());
        // An ended row whose end text is not yet made is settled once the locks are gone.
        settle_it = !row.ended.empty() && game->end.empty();
        if (news) changed(*game);
    }
    if (settle_it) settle(game);
}

// Feeds the replay the lines it has not had (a new replay from the first when it has none).
void LiveTable::catch_up(LiveGame& g) {
    if (!g.replay) {
        g.replay = std::make_unique<LiveReplay>();
        g.fed = 0;
    }
    std::size_t count;
    {
        std::lock_guard lock(g.mutex);
        count = g.lines.size();
    }
    // Lines are only added under write_mutex, which the caller holds: reading them is safe.
    while (g.fed < count) {
        // The second argument counts lines from 1, the first line being 1.
        if (auto fault = g.replay->feed(g.lines[g.fed], g.fed + 1)) {
            // Stored lines were checked before they were stored; a newer program's check?
            log_("live game " + std::to_string(g.row.id) + ": its stored lines do not replay: " + fault->message);
            // A stored line that does not replay stops feeding for good: fed jumps to the count so
            // later calls do not log the same fault again.
            g.fed = count;
            break;
        }
        ++g.fed;
    }
    std::lock_guard lock(g.mutex);
    // Score, stage and lives are published under the game's mutex for readers that do not hold
    // write_mutex.
    g.score = g.replay->score();
    g.stage = g.replay->stage();
    g.lives = g.replay->lives();
}

api::Reply LiveTable::take(const std::string& id_text, std::string_view authorization, std::string_view body) {
    const auto id = live_id(id_text);
    if (!id) return api::refusal(400, bad_id);
    const auto game = find(*id);
    if (!game) return api::refusal(404, "no live game " + std::to_string(*id));
    // The body: {"from": N, "lines": [...], "now": MS, "hidden_ms": MS, "hidden_count": N}.
    json batch;
    try {
        // Parsing failure and a wrong shape are refused before the key is checked or anything is
        // written.
        batch = json::parse(body);
    } catch (const json::exception&) {
        return api::refusal(400, "the body is JSON: {\"from\": N, \"lines\": [TEXT...], \"now\": MS}");
    }
    // An absent field passes and leaves its variable at -1; a present one must be an integer from
    // 0.
    const auto number = [&](const char* name, std::int64_t& out) -> bool {
        const auto v = batch.find(name);
        if (v == batch.end()) return true;
        if (!v->is_number_integer() || v->get<std::int64_t>() < 0) return false;
        out = v->get<std::int64_t>();
        return true;
    };
    // -1 marks "not given". It drops out of the later maxima: std::max(stored hidden_ms, -1) keeps
    // the stored value, and std::min(-1, wall + ahead_ms) is -1, which the max for length_ms
    // ignores.
    std::int64_t from = -1, now_claimed = -1, hidden_ms = -1, hidden_count = -1;
    if (!batch.is_object() || !batch.contains("from") || !number("from", from) || from < 0)
        return api::refusal(400, "say where the batch begins: \"from\", the index of its first line (0 for the first)");
    if (!number("now", now_claimed) || !number("hidden_ms", hidden_ms) || !number("hidden_count", hidden_count))
        return api::refusal(400, "\"now\", \"hidden_ms\" and \"hidden_count\" are whole numbers from 0");
    std::vector<std::string> lines;
    if (const auto l = batch.find("lines"); l != batch.end()) {
        if (!l->is_array()) return api::refusal(400, "\"lines\" is an array of texts");
        // A batch with more lines than batch_lines is refused with 413 before any line is read.
        if (l->size() > settings_.batch_lines)
            return api::refusal(413, "a batch holds at most " + std::to_string(settings_.batch_lines) + " lines");
        for (const json& line : *l) {
            if (!line.is_string()) return api::refusal(400, "\"lines\" is an array of texts");
            lines.push_back(line.get<std::string>());
        }
    }
    std::string key_hash;
    {
        std::lock_guard lock(game->mutex);
        // The hash is copied under the lock, and the comparison of the hash of the sent key with
        // it takes the same time whatever the texts hold.
        key_hash = game->row.key_hash;
    }
    if (!same_in_constant_time(scores::key_hash(bearer_key(authorization)), key_hash)) {
        api::Reply r = api::refusal(401, "send the game's key: Authorization: Bearer KEY");
        r.headers.emplace_back("WWW-Authenticate", "Bearer");
        return r;
    }

    // One arrival time stands for every line of the batch.
    const std::int64_t arrived = unix_ms();
    std::optional<api::Reply> refused;
    bool repeated_end = false;
    std::size_t taken = 0;
    bool ended_now = false;
    // Held through the store change, so one writer at a time feeds this game's replay and appends
    // lines; `had` is read under it.
    std::unique_lock writing(game->write_mutex);
    const std::size_t had = game->lines.size();
    std::vector<std::string> new_lines;
    std::vector<std::string> stored_before;  // lines another server stored, read in the transaction
    std::vector<std::int64_t> arrived_before;
    std::optional<LiveRow> after;
    try {
        after = store_.live_change(*id, [&](const LiveRow& stored, const Store::LiveLinesReader& read)
                                             -> std::optional<LiveUpdate> {
            // Cleared first, so each run of this callback collects the other server's lines
            // afresh.
            stored_before.clear();
            arrived_before.clear();
            // Lines another server stored since memory last had them are appended and replayed
            // before this batch is judged, so the comparison below runs against everything stored.
            if (stored.lines > static_cast<std::int64_t>(had)) {
                stored_before = read(static_cast<std::int64_t>(had), &arrived_before);
                std::lock_guard lock(game->mutex);
                for (std::size_t i = 0; i < stored_before.size(); ++i) {
                    game->lines.push_back(stored_before[i]);
                    game->arrived.push_back(arrived_before[i]);
                }
            }
            catch_up(*game);
            const std::int64_t acked = stored.lines;
            // A batch that begins past the stored lines leaves a gap and is refused with the count
            // to resend from; an ended game gets the end's message instead.
            if (from > acked) {
                refused = answer(409, json{{"error", "the batch begins at line " + std::to_string(from) +
                                                         " but the table has " + std::to_string(acked) +
                                                         ": send from " + std::to_string(acked)},
                                           {"acked", acked}});
                if (!stored.ended.empty())
                    refused = answer(409, json{{"error", "the game has ended (" + end_text(stored) + "): it takes no more lines"},
                                               {"acked", acked}, {"ended", stored.ended}});
                return std::nullopt;
            }
            const std::size_t overlap = static_cast<std::size_t>(std::min<std::int64_t>(acked - from, static_cast<std::int64_t>(lines.size())));
            for (std::size_t i = 0; i < overlap; ++i)
                if (lines[i] != game->lines[static_cast<std::size_t>(from) + i]) {
                    refused = answer(409, json{{"error", "line " + std::to_string(from + static_cast<std::int64_t>(i)) +
                                                             " differs from the one the table has: acknowledged lines never change"},
                                               {"acked", acked}});
                    return std::nullopt;
                }
            if (!stored.ended.empty()) {
                // A batch of lines taken before the end, sent again, is answered as any batch
                // sent again is; one with new lines is refused: they come after the end.
                if (overlap == lines.size()) {
                    repeated_end = true;
                    return std::nullopt;
                }
                refused = answer(409, json{{"error", "the game has ended (" + end_text(stored) + "): it takes no more lines"},
                                           {"acked", acked}, {"ended", stored.ended}});
                return std::nullopt;
            }
            LiveUpdate update;
            update.row = stored;
            update.arrived_ms = arrived;
            LiveRow& row = update.row;
            std::vector<std::int64_t> times;  // the virtual time after each new line
            // Feeding stops once the replay reports an end; lines after it are not taken and show
            // in the reply as "ignored".
            for (std::size_t i = overlap; i < lines.size() && game->replay->ended() == LiveEnd::none; ++i) {
                const std::size_t index = static_cast<std::size_t>(from) + i;
                if (auto fault = game->replay->feed(lines[i], index + 1)) {
                    // This batch's lines are not stored on a fault, so the replay that was fed
                    // some of them is dropped and rebuilt from the stored lines after the
                    // transaction.
                    game->replay.reset();  // made again from the lines taken
                    refused = answer(fault->status, json{{"error", fault->message}, {"acked", acked}});
                    return std::nullopt;
                }
                // fed follows each line the replay has had, so catch_up does not feed it again.
                ++game->fed;
                update.lines.push_back(lines[i]);
                times.push_back(game->replay->now());
            }
            taken = update.lines.size();
            new_lines = update.lines;
            row.lines = acked + static_cast<std::int64_t>(taken);
            // wall is the milliseconds since the seed was drawn. Example for length_ms: stored
            // 5000, replay at 5200, claimed now 9000, wall 6000, ahead_ms 2000: std::min(9000,
            // 8000) is 8000, the largest of the three, so 8000.
            const std::int64_t wall = arrived - row.drawn_ms;
            // The game's time as the player tells it (what watchers may play up to): the
            // lines' or the batch's `now`, never back and never past what the wall clock
            // allows; once the game has ended, where its last line left it.
            row.length_ms = game->replay->ended() != LiveEnd::none
                                ? game->replay->now()
                                : std::max({stored.length_ms, game->replay->now(),
                                            std::min(now_claimed, wall + settings_.ahead_ms)});
            row.last_ms = arrived;
            row.hidden_ms = std::max(row.hidden_ms, hidden_ms);
            row.hidden_count = std::max(row.hidden_count, hidden_count);
            // The live mark's rules, the first breach kept.
            const std::int64_t virtual_now = std::max(row.length_ms, now_claimed);
            if (row.broke.empty() && virtual_now > wall + settings_.ahead_ms) {
                row.broke = "ahead";
                row.broke_why = "the game's virtual time (" + std::to_string(virtual_now) +
                                " ms) ran ahead of the time since the table drew its seed (" +
                                std::to_string(wall) + " ms)";
            }
            for (std::size_t i = 0; i < times.size() && row.broke.empty(); ++i) {
                // A line counts as played at the seed's time plus its virtual time plus the time
                // hidden. Example: drawn 0, virtual 3000, hidden 500, arrived 6000, late_ms 2000:
                // 6000 - 3500 = 2500 exceeds 2000, so "late".
                const std::int64_t played = row.drawn_ms + times[i] + row.hidden_ms;
                if (arrived - played > settings_.late_ms) {
                    row.broke = "late";
                    row.broke_why = "line " + std::to_string(acked + static_cast<std::int64_t>(i)) + " came " +
                                    std::to_string(arrived - played) + " ms after it was played (at most " +
                                    std::to_string(settings_.late_ms) + " ms)";
                }
            }
            const auto seed = game->replay->seed();
            // The seed is checked only once the replay has begun or ended and reports a seed.
            if (row.broke.empty() && (game->replay->began() || game->replay->ended() != LiveEnd::none) && seed &&
                *seed != row.seed) {
                row.broke = "seed";
                row.broke_why = "the game was played with seed " + std::to_string(*seed) +
                                ", not the one the table drew for it";
            }
            // The end is stamped with the batch's arrival; due holds the end event back from that
            // time by delay_ms.
            if (const LiveEnd end = game->replay->ended(); end != LiveEnd::none) {
                row.ended = end == LiveEnd::game_over ? "game_over" : "quit";
                row.ended_ms = arrived;
            }
            return update;
        });
    } catch (...) {
        // Not stored: the replay, fed lines that are not, is made again from those that are.
        game->replay.reset();
        catch_up(*game);
        throw;
    }
    // Past this check the row as stored is at hand, also when the callback refused the batch or
    // found it repeated.
    if (!after) return api::refusal(404, "no live game " + std::to_string(*id));
    if (repeated_end) {
        // write_mutex is released before settling, as refresh does, so the ranking's store work
        // does not hold up other writers.
        writing.unlock();
        settle(game);
        std::lock_guard lock(game->mutex);
        // "ignored" counts the lines the table did not take from this batch: with 5 lines from 7
        // and 11 lines stored after, 5 - 4 = 1.
        json out{{"acked", after->lines}, {"taken", 0},
                 {"ignored", lines.size() - std::min<std::size_t>(lines.size(), static_cast<std::size_t>(after->lines - from))},
                 {"score", game->score}, {"stage", game->stage}, {"lives", game->lives},
                 {"length_ms", after->length_ms}, {"live_mark", after->broke.empty()}, {"ended", after->ended}};
        if (!after->broke.empty()) {
            out["broke"] = after->broke;
            out["broke_why"] = after->broke_why;
        }
        if (!game->end.empty()) out["end"] = json::parse(game->end);
        return answer(200, out);
    }
    if (refused) {
        // A replay dropped on a line's fault is rebuilt from the lines stored.
        if (!game->replay) catch_up(*game);
        std::lock_guard lock(game->mutex);
        game->row = *after;  // as stored, with what another server may have stored
        // Watchers are woken only when lines from another server arrived during the transaction.
        if (!stored_before.empty()) changed(*game);
        return std::move(*refused);
    }
    std::unique_lock lock(game->mutex);
    // The new lines enter memory only after the store took them, each with the batch's arrival
    // time.
    for (std::string& line : new_lines) {
        game->lines.push_back(std::move(line));
        game->arrived.push_back(arrived);
    }
    // Compared with the row held before it is replaced, so a batch that ends the game settles it
    // once.
    ended_now = game->row.ended.empty() && !after->ended.empty();
    game->row = *after;
    // Both times are the arrival: the mark becomes due delay_ms after it, and marks older than the
    // last due one are dropped.
    told_time(*game, arrived, arrived);
    game->score = game->replay->score();
    game->stage = game->replay->stage();
    game->lives = game->replay->lives();
    changed(*game);
    // Same counts as the resend reply, with "taken" the new lines stored.
    json out{{"acked", after->lines},
              {"taken", taken},
              {"ignored", lines.size() - std::min<std::size_t>(lines.size(), static_cast<std::size_t>(after->lines - from))},
              {"score", game->score},
              {"stage", game->stage},
              {"lives", game->lives},
              {"length_ms", after->length_ms},
              {"live_mark", after->broke.empty()},
              {"ended", after->ended.empty() ? json(nullptr) : json(after->ended)}};
    if (!after->broke.empty()) {
        out["broke"] = after->broke;
        out["broke_why"] = after->broke_why;
    }
    // Both locks are released before settle, which takes game->mutex itself.
    lock.unlock();
    writing.unlock();
    // Only the batch that ended the game settles it here, adding the end to its reply.
    if (ended_now) {
        settle(game);
        std::lock_guard again(game->mutex);
        if (!game->end.empty()) out["end"] = json::parse(game->end);
    }
    return answer(200, out);
}

// An ended game ranked (unless abandoned) as a recording of its lines is, once: the server
// that ended it does it at once; any server does it later when that one could not.
void LiveTable::settle(const std::shared_ptr<LiveGame>& game) {
    // Settling copies what it needs under the lock, verifies and stores without it, then writes
    // back under the lock; the check again at the end keeps a second settle that ran meanwhile
    // from making a second end.
    std::string text;
    LiveRow row;
    {
        std::lock_guard lock(game->mutex);
        if (!game->end.empty() || game->row.ended.empty()) return;
        row = game->row;
        // The recording text is built only when it will be verified: not abandoned, not yet
        // ranked, not yet refused.
        if (row.ended != "abandoned" && row.entry_id == 0 && row.refused.empty()) {
            for (const std::string& line : game->lines) {
                text += line;
                text += '\n';
            }
        }
    }
    std::optional<std::int64_t> rank, live_rank;
    if (row.ended != "abandoned") {
        std::optional<Entry> entry;
        if (row.entry_id != 0) {
            // Ranked before (here or by another server): the stored entry is read for its ranks.
            entry = store_.get(row.entry_id);
        } else if (row.refused.empty()) {
            const Verdict verdict = verify_recording(text);
            if (const auto* no = std::get_if<Refusal>(&verdict)) {
                row.refused = no->message;
                store_.live_refused(row.id, row.refused);
            } else {
                const Verified& v = std::get<Verified>(verdict);
                Entry e;
                e.name = row.name;
                e.name_key = row.name_key;
                // Scores above INT64_MAX are stored as INT64_MAX.
                e.score = static_cast<std::int64_t>(std::min<std::uint64_t>(v.score, INT64_MAX));
                e.stage = v.stage;
                e.length_ms = v.length_ms;
                e.seed = v.seed;
                e.sha256 = script::sha256_hex(v.stored);
                e.game = v.game;
                e.received = utc_of(unix_ms());
                e.version = QUORVAX_VERSION;
                e.live_id = row.id;
                e.live_broke = row.broke;
                // A seed that differs from the drawn one removes the live mark even when the row's
                // own checks had not.
                if (e.live_broke.empty() && v.seed != row.seed) e.live_broke = "seed";
                e.live_mark = e.live_broke.empty();
                const Store::Added added = store_.add(e, v.stored);
                if (added.outcome == Store::Added::Outcome::created) {
                    e.id = added.id;
                    row.entry_id = added.id;
                    entry = e;
                } else if (added.outcome == Store::Added::Outcome::same_game) {
                    // Another server ranked it first, or the same game came as a file.
                    const auto again = store_.live(row.id);
                    // The row is read again to learn whether another server linked its entry; if
                    // not, the refusal text names the entry already there and stays in memory
                    // only.
                    if (again && again->entry_id != 0) {
                        row.entry_id = again->entry_id;
                        entry = store_.get(row.entry_id);
                    } else {
                        row.refused = "the same game is in the table already (entry " + std::to_string(added.id) + ")";
                    }
                } else {
                    // The remaining outcome is stored as a refusal so no server tries to rank the
                    // game again.
                    row.refused = "the name is held by another spelling";
                    store_.live_refused(row.id, row.refused);
                }
            }
        }
        if (entry) {
            // The rank among all games, and, for a game with the live mark, its rank among
            // live-marked games.
            rank = store_.rank(*entry, std::nullopt);
            if (entry->live_mark) live_rank = store_.rank(*entry, std::nullopt, true);
        }
    }
    std::lock_guard lock(game->mutex);
    if (!game->end.empty()) return;
    game->row.entry_id = row.entry_id;
    game->row.refused = row.refused;
    set_end(*game, rank, live_rank);
    changed(*game);
    if (row.ended == "abandoned")
        log_("live game " + std::to_string(row.id) + " abandoned after " + std::to_string(row.lines) + " lines");
    else if (row.entry_id != 0)
        log_("live game " + std::to_string(row.id) + " ranked: /api/games/" + std::to_string(row.entry_id) + " (" +
             row.name + (row.broke.empty() ? ", live" : ", without the live mark: " + row.broke) + ")");
}

// The end is the game's state without the watcher count, plus how it ended and its entry, ranks
// and refusal (null when absent). idle_since_ms restarts so sweep keeps the ended game in memory
// while late watchers may still want it.
void LiveTable::set_end(LiveGame& g, std::optional<std::int64_t> rank, std::optional<std::int64_t> live_rank) {
    json end = state_json(g, settings_);
    end.erase("watchers");
    end["how"] = end_text(g.row);
    end["entry"] = g.row.entry_id != 0 ? json("/api/games/" + std::to_string(g.row.entry_id)) : json(nullptr);
    end["rank"] = rank ? json(*rank) : json(nullptr);
    end["live_rank"] = live_rank ? json(*live_rank) : json(nullptr);
    end["refused"] = g.row.refused.empty() ? json(nullptr) : json(g.row.refused);
    g.end = end.dump(-1, ' ', false, json::error_handler_t::replace);
    g.idle_since_ms = unix_ms();
}

void LiveTable::changed(LiveGame& g) {
    // Callers hold the game's mutex; every watcher of the game is woken, then the list's watchers.
    for (auto& [token, wake] : g.watchers) wake();
    list_changed();
}

void LiveTable::list_changed() {
    std::lock_guard lock(list_mutex_);
    // The version lets list_event tell a list watcher whether anything happened since it last
    // looked.
    ++list_version_;
    for (auto& [token, wake] : list_watchers_) wake();
}

api::Reply LiveTable::game(const std::string& id_text) {
    const auto id = live_id(id_text);
    if (!id) return api::refusal(400, bad_id);
    const auto g = find(*id);
    if (!g) return api::refusal(404, "no live game " + std::to_string(*id));
    std::lock_guard lock(g->mutex);
    json body = state_json(*g, settings_);
    if (!g->end.empty()) body["end"] = json::parse(g->end);
    return answer(200, body);
}

api::Reply LiveTable::list() {
    std::vector<std::shared_ptr<LiveGame>> games;
    {
        std::lock_guard lock(mutex_);
        // Games are listed in the reverse of games_'s order; only games still playing and with
        // their row loaded (key_hash set) are shown.
        for (auto it = games_.rbegin(); it != games_.rend(); ++it) games.push_back(it->second);
    }
    json rows = json::array();
    for (const auto& g : games) {
        std::lock_guard lock(g->mutex);
        if (g->row.ended.empty() && !g->row.key_hash.empty()) rows.push_back(state_json(*g, settings_));
    }
    return answer(200, json{{"games", rows}, {"delay_ms", settings_.delay_ms}});
}

void LiveTable::load_all() {
    // Every open row in the store is made a game in memory and refreshed; last_load_ms_ lets sweep
    // space these reloads 5 s apart.
    for (const LiveRow& row : store_.live_open()) {
        std::shared_ptr<LiveGame> game;
        {
            std::lock_guard lock(mutex_);
            auto& slot = games_[row.id];
            if (!slot) {
                slot = std::make_shared<LiveGame>();
                slot->row.id = row.id;
                slot->idle_since_ms = unix_ms();
            }
            game = slot;
        }
        refresh(game, row);
    }
    last_load_ms_ = unix_ms();
}

void LiveTable::heard(std::int64_t id) {
    // Id 0 asks for every open game to be loaded again.
    if (id == 0) return load_all();
    std::shared_ptr<LiveGame> game;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = games_.find(id); found != games_.end()) game = found->second;
    }
    if (!game) {
        // A game not in memory is read from the store, if it is there.
        load(id);
        return;
    }
    if (const auto row = store_.live(id)) refresh(game, *row);
}

void LiveTable::sweep() {
    const std::int64_t now = unix_ms();
    // Written only when a game played looks gone (its last batch as this server knows it):
    // an idle table is not written to every second.
    bool maybe_gone = false;
    {
        // Checks only memory: the store is written only when some game playing has sent nothing
        // for abandon_ms.
        std::lock_guard lock(mutex_);
        for (const auto& [id, g] : games_) {
            std::lock_guard game_lock(g->mutex);
            maybe_gone = maybe_gone || (g->row.ended.empty() && !g->row.key_hash.empty() &&
                                        g->row.last_ms < now - settings_.abandon_ms);
        }
    }
    if (maybe_gone)
        for (const std::int64_t id : store_.live_abandon(now - settings_.abandon_ms, now)) heard(id);
    // On PostgreSQL, what another server did and no news told (a notice lost with a connection).
    if (store_.shared() && now - last_load_ms_ >= 5000) load_all();
    std::vector<std::shared_ptr<LiveGame>> unsettled;
    {
        std::lock_guard lock(mutex_);
        for (auto it = games_.begin(); it != games_.end();) {
            LiveGame& g = *it->second;
            std::lock_guard game_lock(g.mutex);
            if (!g.row.ended.empty() && g.end.empty()) unsettled.push_back(it->second);
            if (!g.watchers.empty()) g.idle_since_ms = now;
            // A game leaves memory once it has ended or was never filled and nobody has watched it
            // for delay_ms plus 60 s; e.g. with delay_ms 10000, 70 s. Watched games keep their
            // idle time at now.
            const bool idle = (!g.row.ended.empty() || g.row.key_hash.empty()) &&
                              now - g.idle_since_ms > settings_.delay_ms + 60'000;
            it = idle ? games_.erase(it) : std::next(it);
        }
    }
    // Ended games without an end are settled after the lock on games_ is released.
    for (const auto& g : unsettled) settle(g);
}

std::optional<std::uint64_t> LiveTable::watch(LiveGame& game, std::function<void()> wake) {
    std::lock_guard lock(game.mutex);
    // The game's watcher cap is checked first; the count of all streams is raised and lowered
    // again if it was already at the cap, so it never stays above it.
    if (game.watchers.size() >= settings_.watchers_per_game) return std::nullopt;
    if (streams_.fetch_add(1) >= settings_.streams) {
        --streams_;
        return std::nullopt;
    }
    const std::uint64_t token = next_token_++;
    game.watchers[token] = std::move(wake);
    list_changed();
    return token;
}

void LiveTable::unwatch(LiveGame& game, std::uint64_t token) {
    std::lock_guard lock(game.mutex);
    // The stream count falls only when the token was there, so unwatching twice does not lower it
    // twice.
    if (game.watchers.erase(token) != 0) --streams_;
    game.idle_since_ms = unix_ms();
    list_changed();
}

std::optional<std::uint64_t> LiveTable::watch_list(std::function<void()> wake) {
    // List watchers share the same cap on all streams with game watchers.
    if (streams_.fetch_add(1) >= settings_.streams) {
        --streams_;
        return std::nullopt;
    }
    std::lock_guard lock(list_mutex_);
    const std::uint64_t token = next_token_++;
    list_watchers_[token] = std::move(wake);
    return token;
}

void LiveTable::unwatch_list(std::uint64_t token) {
    std::lock_guard lock(list_mutex_);
    if (list_watchers_.erase(token) != 0) --streams_;
}

// Builds the event text one watcher is due: lines whose arrival plus delay_ms has passed, from
// place.next on, while the text is under max_bytes (a line may carry it past); then the newest due
// time mark, then the end. wait_ms becomes the soonest time something not yet due will be, and -1
// whenever there is text to send.
LiveTable::Due LiveTable::due(LiveGame& g, Place& place, std::int64_t now_ms, std::size_t max_bytes) {
    Due d;
    const auto wait = [&](std::int64_t at) {
        if (d.wait_ms < 0 || at - now_ms < d.wait_ms) d.wait_ms = at - now_ms;
    };
    std::lock_guard lock(g.mutex);
    while (place.next < g.lines.size() && d.text.size() < max_bytes) {
        const std::int64_t at = g.arrived[place.next] + settings_.delay_ms;
        if (at > now_ms) {
            wait(at);
            break;
        }
        // The event id is the line's index, so a watcher reconnecting with Last-Event-ID can
        // resume at the line after it.
        d.text += "id: " + std::to_string(place.next) + "\nevent: line\ndata: " + g.lines[place.next] + "\n\n";
        ++place.next;
    }
    // The newest time that is due and follows only lines the watcher has; no id, so that
    // Last-Event-ID stays a line's. A watcher still being sent lines that are due (one that
    // came late) is told only the newest, once it has them all.
    bool time_held = place.next < g.lines.size() && g.arrived[place.next] + settings_.delay_ms <= now_ms;
    // time_held is true while lines due remain unsent. Marks are tried newest first: one not yet
    // due only sets the wait; the first due one is sent unless it counts lines the watcher lacks
    // or is not newer than the time it was told.
    for (auto mark = g.times.rbegin(); mark != g.times.rend() && !time_held; ++mark) {
        const std::int64_t at = mark->arrived_ms + settings_.delay_ms;
        if (at > now_ms) {
            wait(at);
            continue;
        }
        if (mark->lines > place.next || mark->time_ms <= place.time_ms) break;
        // After the first time told, a watcher hears at most one time every time_every_ms; holding
        // the time also holds back the end.
        if (place.time_ms >= 0 && now_ms - place.told_ms < time_every_ms) {
            wait(place.told_ms + time_every_ms);
            time_held = true;  // and the end after it
            break;
        }
        d.text += "event: time\ndata: " + std::to_string(mark->time_ms) + "\n\n";
        place.time_ms = mark->time_ms;
        place.told_ms = now_ms;
        break;
    }
    // The end comes only after every line and the newest time, delay_ms after the game ended; its
    // id is the line count, one past the last line's.
    if (place.next >= g.lines.size() && d.text.size() < max_bytes && !g.end.empty() && !time_held) {
        const std::int64_t at = g.row.ended_ms + settings_.delay_ms;
        if (at > now_ms) {
            wait(at);
        } else {
            d.text += "id: " + std::to_string(g.lines.size()) + "\nevent: end\ndata: " + g.end + "\n\n";
            d.end = true;
        }
    }
    if (!d.text.empty()) d.wait_ms = -1;
    return d;
}

// A mark is kept only when the game's time grew: 0 is where every game starts. The front mark is
// dropped while the one after it is already due, so of the marks due at most the newest stays.
void LiveTable::told_time(LiveGame& g, std::int64_t arrived_ms, std::int64_t now_ms) {
    // Every game starts at 0: only a later time is news.
    if (g.row.length_ms <= (g.times.empty() ? 0 : g.times.back().time_ms)) return;
    g.times.push_back({arrived_ms, g.lines.size(), g.row.length_ms});
    while (g.times.size() > 1 && g.times[1].arrived_ms + settings_.delay_ms <= now_ms) g.times.pop_front();
}

std::size_t LiveTable::playing() {
    std::size_t n = 0;
    std::lock_guard lock(mutex_);
    for (const auto& [id, g] : games_) {
        std::lock_guard game_lock(g->mutex);
        // Counts games playing with their row loaded, as list shows them.
        n += g->row.ended.empty() && !g->row.key_hash.empty();
    }
    return n;
}

std::optional<std::pair<std::uint64_t, std::string>> LiveTable::list_event(std::uint64_t seen) {
    std::uint64_t version;
    {
        std::lock_guard lock(list_mutex_);
        version = list_version_;
    }
    // Nothing new since the version the watcher saw; otherwise the whole list is sent with the
    // version as its event id.
    if (version == seen) return std::nullopt;
    const api::Reply r = list();
    return std::make_pair(version, "id: " + std::to_string(version) + "\nevent: list\ndata: " + r.body + "\n\n");
}

}  // namespace quorvax::scores
