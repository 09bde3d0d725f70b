// The table's entries in SQL through SOCI, in SQLite (`sqlite:PATH`, a file it creates) or
// PostgreSQL (`postgresql://…`, a database several servers share), the same statements on
// both with bound parameters. Writes go through one connection of their own, reads through a
// few others at once, so that a visitor never waits behind an upload or another visitor; a
// connection that failed is opened again by the next call that needs it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace soci { class session; }

namespace quorvax::scores {

struct Entry {
    std::int64_t id = 0;
    std::string name;
    std::string name_key;  // the name's confusable skeleton: names with one key are one name
    std::int64_t score = 0;
    std::int32_t stage = 1;
    std::int64_t length_ms = 0;
    std::uint64_t seed = 0;
    std::string sha256;    // of the recording, lower-case hex
    std::string game;      // the key of the ranked game, 64 hex digits: one entry a game
    std::string received;  // UTC, "2026-03-12T09:41:07Z"
    std::string version;   // the server's, which verified it
    // A live game's entry: the live game's id (0 for a recording sent as a file), whether it
    // keeps the live mark and, when not, the rule it broke ("seed", "ahead", "late").
    std::int64_t live_id = 0;
    bool live_mark = false;
    std::string live_broke;
};

// A live game as the table keeps it (table live_games); its lines are in live_lines.
struct LiveRow {
    std::int64_t id = 0;
    std::string key_hash;        // SHA-256 of its key, 64 lower-case hex digits
    std::uint64_t seed = 0;      // drawn by the table
    std::string name, name_key;
    std::int64_t drawn_ms = 0;   // Unix time in ms when the seed was drawn
    std::int64_t last_ms = 0;    // when its last batch came
    std::int64_t lines = 0;      // lines stored, 0 to lines - 1
    std::int64_t length_ms = 0;  // the game's time as last told: its lines' or the player's `now`
    std::int64_t hidden_ms = 0;  // the hidden tab's pauses, as the client counts them
    std::int64_t hidden_count = 0;
    std::string broke;           // "" while it keeps the live mark; else "seed", "ahead" or "late"
    std::string broke_why;       // that rule's breach, for people
    std::string ended;           // "" while played; "game_over", "quit" or "abandoned"
    std::int64_t ended_ms = 0;
    std::int64_t entry_id = 0;   // its entry, once ranked
    std::string refused;         // why an ended game is not ranked, when it is not
};

// What one batch changes: the row's new values and the lines to store after the stored ones.
struct LiveUpdate {
    LiveRow row;
    std::vector<std::string> lines;
    std::int64_t arrived_ms = 0;
};

// A database that cannot be opened or used: what went wrong, for one line of output.
struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The layout of the tables, stored in the database itself (table quorvax_schema). 1 is the
// first release's, which stored no number; 2 stores it; 3 keeps the recordings in a table of
// their own and a key for each game and name; 4 adds the live games, their lines and each
// entry's live mark, and an index of the games by the name's key; 5 the names' keys (their
// hashes), each game's week and the players' bests (table bests) that the tables counting
// each player once are read from. A program reads and upgrades every older layout and refuses
// a newer one.
inline constexpr int schema_version = 5;

// The tables that count each player once, at their best game (the earlier game first on a
// tie), each kept in table bests under its name: every game ("all"), a week's from Monday
// 00:00 UTC ("week:2026-12-14", that Monday's date) and a day's challenge ("seed:20261214").
inline const std::string board_all = "all";
std::string board_week(const std::string& monday);
std::string board_seed(std::uint64_t seed);
// The Monday of the week (UTC) of a time as entries keep it ("2026-12-16T09:41:07Z", at least
// its date), as "2026-12-14"; and of a Unix time.
std::string week_of(const std::string& utc);
std::string week_of_unix(std::int64_t unix_seconds);
// True for the seeds a day's challenge uses (a date as YYYYMMDD): only their games have a
// challenge table.
bool challenge_like(std::uint64_t seed);

// A player's claim on a name: the hash of the key the request gave (empty when none), and the
// hash of a new key, kept as the name's when the request claims a name that nobody holds.
struct NameClaim {
    std::string given_hash;
    std::string new_hash;
};

// One row of a table that counts each player once: their best game and its rank there.
struct Standing {
    Entry entry;
    std::int64_t rank = 0;
};

// A name the table holds: its spelling, whether it is claimed (has a key).
struct HeldName {
    std::string name;
    bool claimed = false;
};

// True for the database addresses Store takes: sqlite:PATH, postgresql://… or postgres://….
bool database_url_ok(const std::string& url);

class Store {
public:
    // Opens the database at url and creates or upgrades its tables, in one transaction that
    // waits for any other server doing the same. Throws StoreError, also for a database
    // written by a newer program, which is left untouched.
    explicit Store(const std::string& url);
    ~Store();

