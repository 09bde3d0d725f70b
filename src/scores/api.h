// The table's API without HTTP: each request as a plain function of the store and what the
// request gave (its query's values, its body), answering a status, a type and a body. The HTTP
// layer (server.cpp) reads and writes the messages and decides on which thread each runs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "scores/names.h"
#include "scores/store.h"
#include "scores/verify.h"

namespace quorvax::scores::api {

struct Reply {
    int status = 200;
    std::string type = "application/json; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // beyond the type and length
};

// The query's values, decoded; a name given twice keeps its first value.
using Query = std::map<std::string, std::string>;

// {"error": why} with the status.
Reply refusal(int status, const std::string& why);

// POST /api/games?name=NAME, in the order the server takes it: the name, checked before any
// of the body is read (the name as kept and its key, or the refusal); then, once
// verify_recording(body) has replayed it, the game stored (as the replay kept it) and ranked.
std::variant<NameCheck, Reply> game_name(const Query& query);
// authorization is the request's Authorization header: the name's key as `Bearer KEY`, asked
// for once the name is claimed (by its first game, whose answer carries the new key once).
Reply add_game(Store& store, const NameCheck& name, const Verdict& verdict, const std::string& authorization = "");
// 403 for a game under a name claimed by another key (or none given): held is its spelling.
Reply name_forbidden(const std::string& held);

// A request's claim on its name: the hash of the key it gave (Bearer) and a new key, the
// name's if the request claims it.
struct Claiming {
    NameClaim claim;
    std::string key;  // the new key, shown once when the name is claimed
};
Claiming claiming(const std::string& authorization);

// GET /api/scores?limit=N&offset=M&seed=S&name=NAME: with a name, only the games of the
// player the table knows by that name (as names are compared: "ada" finds "Ada"), each with
// its rank among all games (or the seed's). With period=all, week or challenge, the table
// that counts each player once at their best (all time, the week from Monday 00:00 UTC, the
// day's challenge), and with a name that player's row and the rows around it. now_s is the
// time that decides this week and today's challenge.
Reply list_scores(Store& store, const Query& query, std::int64_t now_s);
// GET /api/players/NAME?limit=N&offset=M: name_text is the path's NAME, decoded.
Reply player(Store& store, const std::string& name_text, const Query& query, std::int64_t now_s);
// GET /api/games/ID and /api/games/ID/recording: id_text is the path's ID as given.
Reply game(Store& store, const std::string& id_text);
Reply recording(Store& store, const std::string& id_text);
// GET /api/challenge at the time given.
Reply challenge(std::int64_t unix_seconds);

}  // namespace quorvax::scores::api

namespace quorvax::scores {
// Today's challenge seed: the UTC date as the number YYYYMMDD.
std::uint64_t challenge_seed(std::int64_t unix_seconds);
}  // namespace quorvax::scores
