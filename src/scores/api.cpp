#include "scores/api.h"

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "scores/names.h"
#include "script/sha256.h"
#include "version.h"

namespace quorvax::scores {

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
    if (e.live_id == 0) return nullptr;
    json j{{"id", e.live_id}, {"mark", e.live_mark}};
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
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (most - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<std::int64_t> game_id(const std::string& text) {
    const auto id = whole(text, INT64_MAX);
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

Reply add_game(Store& store, const NameCheck& name, const Verdict& verdict) {
    if (const auto* r = std::get_if<Refusal>(&verdict)) return refusal(r->status, r->message);
    const Verified& got = std::get<Verified>(verdict);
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
    const Store::Added added = store.add(e, got.stored);
    if (added.outcome == Store::Added::Outcome::same_game) return already_there(added.id);
    if (added.outcome == Store::Added::Outcome::name_taken)
        return answer(409, json{{"error", "the name looks the same as \"" + added.name +
                                              "\", which is in the table already: send it as \"" +
                                              added.name + "\" or choose another"},
                                {"name", added.name}});
    e.id = added.id;
    json body = entry_json(e);
    body["rank"] = store.rank(e, std::nullopt);
    body["seed_rank"] = store.rank(e, e.seed);
    Reply r = answer(201, body);
    r.headers.emplace_back("Location", "/api/games/" + std::to_string(e.id));
    return r;
}

Reply list_scores(Store& store, const Query& query) {
    std::uint64_t limit = 100, offset = 0;
    std::optional<std::uint64_t> seed;
    bool live_only = false;
    if (const auto q = query.find("live"); q != query.end()) {
        if (q->second != "0" && q->second != "1") return refusal(400, "live is 1 (live-marked games only) or 0");
        live_only = q->second == "1";
    }
    if (const auto q = query.find("limit"); q != query.end()) {
        const auto v = whole(q->second, 1000);
        if (!v || *v < 1 || *v > 100) return refusal(400, "limit is 1 to 100");
        limit = *v;
    }
    if (const auto q = query.find("offset"); q != query.end()) {
        const auto v = whole(q->second, INT64_MAX);
        if (!v) return refusal(400, "offset is a whole number");
        offset = *v;
    }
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
    std::int64_t rank = static_cast<std::int64_t>(offset);
    for (const Entry& e : store.top(static_cast<std::int64_t>(limit), static_cast<std::int64_t>(offset), seed,
                                    key, live_only)) {
        json row = entry_json(e);
        // One player's games are spread over the table: each is ranked among all (all the
        // live-marked ones with live=1).
        row["rank"] = key ? store.rank(e, seed, live_only) : ++rank;
        rows.push_back(std::move(row));
    }
    json body{{"scores", rows}, {"total", store.count(seed, key, live_only)}};
    if (live_only) body["live"] = true;
    if (seed) body["seed"] = std::to_string(*seed);
    return answer(200, body);
}

Reply game(Store& store, const std::string& id_text) {
    const auto id = game_id(id_text);
    if (!id) return refusal(400, bad_id);
    const auto e = store.get(*id);
    if (!e) return refusal(404, "no game " + std::to_string(*id));
    json body = entry_json(*e);
    body["rank"] = store.rank(*e, std::nullopt);
    body["seed_rank"] = store.rank(*e, e->seed);
    if (e->live_mark) body["live_rank"] = store.rank(*e, std::nullopt, true);
    return answer(200, body);
}

Reply recording(Store& store, const std::string& id_text) {
    const auto id = game_id(id_text);
    if (!id) return refusal(400, bad_id);
    auto text = store.recording(*id);
    if (!text) return refusal(404, "no game " + std::to_string(*id));
    Reply r;
    r.type = "text/plain; charset=utf-8";
    r.body = std::move(*text);
    return r;
}

Reply challenge(std::int64_t unix_seconds) {
    const std::string day = std::to_string(challenge_seed(unix_seconds));
    return answer(200, json{{"date", day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6, 2)},
                            {"seed", day},
                            {"scores", "/api/scores?seed=" + day}});
}

}  // namespace api
}  // namespace quorvax::scores