    struct Added {
        enum class Outcome { created, same_game, name_taken, forbidden } outcome;
        std::int64_t id = 0;   // created: the new entry's; same_game: the entry that holds that game
        std::string name;      // name_taken, forbidden: the spelling the table holds for that key
        bool claimed = false;  // created: the entry claimed its name (claim->new_hash is its key's)
    };
    // Adds the entry and its recording (the id is given by the database, never one given
    // before), in one transaction committed before this returns; nothing when the game is in
    // the table already or its name's key belongs to another spelling, also when another
    // server adds it at the same moment. With a claim, a name claimed by a key whose hash is
    // not claim->given_hash refuses the entry (forbidden), and a name nobody holds is claimed
    // with claim->new_hash; without one (a live game's entry, checked when it started) the
    // name's key is not asked for. Throws StoreError when it could not be stored (a full disk,
    // a file gone or read-only, the database away or locked too long).
    Added add(const Entry& entry, const std::string& recording, const NameClaim* claim = nullptr);

    std::optional<Entry> get(std::int64_t id);
    std::optional<std::string> recording(std::int64_t id);
    // Best first, ties by the earlier entry; only one seed's games when seed is given, only
    // one player's (the games whose name has that key) when name_key is given, only live-marked
    // ones when live_only. Each of these is served by an index, so that neither a player's best
    // nor their count reads the whole table.
    std::vector<Entry> top(std::int64_t limit, std::int64_t offset, std::optional<std::uint64_t> seed,
                           const std::optional<std::string>& name_key = std::nullopt, bool live_only = false);
    std::int64_t count(std::optional<std::uint64_t> seed,
                       const std::optional<std::string>& name_key = std::nullopt, bool live_only = false);
    // 1 for the best; among one seed's games when seed is given, among live-marked ones when
    // live_only. A player's game is ranked among everyone's: there is no rank by name.
    std::int64_t rank(const Entry& entry, std::optional<std::uint64_t> seed, bool live_only = false);

    // A table counting each player once (board_all, board_week(…), board_seed(…)): its rows
    // best first, their count, one player's row and rank. All read through the index
    // bests_by_rank; a rank counts the rows above it in that index.
    std::vector<Standing> board_top(const std::string& board, std::int64_t limit, std::int64_t offset);
    std::int64_t board_count(const std::string& board);
    std::optional<Standing> standing(const std::string& board, const std::string& name_key);
    // The rows around a player's (given by standing()): up to `each` just above it, theirs, up
    // to `each` just below, best first. Each side is read from the player's place in the index
    // on, never counted down to from the top.
    std::vector<Standing> around(const std::string& board, const Standing& you, int each);
    // One player's games, newest first (index games_by_name_id).
    std::vector<Entry> games_of(const std::string& name_key, std::int64_t limit, std::int64_t offset);
    // The name held for a key, if any.
    std::optional<HeldName> held_name(const std::string& name_key);
    // The keeper's: forgets a name's key, so that the next game under it claims it again
    // (false when the table holds no such name); or gives it the key of this hash.
    bool release_name(const std::string& name_key);
    bool rekey_name(const std::string& name_key, const std::string& new_hash);

    // Live games. start_live stores a new one (its id given by the database) and holds its
    // name's key for its spelling, unless `most` games are being played already.
    struct LiveStarted {
        enum class Outcome { created, name_taken, full, forbidden } outcome;
        std::int64_t id = 0;
        std::string name;      // name_taken, forbidden: the spelling the table holds for that key
        bool claimed = false;  // created: the game claimed its name (claim->new_hash)
    };
    // With a claim, the name's key is asked for as add() asks for it.
    LiveStarted start_live(const LiveRow& row, std::int64_t most, const NameClaim* claim = nullptr);
    std::optional<LiveRow> live(std::int64_t id);
    // Its stored lines from `from` on, and when each came (Unix ms).
    std::vector<std::string> live_lines(std::int64_t id, std::int64_t from, std::vector<std::int64_t>* arrived);
    // The games being played, and the ended ones whose entry is still to be made.
    std::vector<LiveRow> live_open();
    // True when a live game drew this seed: a file of it is that game's, not a new one.
    bool live_seed(std::uint64_t seed);
    // One batch, in one transaction with the game's row locked (against other servers too):
    // change sees the row as stored and may read the stored lines from any place on; what it
    // gives is stored and committed before this returns (nothing when it gives nothing). On
    // PostgreSQL the other servers hear of it (channel quorvax_live, the game's id). Returns
    // the row as it is after; nothing when there is no such game. On SQLite the batches of
    // several games that wait at once share one transaction and its commit (the callers must
    // change different games).
    using LiveLinesReader =
        std::function<std::vector<std::string>(std::int64_t from, std::vector<std::int64_t>* arrived)>;
    using LiveChange = std::function<std::optional<LiveUpdate>(const LiveRow&, const LiveLinesReader&)>;
    std::optional<LiveRow> live_change(std::int64_t id, const LiveChange& change);
    // Ends as abandoned every game played whose last batch came before `before` (Unix ms);
    // returns their ids.
    std::vector<std::int64_t> live_abandon(std::int64_t before, std::int64_t now_ms);
    // An ended game that cannot be ranked: why.
    void live_refused(std::int64_t id, const std::string& why);
    // Blocks, calling heard(id) for each game another server (or this one) changed, until
    // stopping() is true (checked at least once a second); reconnects after a loss, calling
    // heard(0) then, since news may have been missed. Returns at once on SQLite.
    void listen_live(const std::function<void(std::int64_t)>& heard, const std::function<bool()>& stopping);
    bool shared() const { return kind_ == Kind::PostgreSQL; }

