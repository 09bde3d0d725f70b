/*
 * Builds the score server's JSON replies from a Store. Each public function checks its query, then
 * either refuses with a status and an {"error": …} body or reads or writes the store and turns
 * entries into rows. answer serialises every JSON body. whole and paging parse numbers. entry_json
 * gives every game the same shape. list_scores hands over to list_board when a period is given.
 * challenge_seed turns a time into the UTC date used as the day's seed.
 */
#include "scores/api.h"

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "scores/names.h"
#include "scores/secret.h"
#include "script/sha256.h"
#include "version.h"

namespace quorvax::scores {

// The UTC date is packed as YYYYMMDD, so 14 December 2026 gives 2026·10000 + 12·100 + 14 =
// 20261214.
std::uint64_t challenge_seed(std::int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return static_cast<std::uint64_t>(tm.tm_year + 1900) * 10000 +
           static_cast<std::uint64_t>(tm.tm_mon + 1) * 100 + static_cast<std::uint64_t>(tm.tm_mday);
}

namespace api {

namespace {

using nlohmann::json;

Reply answer(int status, const json& body) {
    Reply r;
    r.status = status;
    // Text from a request (an Origin, a line of a recording) may not be UTF-8: replaced, not thrown.
    r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return r;
}

std::string utc_now() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// A live game's entry: its live game, and the mark or the rule it broke; null for a file.
json live_json(const Entry& e) {
    // live_id 0 marks a game sent as a file, so "live" is JSON null.
    if (e.live_id == 0) return nullptr;
    json j{{"id", e.live_id}, {"mark", e.live_mark}};
    // "broke" appears only on a live game that did not keep its mark.
    if (!e.live_mark) j["broke"] = e.live_broke;
    return j;
}

json entry_json(const Entry& e) {
    const std::string recording = "/api/games/" + std::to_string(e.id) + "/recording";
    return json{{"id", e.id},
                {"name", e.name},
                {"score", e.score},
                {"stage", e.stage},
                {"length_ms", e.length_ms},
                {"seed", std::to_string(e.seed)},  // past 2^53 a JSON number loses digits
                {"sha256", e.sha256},
                {"received", e.received},
                {"version", e.version},
                {"recording", recording},
                {"watch", "/play/#watch=" + recording},
                {"live", live_json(e)}};
}

// A whole number in plain decimal digits within [0, most], or nothing.
std::optional<std::uint64_t> whole(const std::string& text, std::uint64_t most) {
    // 20 digits is the most a 64-bit value can have; leading zeros count toward that length.
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // v·10 + d ≤ most exactly when v ≤ (most − d) / 10 in integer division, so the check never
        // overflows. With most 100: v 10, d 0 passes (10 ≤ 10, giving 100); v 10, d 1 fails (10 >
        // 99/10 = 9).
        if (v > (most - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<std::int64_t> game_id(const std::string& text) {
    const auto id = whole(text, INT64_MAX);
    // Zero parses as a whole number but is not a game's id.
    if (!id || *id == 0) return std::nullopt;
    return static_cast<std::int64_t>(*id);
}

const char* const bad_id = "a game's id is a whole number from 1 to 9223372036854775807";

Reply already_there(std::int64_t id) {
    return answer(409, json{{"error", "this game is in the table already"}, {"id", id}});
}

}  // namespace

Reply refusal(int status, const std::string& why) { return answer(status, json{{"error", why}}); }

std::variant<NameCheck, Reply> game_name(const Query& query) {
    // "about" tells a page that the name was refused, not the game: the player picks another.
    const auto refused = [](const std::string& why) {
        return answer(400, json{{"error", why}, {"about", "name"}});
    };
    const auto given = query.find("name");
    if (given == query.end()) return refused("give the player's name: ?name=NAME");
    NameCheck name = check_name(given->second);
    if (!name.ok) return refused(name.error);
    return name;
}

// The given key's hash is set only when Authorization carries a key. A fresh key is made on every
// call, and the store decides whether it is used.
Claiming claiming(const std::string& authorization) {
    Claiming c;
    const std::string given = bearer_key(authorization);
    if (!given.empty()) c.claim.given_hash = key_hash(given);
    c.key = new_key();
    c.claim.new_hash = key_hash(c.key);
    return c;
}

Reply name_forbidden(const std::string& held) {
    return answer(403, json{{"error", "the name \"" + held + "\" is held by its player: send their key as"
                                      " Authorization: Bearer KEY, or choose another name"},
                            {"about", "key"},
                            {"name", held}});
}

Reply add_game(Store& store, const NameCheck& name, const Verdict& verdict, const std::string& authorization) {
    // A rejected recording keeps the status the verifier chose.
    if (const auto* r = std::get_if<Refusal>(&verdict)) return refusal(r->status, r->message);
    const Verified& got = std::get<Verified>(verdict);
    // The verifier's score is unsigned, while the table holds int64.
    if (got.score > static_cast<std::uint64_t>(INT64_MAX))
        return refusal(422, "the score does not fit in the table");
    // A live game's seed was drawn for it alone: a file of it is that game, ranked as it was played.
    if (store.live_seed(got.seed))
        return answer(409, json{{"error", "this is a live game's recording: the table ranks it as it was played"}});
    Entry e;
    e.name = name.name;
    e.name_key = name.key;
    e.score = static_cast<std::int64_t>(got.score);
    e.stage = got.stage;
    e.length_ms = got.length_ms;
    e.seed = got.seed;
    e.sha256 = script::sha256_hex(got.stored);
    e.game = got.game;
    e.received = utc_now();
    e.version = QUORVAX_VERSION;
    const Claiming claim = claiming(authorization);
    const Store::Added added = store.add(e, got.stored, &claim.claim);
    // Each store outcome other than a plain add becomes its own refusal: the same game, a name
    // held by another key, or a name that looks like a listed one.
    if (added.outcome == Store::Added::Outcome::same_game) return already_there(added.id);
    if (added.outcome == Store::Added::Outcome::forbidden) return name_forbidden(added.name);
    if (added.outcome == Store::Added::Outcome::name_taken)
        return answer(409, json{{"error", "the name looks the same as \"" + added.name +
                                              "\", which is in the table already: send it as \"" +
                                              added.name + "\" or choose another"},
                                {"name", added.name}});
    e.id = added.id;
    json body = entry_json(e);
    // The new game is ranked twice: among all games, and among games with the same seed.
    body["rank"] = store.rank(e, std::nullopt);
    body["seed_rank"] = store.rank(e, e.seed);
    // Shown this once: the table keeps only its hash.
    if (added.claimed) body["key"] = claim.key;
    Reply r = answer(201, body);
    // The new game's address, matching the path the game endpoint serves.
    r.headers.emplace_back("Location", "/api/games/" + std::to_string(e.id));
    return r;
}

namespace {

std::string utc_day(const std::string& date, const char* time) { return date + "T" + time + "Z"; }

// The week that holds a Monday, as the answers give it: when it began and when it resets.
json week_json(const std::string& monday) {
    std::tm tm{};
    // The Monday is read by fixed positions in YYYY-MM-DD. Seven days are added to the day of the
    // month, and timegm rolls the overflow on: 2026-12-28 + 7 becomes 2027-01-04. The week of that
    // day gives "resets".
    tm.tm_year = std::stoi(monday.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(monday.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(monday.substr(8, 2)) + 7;
    const std::time_t next = timegm(&tm);
    return json{{"from", utc_day(monday, "00:00:00")},
                {"resets", utc_day(week_of_unix(static_cast<std::int64_t>(next)), "00:00:00")}};
}

json standing_json(const Standing& s) {
    json row = entry_json(s.entry);
    row["rank"] = s.rank;
    return row;
}

// A page's limit and offset (limit 1 to 100, default 100), or the refusal.
std::optional<Reply> paging(const Query& query, std::uint64_t& limit, std::uint64_t& offset) {
    if (const auto q = query.find("limit"); q != query.end()) {
        // The limit is parsed with a ceiling of 1000; a larger number, 0 or text all give the same
        // refusal.
        const auto v = whole(q->second, 1000);
        if (!v || *v < 1 || *v > 100) return refusal(400, "limit is 1 to 100");
        limit = *v;
    }
    if (const auto q = query.find("offset"); q != query.end()) {
        const auto v = whole(q->second, INT64_MAX);
        if (!v) return refusal(400, "offset is a whole number");
        offset = *v;
    }
    return std::nullopt;
}

// A day as YYYY-MM-DD that is a real date, or nothing.
std::optional<std::string> day_given(const std::string& text) {
    // After the shape check, week_of must also give a Monday for the day.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const std::string monday = week_of(text);
    if (monday.empty()) return std::nullopt;
    std::tm tm{};
    tm.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(text.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(text.substr(8, 2));
    // Month and day are saved first, because timegm rewrites tm in place with the normalised date.
    const int month = tm.tm_mon, day = tm.tm_mday;
    const std::time_t t = timegm(&tm);
    std::tm back{};
    gmtime_r(&t, &back);
    if (back.tm_mday != day || back.tm_mon != month) return std::nullopt;  // 2026-02-30
    return monday;
}

// GET /api/scores?period=…: one board, and the player's place on it.
Reply list_board(Store& store, const Query& query, std::int64_t now_s, const std::string& period) {
    // With no limit or offset given, a board starts at its first row and lists up to 100.
    std::uint64_t limit = 100, offset = 0;
    if (auto refused = paging(query, limit, offset)) return *refused;
    // live=1 has no meaning for a board, so with period it is refused.
    if (query.count("live")) return refusal(400, "live=1 lists every live-marked game: it does not go with period");
    std::string board;
    json body;
    body["period"] = period;
    if (period == "all") {
        if (query.count("seed") || query.count("week")) return refusal(400, "period=all takes no seed or week");
        board = board_all;
    } else if (period == "week") {
        if (query.count("seed")) return refusal(400, "period=week takes no seed");
        // With no week given, the board is the current UTC week; a given day stands for the week
        // that holds it.
        std::string monday = week_of_unix(now_s);
        if (const auto q = query.find("week"); q != query.end()) {
            const auto given = day_given(q->second);
            if (!given) return refusal(400, "week is a day of the week wanted, as YYYY-MM-DD");
            monday = *given;
        }
        board = board_week(monday);
        body["week"] = week_json(monday);
    } else if (period == "challenge") {
        if (query.count("week")) return refusal(400, "period=challenge takes no week");
        // With no seed given, the board is today's challenge; a given seed must look like a date.
        std::uint64_t seed = challenge_seed(now_s);
        if (const auto q = query.find("seed"); q != query.end()) {
            const auto given = whole(q->second, UINT64_MAX);
            if (!given || !challenge_like(*given))
                return refusal(400, "a day's challenge seed is its date as YYYYMMDD, such as 20261214");
            seed = *given;
        }
        board = board_seed(seed);
        body["seed"] = std::to_string(seed);
    } else {
        return refusal(400, "period is all, week or challenge");
    }
    json rows = json::array();
    for (const Standing& s : store.board_top(board, static_cast<std::int64_t>(limit), static_cast<std::int64_t>(offset)))
        rows.push_back(standing_json(s));
    body["scores"] = rows;
    body["total"] = store.board_count(board);
    if (const auto q = query.find("name"); q != query.end()) {
        const NameCheck name = check_name(q->second);
        if (!name.ok) return refusal(400, name.error);
        const auto you = store.standing(board, name.key);
        body["you"] = you ? standing_json(*you) : json(nullptr);
        // Not among the rows listed: the player's row with up to two rows above and two below.
        if (you && (you->rank <= static_cast<std::int64_t>(offset) ||
                    you->rank > static_cast<std::int64_t>(offset + limit))) {
            json around = json::array();
            for (const Standing& s : store.around(board, *you, 2)) around.push_back(standing_json(s));
            body["around"] = around;
        }
    }
    return answer(200, body);
}

}  // namespace

Reply list_scores(Store& store, const Query& query, std::int64_t now_s) {
    // Any period, even one that is not valid, is handled by list_board and refused there.
    if (const auto p = query.find("period"); p != query.end()) return list_board(store, query, now_s, p->second);
    std::uint64_t limit = 100, offset = 0;
    std::optional<std::uint64_t> seed;
    bool live_only = false;
    if (const auto q = query.find("live"); q != query.end()) {
        // live takes only the exact text "0" or "1".
        if (q->second != "0" && q->second != "1") return refusal(400, "live is 1 (live-marked games only) or 0");
        live_only = q->second == "1";
    }
    if (auto refused = paging(query, limit, offset)) return *refused;
    if (const auto q = query.find("seed"); q != query.end()) {
        seed = whole(q->second, UINT64_MAX);
        if (!seed) return refusal(400, "seed is a whole number below 2^64");
    }
    std::optional<std::string> key;
    if (const auto q = query.find("name"); q != query.end()) {
        const NameCheck name = check_name(q->second);
        if (!name.ok) return refusal(400, name.error);
        key = name.key;
    }
    json rows = json::array();
    // Without a name the rows are consecutive, so each rank counts on from the offset: offset 20
    // gives ranks 21, 22 and so on.
    std::int64_t rank = static_cast<std::int64_t>(offset);
    for (const Entry& e : store.top(static_cast<std::int64_t>(limit), static_cast<std::int64_t>(offset), seed,
                                    key, live_only)) {
        json row = entry_json(e);
        // One player's games are spread over the table: each is ranked among all (all the
        // live-marked ones with live=1).
        row["rank"] = key ? store.rank(e, seed, live_only) : ++rank;
        rows.push_back(std::move(row));
    }
    // total counts every game the same filters match, not just this page.
    json body{{"scores", rows}, {"total", store.count(seed, key, live_only)}};
    if (live_only) body["live"] = true;
    if (seed) body["seed"] = std::to_string(*seed);
    return answer(200, body);
}

Reply player(Store& store, const std::string& name_text, const Query& query, std::int64_t now_s) {
    // A player's page lists 20 games unless asked otherwise; paging still caps the limit at 100.
    std::uint64_t limit = 20, offset = 0;
    if (auto refused = paging(query, limit, offset)) return *refused;
    const NameCheck name = check_name(name_text);
    if (!name.ok) return answer(400, json{{"error", name.error}, {"about", "name"}});
    const auto held = store.held_name(name.key);
    const std::int64_t count = store.count(std::nullopt, name.key);
    // 404 is given only when the name is neither held nor on any game.
    if (!held && count == 0) return refusal(404, "no player is called " + name.name);
    const std::string monday = week_of_unix(now_s);
    const auto best = store.standing(board_all, name.key);
    const auto week = store.standing(board_week(monday), name.key);
    json games = json::array();
    for (const Entry& e : store.games_of(name.key, static_cast<std::int64_t>(limit), static_cast<std::int64_t>(offset)))
        games.push_back(entry_json(e));
    // A held name is shown as the table holds it, otherwise as the checked name from the request.
    return answer(200, json{{"name", held ? held->name : name.name},
                            {"claimed", held && held->claimed},
                            {"best", best ? standing_json(*best) : json(nullptr)},
                            {"week_best", week ? standing_json(*week) : json(nullptr)},
                            {"week", week_json(monday)},
                            {"count", count},
                            {"games", games},
                            {"limit", limit},
                            {"offset", offset}});
}

Reply game(Store& store, const std::string& id_text) {
    const auto id = game_id(id_text);
    if (!id) return refusal(400, bad_id);
    const auto e = store.get(*id);
    if (!e) return refusal(404, "no game " + std::to_string(*id));
    json body = entry_json(*e);
    body["rank"] = store.rank(*e, std::nullopt);
    body["seed_rank"] = store.rank(*e, e->seed);
    // live_rank places the game among the live-marked games only, so it is given only for a marked
    // game.
    if (e->live_mark) body["live_rank"] = store.rank(*e, std::nullopt, true);
    return answer(200, body);
}

Reply recording(Store& store, const std::string& id_text) {
    const auto id = game_id(id_text);
    if (!id) return refusal(400, bad_id);
    auto text = store.recording(*id);
    if (!text) return refusal(404, "no game " + std::to_string(*id));
    Reply r;
    // The recording is sent as stored, as plain text rather than JSON.
    r.type = "text/plain; charset=utf-8";
    r.body = std::move(*text);
    return r;
}

Reply challenge(std::int64_t unix_seconds) {
    const std::string day = std::to_string(challenge_seed(unix_seconds));
    // The eight-digit seed is cut into year, month and day: 20261214 becomes "2026-12-14".
    return answer(200, json{{"date", day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6, 2)},
                            {"seed", day},
                            {"scores", "/api/scores?seed=" + day}});
}

}  // namespace api
}  // namespace quorvax::scores
