// Live games: the table draws a game's seed, the player's client sends the recording's lines
// as they are made, and the table replays them as they come, stores each before it answers,
// and ranks the game once it ends, with the live mark when it was played then and there.
// Watchers follow each game a delay behind; several servers on one PostgreSQL database share
// the games (the lines are in the database, LISTEN/NOTIFY carries the news). The HTTP layer
// (server.cpp) calls these on its database threads and streams the watchers' events.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scores/api.h"
#include "scores/names.h"
#include "scores/store.h"
#include "scores/verify.h"

namespace quorvax::scores {

struct LiveSettings {
    std::int64_t most_games = 100;          // played at once, over every server of the table
    std::size_t batch_lines = 4096;         // lines in one batch
    std::size_t batch_bytes = 256 * 1024;   // one batch's body
    std::int64_t ahead_ms = 2000;           // virtual time may run this far ahead of the wall clock
    std::int64_t late_ms = 10000;           // a line may come this long after it was played
    std::int64_t abandon_ms = 120'000;      // no batch for this long: the game is abandoned
    std::int64_t delay_ms = 2000;           // watchers see each line this long after it came
    std::size_t watchers_per_game = 200;    // event streams of one game, on this server
    std::size_t streams = 2000;             // event streams at once on this server (games' and the list's)
};

// Unix time in ms: live games' times are the wall clock's, shared by servers and restarts.
std::int64_t unix_ms();

// A live game as this server knows it: its row, its lines and their replay.
struct LiveGame {
    // Held by whoever changes the game (a batch, news from the database) while it does, the
    // database call included; mutex guards what watchers read, held briefly.
    std::mutex write_mutex;
    std::mutex mutex;
    LiveRow row;
    std::vector<std::string> lines;
    std::vector<std::int64_t> arrived;   // Unix ms each line came
    std::unique_ptr<LiveReplay> replay;  // fed lines[0, fed); none when it must be made again (write_mutex)
    std::size_t fed = 0;
    std::uint64_t score = 0;
    std::int32_t stage = 1, lives = 0;
    std::string end;                     // once the game is settled: the end event's JSON
    // The player's time as told (row.length_ms), each time it grew: when it came and how many
    // lines the game had then. Watchers hear it a delay behind, after those lines; the oldest
    // kept is the newest that is already that old.
    struct TimeMark {
        std::int64_t arrived_ms = 0;
        std::size_t lines = 0;
        std::int64_t time_ms = 0;
    };
    std::deque<TimeMark> times;
    std::map<std::uint64_t, std::function<void()>> watchers;  // each one's wake-up
    std::int64_t idle_since_ms = 0;      // ended with no watcher since, for forgetting it
};

class LiveTable {
public:
    LiveTable(Store& store, LiveSettings settings, std::function<void(const std::string&)> log);

    const LiveSettings& settings() const { return settings_; }

    // Each of these runs on a database thread; StoreError goes to the caller.
    // POST /api/live?name=NAME: a new game and its seed and key. authorization is the
    // request's Authorization header: the name's key (Bearer), as POST /api/games asks for it.
    api::Reply start(const NameCheck& name, const std::string& authorization = "");
    // POST /api/live/ID/lines with the key given as `Authorization: Bearer KEY`.
    api::Reply take(const std::string& id_text, std::string_view authorization, std::string_view body);
    // GET /api/live/ID
    api::Reply game(const std::string& id_text);
    // GET /api/live: the games being played, newest first.
    api::Reply list();
    // The games of the database: at start, and on PostgreSQL every few seconds and after a
    // lost connection (a new game, lines from another server, an end).
    void load_all();
    // Another server changed the game (NOTIFY): read it again.
    void heard(std::int64_t id);
    // Once a second: games without news for abandon_ms end as abandoned, ended games are
    // ranked if no server did, and games nobody watches are forgotten.
    void sweep();

    // The game for a watcher (read from the database when it is not in memory), or nothing.
    std::shared_ptr<LiveGame> find(std::int64_t id);
    // A watcher's place: taken (with its wake-up, called from any thread when news comes)
    // unless the game or the server has all the watchers it takes.
    std::optional<std::uint64_t> watch(LiveGame& game, std::function<void()> wake);
    void unwatch(LiveGame& game, std::uint64_t token);
    std::optional<std::uint64_t> watch_list(std::function<void()> wake);
    void unwatch_list(std::uint64_t token);

    // Where a watcher stands: the line after the last it had, and the game's time it was
    // last told (-1: none yet) and when.
    struct Place {
        std::size_t next = 0;
        std::int64_t time_ms = -1;
        std::int64_t told_ms = 0;
    };
    // Time events go to a watcher at most this often.
    static constexpr std::int64_t time_every_ms = 250;
    // What a watcher at `place` is due now, place moved past it: events for the lines that
    // came at least delay_ms ago (at most about max_bytes of them), then the player's time as
    // told that long ago once the watcher has the lines before it, then the end.
    struct Due {
        std::string text;         // the events, ready to send
        bool end = false;         // text holds the end event: nothing follows
        std::int64_t wait_ms = -1;  // when nothing is due: until something is, or -1
    };
    Due due(LiveGame& game, Place& place, std::int64_t now_ms, std::size_t max_bytes);
    // For /metrics: the games being played that this server knows, and its event streams.
    std::size_t playing();
    std::size_t streams() const { return streams_.load(); }

    // The list's event when its version differs from `seen`: (version, event text).
    std::optional<std::pair<std::uint64_t, std::string>> list_event(std::uint64_t seen);

private:
    std::shared_ptr<LiveGame> load(std::int64_t id);
    void refresh(const std::shared_ptr<LiveGame>& game, const LiveRow& row);
    void catch_up(LiveGame& game);  // holds write_mutex
    void settle(const std::shared_ptr<LiveGame>& game);
    void set_end(LiveGame& game, std::optional<std::int64_t> rank, std::optional<std::int64_t> live_rank);
    void changed(LiveGame& game);  // wakes its watchers and the list's; holds game.mutex
    void told_time(LiveGame& game, std::int64_t arrived_ms, std::int64_t now_ms);  // holds game.mutex
    void list_changed();

    Store& store_;
    LiveSettings settings_;
    std::function<void(const std::string&)> log_;
    std::mutex mutex_;
    std::map<std::int64_t, std::shared_ptr<LiveGame>> games_;
    std::atomic<std::uint64_t> next_token_{1};
    std::atomic<std::size_t> streams_{0};
    std::mutex list_mutex_;
    std::uint64_t list_version_ = 1;
    std::map<std::uint64_t, std::function<void()>> list_watchers_;
    std::int64_t last_load_ms_ = 0;
};

}  // namespace quorvax::scores