    // The keeper's changes. remove takes the entry's recording too; false when there is no
    // such entry.
    bool remove(std::int64_t id);
    struct Renamed {
        enum class Outcome { renamed, no_entry, name_taken } outcome;
        std::string name;  // name_taken: the spelling the table holds for that key
    };
    Renamed rename(std::int64_t id, const std::string& name, const std::string& name_key);

    // Called when the database is lost ("lost: …": a failed connection or statement, the
    // SQLite file removed, replaced or read-only) and when it serves again ("back"), for the
    // server's log: one line of at most 300 characters that holds no stored value and no
    // password. Called outside the store's locks, one notice at a time and in order. Set
    // before use.
    void on_change(std::function<void(const std::string&)> notice) { notice_ = std::move(notice); }

    // The layout version found in the database when it was opened (0: it was empty).
    int found_version() const { return found_version_; }

    // What the SQLite file's last change left on disk (the file's and its journal's identity,
    // size and time of change), read with two stat calls and no query: equal stamps mean no
    // commit came between, from this process or any other. Empty on PostgreSQL, whose
    // changes leave no such trace here.
    std::string change_stamp() const;

private:
    enum class Kind { SQLite, PostgreSQL };
    enum class Use { read, write };
    enum class Loss { none, read_only, other };
    struct Connection;
    struct Lost;
    class Lease;

    template <class F> auto guarded(Use use, F&& f);
    void open(Connection& c, bool create);
    void create_or_upgrade(soci::session& sql, bool may_create);
    void check_file(Use use, std::shared_lock<std::shared_mutex>& shared);
    void reopen_file();
    void close_all();
    void note_journal();
    void lost(Loss why, const std::string& text);
    void served(Use use);
    void tell();
    struct LiveWaiting;
    std::pair<std::optional<LiveRow>, bool> live_change_in(soci::session& sql, std::int64_t id,
                                                           const LiveChange& change);

    std::string url_;
    Kind kind_;
    std::string path_;  // SQLite: the file

    // Held shared by every call; alone while every connection is closed because the SQLite
    // file was removed or replaced, or while they are opened on the file found there again.
    std::shared_mutex file_mutex_;
    bool file_open_ = false;  // the connections may be open on the file identified below
    unsigned long long file_device_ = 0, file_inode_ = 0;
    // The open file's -wal and -shm as last seen before a write, by path and identity; once
    // the file is lost, those still at the path are removed before a file found there again
    // is opened.
    struct JournalFile {
        std::string path;
        unsigned long long device, inode;
    };
    std::vector<JournalFile> journal_, left_behind_;

    std::mutex writer_mutex_;
    std::unique_ptr<Connection> writer_;
    std::mutex readers_mutex_;
    std::condition_variable reader_returned_;
    std::vector<std::unique_ptr<Connection>> idle_readers_;
    int readers_ = 0;  // opened so far, at most max_readers

    // Whether the database is lost, and how many times it was: a connection opened before the
    // last loss is opened again before it is used. The notices wait in pending_ and are given
    // in order by one thread at a time, with no lock held (the callback may use the store).
    std::mutex notice_mutex_;
    std::atomic<bool> any_loss_{false};
    Loss loss_ = Loss::none;
    std::atomic<std::uint64_t> losses_{0};
    std::deque<std::string> pending_;
    bool telling_ = false;
    std::function<void(const std::string&)> notice_;
    int found_version_ = 0;

    // SQLite: the live batches waiting to be stored, and whether a group is being stored.
    std::mutex live_mutex_;
    std::condition_variable live_stored_;
    std::vector<LiveWaiting*> live_waiting_;
    bool live_storing_ = false;
};

}  // namespace quorvax::scores
