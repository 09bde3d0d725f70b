#include "scores/store.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include <libpq-fe.h>

#include "scores/names.h"
#include "scores/secret.h"

namespace quorvax::scores {

namespace {

const std::string columns =
    "id, name, name_key, score, stage, length_ms, seed, sha256, game, received, version,"
    " COALESCE(live_id, 0), live_mark, live_broke";

const std::string live_columns =
    "id, key_hash, seed, name, name_key, drawn_ms, last_ms, lines, length_ms, hidden_ms,"
    " hidden_count, broke, broke_why, ended, ended_ms, COALESCE(entry_id, 0), refused";

// `columns` of the games table as g, beside another table.
const std::string g_columns =
    "g.id, g.name, g.name_key, g.score, g.stage, g.length_ms, g.seed, g.sha256, g.game, g.received,"
    " g.version, COALESCE(g.live_id, 0), g.live_mark, g.live_broke";

// Reads are served by this many connections at once, besides the one that writes.
constexpr int max_readers = 4;

// How long a statement waits for a lock another connection holds before it gives up.
constexpr int lock_wait_s = 10;

// The longest notice for the log.
constexpr std::size_t max_notice = 300;

// Which games a listing takes: one seed's, one player's (by the name's key), the live-marked
// ones. Only the conditions given are written, each an equality that an index leads with
// (games_by_seed, games_by_name, games_by_live_score): a bound "either" such as
// (:any = 1 OR seed = :seed) would keep the planner off the index and read the whole table.
class Among {
public:
    Among(std::optional<std::uint64_t> seed, const std::optional<std::string>& name_key, bool live_only)
        : seed_(seed ? std::to_string(*seed) : std::string()), key_(name_key.value_or(std::string())),
          has_seed_(seed.has_value()), has_key_(name_key.has_value()), live_only_(live_only) {}
    bool any() const { return has_seed_ || has_key_ || live_only_; }
    // " WHERE …" with the conditions' placeholders, or nothing.
    std::string where() const {
        std::string w;
        const auto add = [&](const char* condition) { w += (w.empty() ? " WHERE " : " AND ") + std::string(condition); };
        if (has_seed_) add("seed = :seed");
        if (has_key_) add("name_key = :key");
        if (live_only_) add("live_mark = 1");
        return w;
    }
    // Binds the placeholders of where(), in their order; the values live as long as this.
    void bind(soci::details::prepare_temp_type& query) const {
        if (has_seed_) query, soci::use(seed_);
        if (has_key_) query, soci::use(key_);
    }

private:
    const std::string seed_, key_;
    const bool has_seed_, has_key_, live_only_;
};

bool starts(const std::string& text, const std::string& prefix) {
    return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool postgresql_url(const std::string& url) {
    return starts(url, "postgresql://") || starts(url, "postgres://");
}

// The address as it may be shown: a password in it is left out.
std::string shown(const std::string& url) {
    if (!postgresql_url(url)) return url;
    const std::size_t from = url.find("://") + 3;
    const std::size_t at = url.find('@', from);
    if (at == std::string::npos) return url;
    const std::size_t colon = url.find(':', from);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

// libpq's keyword=value form of a postgresql:// address, which SOCI passes on as it is (it
// takes the address apart at its blanks and would mangle the URI form).
std::string conninfo(const std::string& url) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    if (options == nullptr) {
        std::string why = error != nullptr ? error : "cannot read the address";
        PQfreemem(error);
        while (!why.empty() && why.back() == '\n') why.pop_back();
        throw StoreError(why);
    }
    std::string text;
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (o->val == nullptr) continue;
        std::string value;
        for (const char* c = o->val; *c != 0; ++c) {
            if (*c == '\\' || *c == '\'') value += '\\';
            value += *c;
        }
        text += std::string(text.empty() ? "" : " ") + o->keyword + "='" + value + "'";
    }
    PQconninfoFree(options);
    return text;
}

// SQLite's URI for the file: mode=rw opens only a file that is there, so that a file removed
// under a running server is not made again empty (ids would start again from 1). Every byte
// but the plainest is escaped, which also keeps blanks out of SOCI's connection string.
std::string sqlite_uri(const std::string& path, bool create) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    std::size_t from = 0;
    while (path.size() - from > 1 && path[from] == '/' && path[from + 1] == '/') ++from;
    for (std::size_t i = from; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri + (create ? "?mode=rwc" : "?mode=rw");
}

// Blanks and line breaks as single blanks, and at most `most` bytes, cut between characters.
std::string one_line(const std::string& text, std::size_t most) {
    std::string line;
    for (const char c : text) {
        const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (!blank) line += c;
        else if (!line.empty() && line.back() != ' ') line += ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.size() <= most) return line;
    std::size_t cut = most - 3;  // room for the ellipsis, 3 bytes
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    return line.substr(0, cut) + "\xE2\x80\xA6";
}

// A database error as the log shows it: the backend's own message without what SOCI adds to
// it (the statement and every bound value, a whole recording among them), its first line
// (libpq's DETAIL and CONTEXT lines quote stored values), and short.
std::string short_message(const soci::soci_error& e) {
    std::string why = e.get_error_message();
    if (const std::size_t end = why.find('\n'); end != std::string::npos) why.resize(end);
    // "sqlite3_statement_backend::loadOne: database or disk is full"
    if (const std::size_t colon = why.find(": "); colon != std::string::npos &&
                                                  why.compare(0, 7, "sqlite3") == 0)
        why.erase(0, colon + 2);
    // A value that could not be converted is quoted after `string "`.
    if (const std::size_t quoted = why.find("string \""); quoted != std::string::npos)
        why.resize(quoted + 6);
    return one_line(why, 200);
}

std::string errno_text(int error) { return std::strerror(error); }

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the server may write the file: its mode lets someone write it (root may write any
// file, and a keeper's chmod a-w means "hands off"), so do the rules for this process, the
// mount's among them, and the same for its folder, where SQLite makes its journal.
bool writable(const std::string& path, const struct stat& st) {
    if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) return false;
    const std::string folder = folder_of(path);
    struct stat fs {};
    if (::stat(folder.c_str(), &fs) != 0) return false;
    return (fs.st_mode & 0222) != 0 && ::access(folder.c_str(), W_OK) == 0;
}

// A whole-number column, whichever width the backend gives it.
std::int64_t whole(const soci::row& r, std::size_t i) {
    switch (r.get_properties(i).get_data_type()) {
        case soci::dt_integer: return r.get<int>(i);
        case soci::dt_long_long: return r.get<long long>(i);
        case soci::dt_unsigned_long_long: return static_cast<std::int64_t>(r.get<unsigned long long>(i));
        // SQLite gives an expression (COALESCE) no declared type: its value as text.
        case soci::dt_string: return std::stoll(r.get<std::string>(i));
        default: throw StoreError("column " + std::to_string(i) + " is not a number");
    }
}

// Reads one row of `columns`.
Entry entry_of(const soci::row& r) {
    Entry e;
    e.id = whole(r, 0);
    e.name = r.get<std::string>(1);
    e.name_key = r.get<std::string>(2);
    e.score = whole(r, 3);
    e.stage = static_cast<std::int32_t>(whole(r, 4));
    e.length_ms = whole(r, 5);
    e.seed = std::stoull(r.get<std::string>(6));
    e.sha256 = r.get<std::string>(7);
    e.game = r.get<std::string>(8);
    e.received = r.get<std::string>(9);
    e.version = r.get<std::string>(10);
    e.live_id = whole(r, 11);
    e.live_mark = whole(r, 12) != 0;
    e.live_broke = r.get<std::string>(13);
    return e;
}

// Reads one row of `live_columns`.
LiveRow live_of(const soci::row& r) {
    LiveRow g;
    g.id = whole(r, 0);
    g.key_hash = r.get<std::string>(1);
    g.seed = std::stoull(r.get<std::string>(2));
    g.name = r.get<std::string>(3);
    g.name_key = r.get<std::string>(4);
    g.drawn_ms = whole(r, 5);
    g.last_ms = whole(r, 6);
    g.lines = whole(r, 7);
    g.length_ms = whole(r, 8);
    g.hidden_ms = whole(r, 9);
    g.hidden_count = whole(r, 10);
    g.broke = r.get<std::string>(11);
    g.broke_why = r.get<std::string>(12);
    g.ended = r.get<std::string>(13);
    g.ended_ms = whole(r, 14);
    g.entry_id = whole(r, 15);
    g.refused = r.get<std::string>(16);
    return g;
}

// A transaction rolled back unless it was committed; a COMMIT that fails throws. On SQLite it
// takes the file's write lock at once, so that it never has to give up half way through.
class Transaction {
public:
    Transaction(soci::session& sql, bool lite) : sql_(sql) { sql_ << (lite ? "BEGIN IMMEDIATE" : "BEGIN"); }
    ~Transaction() {
        if (done_) return;
        try {
            sql_ << "ROLLBACK";
        } catch (const soci::soci_error&) {
            // Rolled back already (SQLite does on a full disk), or the connection is gone.
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        sql_ << "COMMIT";
        done_ = true;
    }

private:
    soci::session& sql_;
    bool done_ = false;
};

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string civil_of_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(y + (m <= 2)), m, d);
    return text;
}

// The Monday on or before a day (1970-01-01 was a Thursday).
std::int64_t monday_of(std::int64_t days) {
    const std::int64_t since_monday = ((days + 3) % 7 + 7) % 7;
    return days - since_monday;
}

// The boards an entry counts on: all time, its week, its challenge's day when its seed is one.
std::vector<std::string> boards_of(const std::string& week, std::uint64_t seed) {
    std::vector<std::string> boards = {board_all, board_week(week)};
    if (challenge_like(seed)) boards.push_back(board_seed(seed));
    return boards;
}

// A player's row on one board as it follows from their games: deleted and made again.
void refresh_best(soci::session& sql, const std::string& board, const std::string& key) {
    sql << "DELETE FROM bests WHERE board = :board AND name_key = :key", soci::use(board), soci::use(key);
    std::string among;
    std::string value;
    if (board.compare(0, 5, "week:") == 0) {
        among = " AND week = :value";
        value = board.substr(5);
    } else if (board.compare(0, 5, "seed:") == 0) {
        among = " AND seed = :value";
        value = board.substr(5);
    }
    long long id = 0, score = 0;
    soci::details::prepare_temp_type query =
        (sql.prepare << "SELECT id, score FROM games WHERE name_key = :key" + among +
                            " ORDER BY score DESC, id LIMIT 1",
         soci::use(key));
    if (!among.empty()) query, soci::use(value);
    query, soci::into(id), soci::into(score);
    soci::statement st(query);
    st.execute(true);
    if (!sql.got_data()) return;
    sql << "INSERT INTO bests (board, name_key, game_id, score) VALUES (:board, :key, :id, :score)",
        soci::use(board), soci::use(key), soci::use(id), soci::use(score);
}

// A name's key asked for and a name held, in the transaction of the game that uses it.
enum class Hold { ok, claimed, taken, forbidden };
Hold hold_name(soci::session& sql, const std::string& key, const std::string& name, const NameClaim* claim,
               std::string& held) {
    // The first spelling of a key holds it; the same key in another spelling is refused.
    sql << "INSERT INTO names (name_key, name) VALUES (:key, :name) ON CONFLICT (name_key) DO NOTHING",
        soci::use(key), soci::use(name);
    std::string hash;
    soci::indicator has_hash = soci::i_null;
    sql << "SELECT name, key_hash FROM names WHERE name_key = :key", soci::use(key), soci::into(held),
        soci::into(hash, has_hash);
    if (!sql.got_data()) throw StoreError("the name was neither added nor found");
    if (claim == nullptr) return held == name ? Hold::ok : Hold::taken;
    if (has_hash == soci::i_ok) {
        if (!same_in_constant_time(claim->given_hash, hash)) return Hold::forbidden;
        return held == name ? Hold::ok : Hold::taken;
    }
    if (held != name) return Hold::taken;
    // Claimed now, unless another server's game claimed it a moment before (PostgreSQL waits
    // for that one's end, then finds the key set).
    soci::statement st = (sql.prepare << "UPDATE names SET key_hash = :hash WHERE name_key = :key AND key_hash IS NULL",
                          soci::use(claim->new_hash), soci::use(key));
    st.execute(true);
    if (st.get_affected_rows() > 0) return Hold::claimed;
    has_hash = soci::i_null;
    sql << "SELECT key_hash FROM names WHERE name_key = :key", soci::use(key), soci::into(hash, has_hash);
    if (has_hash == soci::i_ok && same_in_constant_time(claim->given_hash, hash)) return Hold::ok;
    return Hold::forbidden;
}

// The boards' rows of one game just stored: kept where it beats the player's row there.
void best_of_new(soci::session& sql, const Entry& e, std::int64_t id, const std::string& week) {
    const long long game = id, score = e.score;
    for (const std::string& board : boards_of(week, e.seed))
        sql << "INSERT INTO bests (board, name_key, game_id, score) VALUES (:board, :key, :id, :score)"
               " ON CONFLICT (board, name_key) DO UPDATE SET game_id = excluded.game_id, score = excluded.score"
               " WHERE excluded.score > bests.score"
               " OR (excluded.score = bests.score AND excluded.game_id < bests.game_id)",
            soci::use(board), soci::use(e.name_key), soci::use(game), soci::use(score);
}

}  // namespace

std::string board_week(const std::string& monday) { return "week:" + monday; }
std::string board_seed(std::uint64_t seed) { return "seed:" + std::to_string(seed); }

std::string week_of(const std::string& utc) {
    const auto digits = [&](std::size_t from, std::size_t n) -> long long {
        if (utc.size() < from + n) return -1;
        long long v = 0;
        for (std::size_t i = from; i < from + n; ++i) {
            if (utc[i] < '0' || utc[i] > '9') return -1;
            v = v * 10 + (utc[i] - '0');
        }
        return v;
    };
    const long long y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
    if (y < 0 || m < 1 || m > 12 || d < 1 || d > 31) return "";
    return civil_of_days(monday_of(days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d))));
}

std::string week_of_unix(std::int64_t unix_seconds) {
    const std::int64_t days = (unix_seconds >= 0 ? unix_seconds : unix_seconds - 86399) / 86400;
    return civil_of_days(monday_of(days));
}

bool challenge_like(std::uint64_t seed) {
    if (seed < 10000101 || seed > 99991231) return false;
    const std::uint64_t month = seed / 100 % 100, day = seed % 100;
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

namespace {

// Held by a server while it creates or upgrades the tables of a PostgreSQL database.
const long long schema_lock = 0x71756f7276617801LL;

}  // namespace

// One connection: opened when first needed, and again after it failed or after the database
// was lost since it was opened.
struct Store::Connection {
    bool writer = false;
    std::unique_ptr<soci::session> sql;
    bool broken = false;
    std::uint64_t losses = 0;  // the store's count when it was opened
};

// What the file check found wrong.
struct Store::Lost {
    Loss why;
    std::string text;
};

// The connection one call uses: the writer's, held alone, or one of the readers'.
class Store::Lease {
public:
    Lease(Store& store, Use use) : store_(store) {
        if (use == Use::write) {
            writer_lock_ = std::unique_lock(store.writer_mutex_);
            connection_ = store.writer_.get();
            return;
        }
        std::unique_lock lock(store.readers_mutex_);
        store.reader_returned_.wait(lock, [&] {
            return !store.idle_readers_.empty() || store.readers_ < max_readers;
        });
        if (!store.idle_readers_.empty()) {
            reader_ = std::move(store.idle_readers_.back());
            store.idle_readers_.pop_back();
        } else {
            ++store.readers_;
            reader_ = std::make_unique<Connection>();
        }
        connection_ = reader_.get();
    }
    ~Lease() {
        if (!reader_) return;
        std::lock_guard lock(store_.readers_mutex_);
        store_.idle_readers_.push_back(std::move(reader_));
        store_.reader_returned_.notify_one();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Connection& connection() { return *connection_; }

private:
    Store& store_;
    std::unique_lock<std::mutex> writer_lock_;
    std::unique_ptr<Connection> reader_;
    Connection* connection_ = nullptr;
};

std::string Store::change_stamp() const {
    if (kind_ != Kind::SQLite) return {};
    std::string stamp;
    for (const std::string& file : {path_, path_ + "-wal"}) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            stamp += "-;";
            continue;
        }
        stamp += std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
                 std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
                 std::to_string(st.st_mtim.tv_nsec) + ';';
    }
    // A file's time of change is only as fine as the kernel's tick, and a journal written
    // again from its start keeps its size: the head of the journal's index, which every
    // commit changes (its count of changes, its last frame, its salts), decides.
    const int shm = ::open((path_ + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
    if (shm >= 0) {
        char head[48];
        const ssize_t n = ::pread(shm, head, sizeof head, 0);
        ::close(shm);
        if (n > 0) stamp.append(head, static_cast<std::size_t>(n));
    }
    return stamp;
}

bool database_url_ok(const std::string& url) {
    return starts(url, "sqlite:") || postgresql_url(url);
}

Store::Store(const std::string& url) : url_(url) {
    if (!database_url_ok(url))
        throw StoreError("database \"" + shown(url) + "\": give sqlite:PATH or postgresql://…");
    kind_ = starts(url, "sqlite:") ? Kind::SQLite : Kind::PostgreSQL;
    if (kind_ == Kind::SQLite) path_ = url.substr(7);
    writer_ = std::make_unique<Connection>();
    writer_->writer = true;
    try {
        open(*writer_, true);
        create_or_upgrade(*writer_->sql, true);
        if (kind_ == Kind::SQLite) {
            // WAL keeps readers off the writer's way. Set once the layout is known to be this
            // program's, so that a newer program's file is not written to; it stays set in the file.
            *writer_->sql << "PRAGMA journal_mode=WAL";
            struct stat st {};
            if (::stat(path_.c_str(), &st) != 0)
                throw StoreError("the file " + path_ + ": " + errno_text(errno));
            file_device_ = st.st_dev;
            file_inode_ = st.st_ino;
            file_open_ = true;
            note_journal();
        }
    } catch (const soci::soci_error& e) {
        throw StoreError("database \"" + shown(url) + "\": " + short_message(e));
    } catch (const StoreError& e) {
        throw StoreError("database \"" + shown(url) + "\": " + e.what());
    }
}

Store::~Store() = default;

void Store::open(Connection& c, bool create) {
    c.sql.reset();
    c.broken = false;
    c.losses = losses_.load();
    std::unique_ptr<soci::session> sql;
    if (kind_ == Kind::SQLite) {
        sql = std::make_unique<soci::session>(
            *soci::factory_sqlite3(),
            "db=" + sqlite_uri(path_, create) + " timeout=" + std::to_string(lock_wait_s));
        // FULL syncs every commit before it returns: an answered game survives a crash.
        *sql << "PRAGMA synchronous=FULL";
        if (!c.writer) *sql << "PRAGMA query_only=1";
        // Opened on the file the others have open, not on one put there since.
        if (file_open_) {
            struct stat st {};
            if (::stat(path_.c_str(), &st) != 0 || st.st_dev != file_device_ || st.st_ino != file_inode_)
                throw Lost{Loss::other, "the file " + path_ + " was replaced"};
        }
    } else {
        sql = std::make_unique<soci::session>(*soci::factory_postgresql(), conninfo(url_));
        *sql << "SET client_encoding TO 'UTF8'";
        *sql << "SET lock_timeout = '" + std::to_string(lock_wait_s) + "s'";
    }
    c.sql = std::move(sql);
}

// Every step from the layout found to this program's, in one transaction. On PostgreSQL a
// second server starting at the same time waits on the lock, then finds the work done; on
// SQLite BEGIN IMMEDIATE takes the file's write lock first for the same end. may_create is
// false for a file found again after it was lost: an empty one is not the table.
void Store::create_or_upgrade(soci::session& sql, bool may_create) {
    const bool lite = kind_ == Kind::SQLite;
    Transaction t(sql, lite);
    if (!lite) {
        sql << "SET LOCAL lock_timeout = 0";  // another server's upgrade may take long
        sql << "SELECT pg_advisory_xact_lock(:key)", soci::use(schema_lock);
    }
    const auto has_table = [&](const std::string& name) {
        long long n = 0;
        if (lite)
            sql << "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = :name",
                soci::use(name), soci::into(n);
        else
            sql << "SELECT COUNT(*) FROM information_schema.tables"
                   " WHERE table_schema = current_schema() AND table_name = :name",
                soci::use(name), soci::into(n);
        return n > 0;
    };
    int found = 0;
    if (has_table("quorvax_schema")) {
        soci::indicator ind = soci::i_null;
        sql << "SELECT MAX(version) FROM quorvax_schema", soci::into(found, ind);
        if (ind != soci::i_ok) throw StoreError("the table quorvax_schema holds no version");
    } else if (has_table("games")) {
        found = 1;  // the first release's layout
    }
    if (may_create) found_version_ = found;
    if (found > schema_version)
        throw StoreError("its tables are of layout version " + std::to_string(found) +
                         ", newer than this program's (" + std::to_string(schema_version) +
                         "): use the newer quorvax-scores that wrote them; nothing was changed");
    if (found < 1 && !may_create) throw StoreError("it holds no score table");
    const std::string id_column = lite ? "id INTEGER PRIMARY KEY AUTOINCREMENT"
                                       : "id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
    const std::string recordings = std::string("CREATE TABLE recordings (") +
                                   (lite ? "game_id INTEGER PRIMARY KEY," : "game_id BIGINT PRIMARY KEY,") +
                                   " text TEXT NOT NULL)";
    const std::string names = "CREATE TABLE names (name_key TEXT PRIMARY KEY, name TEXT NOT NULL)";
    if (found < 1) {
        sql << "CREATE TABLE games (" + id_column + ","
               " name TEXT NOT NULL,"
               " name_key TEXT NOT NULL,"
               " score BIGINT NOT NULL,"
               " stage INTEGER NOT NULL,"
               " length_ms BIGINT NOT NULL,"
               " seed TEXT NOT NULL,"
               " sha256 TEXT NOT NULL UNIQUE,"
               " game TEXT NOT NULL UNIQUE,"
               " received TEXT NOT NULL,"
               " version TEXT NOT NULL)";
        sql << "CREATE INDEX games_by_score ON games (score DESC, id)";
        sql << "CREATE INDEX games_by_seed ON games (seed, score DESC, id)";
        sql << recordings;
        sql << names;
        sql << "CREATE TABLE quorvax_schema (version INTEGER NOT NULL)";
        sql << "INSERT INTO quorvax_schema (version) VALUES (:v)", soci::use(schema_version);
    } else if (found < 3) {
        // The recordings move to a table of their own, out of every listing's way; the rows
        // keep their ids (and the id counter stays where it was). A game's key is its
        // recording's hash, as unique as it was; a name's key is computed here as a new
        // game's is, so that an old "Ada" and a new "Аda" meet.
        sql << "ALTER TABLE games ADD COLUMN name_key TEXT NOT NULL DEFAULT ''";
        sql << "ALTER TABLE games ADD COLUMN game TEXT NOT NULL DEFAULT ''";
        sql << "UPDATE games SET game = sha256";
        {
            std::vector<std::string> spellings;
            soci::rowset<std::string> rows = (sql.prepare << "SELECT DISTINCT name FROM games");
            for (const std::string& n : rows) spellings.push_back(n);
            for (const std::string& n : spellings) {
                const std::string key = name_key(n);
                sql << "UPDATE games SET name_key = :key WHERE name = :name", soci::use(key),
                    soci::use(n);
            }
        }
        sql << "CREATE UNIQUE INDEX games_by_game ON games (game)";
        sql << recordings;
        sql << "INSERT INTO recordings (game_id, text) SELECT id, recording FROM games";
        sql << "ALTER TABLE games DROP COLUMN recording";
        sql << names;
        sql << "INSERT INTO names (name_key, name) SELECT g.name_key, g.name FROM games g"
               " WHERE g.id = (SELECT MIN(h.id) FROM games h WHERE h.name_key = g.name_key)";
        if (found < 2) {
            sql << "CREATE TABLE quorvax_schema (version INTEGER NOT NULL)";
            sql << "INSERT INTO quorvax_schema (version) VALUES (:v)", soci::use(schema_version);
        } else {
            sql << "UPDATE quorvax_schema SET version = :v", soci::use(schema_version);
        }
    }
    if (found < 4) {
        // Live games: each entry says whether it was one and kept the mark; the live games
        // and their lines as they came, each line once. And an index of the games by player.
        sql << "ALTER TABLE games ADD COLUMN live_id BIGINT";
        sql << "ALTER TABLE games ADD COLUMN live_mark INTEGER NOT NULL DEFAULT 0";
        sql << "ALTER TABLE games ADD COLUMN live_broke TEXT NOT NULL DEFAULT ''";
        sql << "CREATE INDEX games_by_live_score ON games (live_mark, score DESC, id)";
        // A player's games best first, and their count, for GET /api/scores?name=.
        sql << "CREATE INDEX games_by_name ON games (name_key, score DESC, id)";
        sql << "CREATE TABLE live_games (" + id_column + ","
               " key_hash TEXT NOT NULL,"
               " seed TEXT NOT NULL,"
               " name TEXT NOT NULL,"
               " name_key TEXT NOT NULL,"
               " drawn_ms BIGINT NOT NULL,"
               " last_ms BIGINT NOT NULL,"
               " lines BIGINT NOT NULL DEFAULT 0,"
               " length_ms BIGINT NOT NULL DEFAULT 0,"
               " hidden_ms BIGINT NOT NULL DEFAULT 0,"
               " hidden_count BIGINT NOT NULL DEFAULT 0,"
               " broke TEXT NOT NULL DEFAULT '',"
               " broke_why TEXT NOT NULL DEFAULT '',"
               " ended TEXT NOT NULL DEFAULT '',"
               " ended_ms BIGINT NOT NULL DEFAULT 0,"
               " entry_id BIGINT,"
               " refused TEXT NOT NULL DEFAULT '')";
        sql << "CREATE INDEX live_games_open ON live_games (ended, id)";
        sql << "CREATE INDEX live_games_by_seed ON live_games (seed)";
        sql << "CREATE TABLE live_lines (game_id BIGINT NOT NULL, idx BIGINT NOT NULL,"
               " text TEXT NOT NULL, arrived_ms BIGINT NOT NULL, PRIMARY KEY (game_id, idx))";
        if (found >= 1) sql << "UPDATE quorvax_schema SET version = :v", soci::use(schema_version);
    }
    if (found < 5) {
        // Names claimed by a key (its hash; NULL: nobody holds it yet), each game's week (the
        // Monday of the day it was received, UTC), and the players' bests of all time, of each
        // week and of each day's challenge, made here from the games there are.
        sql << "ALTER TABLE names ADD COLUMN key_hash TEXT";
        sql << "ALTER TABLE games ADD COLUMN week TEXT NOT NULL DEFAULT ''";
        sql << (lite ? "UPDATE games SET week = COALESCE(date(substr(received, 1, 10), '-6 days', 'weekday 1'), '')"
                     : "UPDATE games SET week = to_char(date_trunc('week', CAST(substr(received, 1, 10) AS date)),"
                       " 'YYYY-MM-DD')");
        // A player's games newest first (their page), and their best of a week.
        sql << "CREATE INDEX games_by_name_id ON games (name_key, id)";
        sql << "CREATE INDEX games_by_name_week ON games (name_key, week, score DESC, id)";
        sql << "CREATE TABLE bests (board TEXT NOT NULL, name_key TEXT NOT NULL, game_id BIGINT NOT NULL,"
               " score BIGINT NOT NULL, PRIMARY KEY (board, name_key))";
        sql << "CREATE INDEX bests_by_rank ON bests (board, score DESC, game_id)";
        const std::string challenge =
            " WHERE length(seed) = 8 AND seed BETWEEN '10000101' AND '99991231'"
            " AND substr(seed, 5, 2) BETWEEN '01' AND '12' AND substr(seed, 7, 2) BETWEEN '01' AND '31'";
        const std::pair<std::string, std::string> boards[] = {
            {"'all'", "name_key"}, {"'week:' || week", "week, name_key"}, {"'seed:' || seed", "seed, name_key"}};
        for (const auto& [board, by] : boards)
            sql << "INSERT INTO bests (board, name_key, game_id, score) SELECT board, name_key, id, score FROM"
                   " (SELECT " + board + " AS board, name_key, id, score, ROW_NUMBER() OVER (PARTITION BY " + by +
                       " ORDER BY score DESC, id) AS n FROM games" +
                       (board[1] == 's' ? challenge : std::string()) + ") ranked WHERE n = 1";
        if (found >= 1) sql << "UPDATE quorvax_schema SET version = :v", soci::use(schema_version);
    }
    t.commit();
}

// Checks, before a call on SQLite, that the path still names the file the connections have
// open, and before a write that it may be written. A file removed or replaced closes them all
// (none may write to a file no longer there, nor share its journal with the new one), and
// they are opened again once a file is there. A stat is cheap beside any statement.
void Store::check_file(Use use, std::shared_lock<std::shared_mutex>& shared) {
    for (int attempt = 0;; ++attempt) {
        struct stat st {};
        const bool there = ::stat(path_.c_str(), &st) == 0;
        const int error = errno;
        if (!there && error != ENOENT)
            throw Lost{Loss::other, "the file " + path_ + " cannot be reached: " + errno_text(error)};
        if (!file_open_) {
            if (!there || attempt > 0) throw Lost{Loss::other, "the file " + path_ + " is not there"};
            shared.unlock();
            {
                std::unique_lock alone(file_mutex_);
                if (!file_open_) reopen_file();
            }
            shared.lock();
            continue;
        }
        if (there && st.st_dev == file_device_ && st.st_ino == file_inode_) {
            if (use == Use::write && !writable(path_, st))
                throw Lost{Loss::read_only, "the file " + path_ + " is read-only"};
            return;
        }
        const unsigned long long device = file_device_, inode = file_inode_;
        shared.unlock();
        {
            std::unique_lock alone(file_mutex_);
            if (file_open_ && file_device_ == device && file_inode_ == inode) close_all();
        }
        throw Lost{Loss::other, "the file " + path_ + (there ? " was replaced" : " was removed")};
    }
}

// Opens the writer on the file found at the path after the one before was lost, and checks
// (or upgrades) its tables. Called alone.
void Store::reopen_file() {
    struct stat before {}, after {};
    if (::stat(path_.c_str(), &before) != 0)
        throw Lost{Loss::other, "the file " + path_ + " is not there"};
    for (const JournalFile& f : left_behind_) {
        struct stat st {};
        if (::stat(f.path.c_str(), &st) == 0 && st.st_dev == f.device && st.st_ino == f.inode &&
            ::unlink(f.path.c_str()) != 0 && errno != ENOENT)
            throw Lost{Loss::other, "the lost file's journal " + f.path + " cannot be removed: " +
                                        errno_text(errno)};
    }
    left_behind_.clear();
    try {
        open(*writer_, false);
        create_or_upgrade(*writer_->sql, false);
    } catch (const StoreError& e) {
        writer_->sql.reset();
        throw Lost{Loss::other, "the file " + path_ + ": " + e.what()};
    } catch (...) {
        writer_->sql.reset();
        throw;
    }
    if (::stat(path_.c_str(), &after) != 0 || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino) {
        writer_->sql.reset();
        throw Lost{Loss::other, "the file " + path_ + " was replaced"};
    }
    file_device_ = after.st_dev;
    file_inode_ = after.st_ino;
    file_open_ = true;
    note_journal();
}

// Every connection closed; called alone, so that none is in use. SQLite neither checkpoints
// nor removes the journal of a file that was removed or replaced, and would take it for the
// journal of a file put at the path later (its pages written into that file): it is noted to
// be removed before then.
void Store::close_all() {
    writer_->sql.reset();
    {
        std::lock_guard lock(readers_mutex_);
        for (auto& c : idle_readers_) c->sql.reset();
    }
    file_open_ = false;
    left_behind_ = journal_;
}

// Notes the identity of the open file's journal (-wal, -shm): SQLite keeps them as they are
// while a connection is open. Called with the file just checked, by the writer.
void Store::note_journal() {
    journal_.clear();
    for (const char* suffix : {"-wal", "-shm"}) {
        struct stat st {};
        const std::string path = path_ + suffix;
        if (::stat(path.c_str(), &st) == 0) journal_.push_back({path, st.st_dev, st.st_ino});
    }
}

void Store::lost(Loss why, const std::string& text) {
    {
        std::lock_guard lock(notice_mutex_);
        const bool announce = loss_ == Loss::none;
        if (why == Loss::other && loss_ != Loss::other) ++losses_;
        if (loss_ != Loss::other) loss_ = why;
        any_loss_ = true;
        if (announce) pending_.push_back(one_line("lost: " + text, max_notice));
    }
    tell();
}

// A call served: the database is back, unless it was lost to a read-only file and this was a read.
void Store::served(Use use) {
    if (!any_loss_) return;
    {
        std::lock_guard lock(notice_mutex_);
        if (loss_ == Loss::none || (loss_ == Loss::read_only && use == Use::read)) return;
        loss_ = Loss::none;
        any_loss_ = false;
        pending_.push_back("back");
    }
    tell();
}

// Gives the waiting notices, unless another thread is giving them (it gives these too).
void Store::tell() {
    std::unique_lock lock(notice_mutex_);
    if (telling_) return;
    telling_ = true;
    while (!pending_.empty()) {
        const std::string notice = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        try {
            if (notice_) notice_(notice);
        } catch (...) {
            // A log that cannot be written is no reason to fail the call.
        }
        lock.lock();
    }
    telling_ = false;
}

// Runs f on a connection, opening it first when needed; a database error, a file lost or a
// failed check becomes a StoreError, and the notice is given once the locks are let go.
template <class F>
auto Store::guarded(Use use, F&& f) {
    try {
        auto result = [&] {
            std::shared_lock shared(file_mutex_);
            if (kind_ == Kind::SQLite) check_file(use, shared);
            Lease lease(*this, use);
            Connection& c = lease.connection();
            try {
                if (!c.sql || c.broken || c.losses != losses_.load()) open(c, false);
                if (use == Use::write && kind_ == Kind::SQLite) note_journal();
                return f(*c.sql);
            } catch (...) {
                c.broken = true;
                throw;
            }
        }();
        served(use);
        return result;
    } catch (const Lost& e) {
        lost(e.why, e.text);
        throw StoreError("database: " + e.text);
    } catch (const soci::soci_error& e) {
        const std::string why = short_message(e);
        lost(Loss::other, why);
        throw StoreError("database: " + why);
    } catch (const StoreError& e) {
        lost(Loss::other, e.what());
        throw StoreError(std::string("database: ") + e.what());
    }
}

Store::Added Store::add(const Entry& e, const std::string& recording, const NameClaim* claim) {
    const std::string week = week_of(e.received);
    if (week.empty()) throw StoreError("an entry's time is not a date: " + e.received);
    return guarded(Use::write, [&](soci::session& sql) {
        Transaction t(sql, kind_ == Kind::SQLite);
        const long long score = e.score, stage = e.stage, length = e.length_ms;
        const std::string seed = std::to_string(e.seed);
        long long live_id = e.live_id;
        soci::indicator live_null = e.live_id != 0 ? soci::i_ok : soci::i_null;
        const int mark = e.live_mark ? 1 : 0;
        long long id = 0;
        soci::indicator got = soci::i_null;
        bool created = false;
        {
            // Of two servers adding the same game at once, one inserts and the other finds the
            // first one's row (PostgreSQL waits for the first transaction's end to say which).
            soci::statement st =
                (sql.prepare << "INSERT INTO games (name, name_key, score, stage, length_ms, seed,"
                                " sha256, game, received, version, live_id, live_mark, live_broke, week)"
                                " VALUES (:name, :key, :score, :stage, :length, :seed, :sha, :game,"
                                " :received, :version, :live, :mark, :broke, :week)"
                                " ON CONFLICT DO NOTHING RETURNING id",
                 soci::use(e.name), soci::use(e.name_key), soci::use(score), soci::use(stage),
                 soci::use(length), soci::use(seed), soci::use(e.sha256), soci::use(e.game),
                 soci::use(e.received), soci::use(e.version), soci::use(live_id, live_null),
                 soci::use(mark), soci::use(e.live_broke), soci::use(week), soci::into(id, got));
            created = st.execute(true) && got == soci::i_ok;
        }
        if (!created) {
            got = soci::i_null;
            sql << "SELECT id FROM games WHERE game = :game", soci::use(e.game), soci::into(id, got);
            if (!sql.got_data() || got != soci::i_ok)
                sql << "SELECT id FROM games WHERE sha256 = :sha", soci::use(e.sha256), soci::into(id, got);
            if (!sql.got_data() || got != soci::i_ok)
                throw StoreError("the game was neither added nor found");
            if (e.live_id != 0) {
                const std::string why = "the same game is in the table already";
                sql << "UPDATE live_games SET refused = :why WHERE id = :live AND entry_id IS NULL", soci::use(why),
                    soci::use(live_id);
                t.commit();
            }
            return Added{Added::Outcome::same_game, id, {}};
        }
        std::string held;
        const Hold hold = hold_name(sql, e.name_key, e.name, claim, held);
        if (hold == Hold::forbidden) return Added{Added::Outcome::forbidden, 0, held};
        if (hold == Hold::taken) return Added{Added::Outcome::name_taken, 0, held};
        best_of_new(sql, e, id, week);
        sql << "INSERT INTO recordings (game_id, text) VALUES (:id, :text)", soci::use(id),
            soci::use(recording);
        if (e.live_id != 0) {
            sql << "UPDATE live_games SET entry_id = :id WHERE id = :live", soci::use(id), soci::use(live_id);
            if (kind_ == Kind::PostgreSQL) {
                const std::string payload = std::to_string(e.live_id);
                sql << "SELECT pg_notify('quorvax_live', :id)", soci::use(payload);
            }
        }
        t.commit();
        return Added{Added::Outcome::created, id, {}, hold == Hold::claimed};
    });
}

std::optional<Entry> Store::get(std::int64_t id) {
    return guarded(Use::read, [&](soci::session& sql) -> std::optional<Entry> {
        const long long key = id;
        soci::row r;
        sql << "SELECT " + columns + " FROM games WHERE id = :id", soci::use(key), soci::into(r);
        if (!sql.got_data()) return std::nullopt;
        return entry_of(r);
    });
}

std::optional<std::string> Store::recording(std::int64_t id) {
    return guarded(Use::read, [&](soci::session& sql) -> std::optional<std::string> {
        const long long key = id;
        std::string text;
        sql << "SELECT text FROM recordings WHERE game_id = :id", soci::use(key), soci::into(text);
        if (!sql.got_data()) return std::nullopt;
        return text;
    });
}

std::vector<Entry> Store::top(std::int64_t limit, std::int64_t offset, std::optional<std::uint64_t> seed,
                              const std::optional<std::string>& name_key, bool live_only) {
    return guarded(Use::read, [&](soci::session& sql) {
        std::vector<Entry> entries;
        const long long lim = limit, off = offset;
        const Among among(seed, name_key, live_only);
        soci::details::prepare_temp_type query =
            (sql.prepare << "SELECT " + columns + " FROM games" + among.where() +
                                " ORDER BY score DESC, id LIMIT :lim OFFSET :off");
        among.bind(query);
        query, soci::use(lim), soci::use(off);
        soci::rowset<soci::row> rows(query);
        for (const soci::row& r : rows) entries.push_back(entry_of(r));
        return entries;
    });
}

std::int64_t Store::count(std::optional<std::uint64_t> seed, const std::optional<std::string>& name_key,
                          bool live_only) {
    return guarded(Use::read, [&](soci::session& sql) {
        long long n = 0;
        const Among among(seed, name_key, live_only);
        soci::details::prepare_temp_type query = (sql.prepare << "SELECT COUNT(*) FROM games" + among.where());
        among.bind(query);
        query, soci::into(n);
        soci::statement(query).execute(true);
        return static_cast<std::int64_t>(n);
    });
}

std::int64_t Store::rank(const Entry& e, std::optional<std::uint64_t> seed, bool live_only) {
    return guarded(Use::read, [&](soci::session& sql) {
        long long better = 0;
        const long long score = e.score, id = e.id;
        const Among among(seed, std::nullopt, live_only);
        soci::details::prepare_temp_type query =
            (sql.prepare << "SELECT COUNT(*) FROM games" + among.where() +
                                (among.any() ? " AND" : " WHERE") +
                                " (score > :score OR (score = :score2 AND id < :id))");
        among.bind(query);
        query, soci::use(score), soci::use(score), soci::use(id), soci::into(better);
        soci::statement(query).execute(true);
        return static_cast<std::int64_t>(better) + 1;
    });
}

std::vector<Standing> Store::board_top(const std::string& board, std::int64_t limit, std::int64_t offset) {
    return guarded(Use::read, [&](soci::session& sql) {
        std::vector<Standing> rows;
        const long long lim = limit, off = offset;
        soci::rowset<soci::row> found =
            // The offset is walked in the index alone; only the rows kept are joined to their games.
            (sql.prepare << "SELECT " + g_columns + " FROM (SELECT game_id, score FROM bests WHERE board = :board"
                            " ORDER BY score DESC, game_id LIMIT :lim OFFSET :off) b JOIN games g ON g.id = b.game_id"
                            " ORDER BY b.score DESC, b.game_id",
             soci::use(board), soci::use(lim), soci::use(off));
        std::int64_t rank = offset;
        for (const soci::row& r : found) rows.push_back(Standing{entry_of(r), ++rank});
        return rows;
    });
}

std::int64_t Store::board_count(const std::string& board) {
    return guarded(Use::read, [&](soci::session& sql) {
        long long n = 0;
        sql << "SELECT COUNT(*) FROM bests WHERE board = :board", soci::use(board), soci::into(n);
        return static_cast<std::int64_t>(n);
    });
}

std::optional<Standing> Store::standing(const std::string& board, const std::string& name_key) {
    return guarded(Use::read, [&](soci::session& sql) -> std::optional<Standing> {
        soci::row r;
        sql << "SELECT " + g_columns + " FROM bests b JOIN games g ON g.id = b.game_id"
                   " WHERE b.board = :board AND b.name_key = :key",
            soci::use(board), soci::use(name_key), soci::into(r);
        if (!sql.got_data()) return std::nullopt;
        Standing s{entry_of(r), 0};
        // The rows above: a better score, or the same one from an earlier game. Two ranges of
        // the index bests_by_rank, each counted without reading a game.
        const long long score = s.entry.score, id = s.entry.id;
        long long better = 0, tied = 0;
        sql << "SELECT COUNT(*) FROM bests WHERE board = :board AND score > :score", soci::use(board),
            soci::use(score), soci::into(better);
        sql << "SELECT COUNT(*) FROM bests WHERE board = :board AND score = :score AND game_id < :id",
            soci::use(board), soci::use(score), soci::use(id), soci::into(tied);
        s.rank = better + tied + 1;
        return s;
    });
}

std::vector<Standing> Store::around(const std::string& board, const Standing& you, int each) {
    return guarded(Use::read, [&](soci::session& sql) {
        const long long score = you.entry.score, id = you.entry.id, most = each;
        // Ids of the rows next to the player's on one side: the same score first (nearest
        // game first), then the scores beyond it, nearest first.
        const auto side = [&](const char* same, const char* beyond) {
            std::vector<long long> ids;
            for (const char* query : {same, beyond}) {
                if (static_cast<long long>(ids.size()) >= most) break;
                const long long want = most - static_cast<long long>(ids.size());
                soci::rowset<soci::row> rows =
                    (sql.prepare << std::string("SELECT game_id FROM bests WHERE board = :board AND ") + query,
                     soci::use(board), soci::use(score), soci::use(id), soci::use(want));
                for (const soci::row& r : rows) ids.push_back(whole(r, 0));
            }
            return ids;
        };
        const std::vector<long long> above =
            side("score = :score AND game_id < :id ORDER BY game_id DESC LIMIT :n",
                 "score > :score AND :id >= 0 ORDER BY score, game_id DESC LIMIT :n");
        const std::vector<long long> below =
            side("score = :score AND game_id > :id ORDER BY game_id LIMIT :n",
                 "score < :score AND :id >= 0 ORDER BY score DESC, game_id LIMIT :n");
        const auto entry = [&](long long game) {
            soci::row r;
            sql << "SELECT " + columns + " FROM games WHERE id = :id", soci::use(game), soci::into(r);
            if (!sql.got_data()) throw StoreError("a best's game is not in the table");
            return entry_of(r);
        };
        std::vector<Standing> rows;
        for (std::size_t i = above.size(); i-- > 0;)
            rows.push_back(Standing{entry(above[i]), you.rank - static_cast<std::int64_t>(i) - 1});
        rows.push_back(you);
        for (std::size_t i = 0; i < below.size(); ++i)
            rows.push_back(Standing{entry(below[i]), you.rank + static_cast<std::int64_t>(i) + 1});
        return rows;
    });
}

std::vector<Entry> Store::games_of(const std::string& name_key, std::int64_t limit, std::int64_t offset) {
    return guarded(Use::read, [&](soci::session& sql) {
        std::vector<Entry> entries;
        const long long lim = limit, off = offset;
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT " + columns + " FROM games WHERE name_key = :key ORDER BY id DESC"
                            " LIMIT :lim OFFSET :off",
             soci::use(name_key), soci::use(lim), soci::use(off));
        for (const soci::row& r : rows) entries.push_back(entry_of(r));
        return entries;
    });
}

std::optional<HeldName> Store::held_name(const std::string& name_key) {
    return guarded(Use::read, [&](soci::session& sql) -> std::optional<HeldName> {
        HeldName h;
        std::string hash;
        soci::indicator has_hash = soci::i_null;
        sql << "SELECT name, key_hash FROM names WHERE name_key = :key", soci::use(name_key), soci::into(h.name),
            soci::into(hash, has_hash);
        if (!sql.got_data()) return std::nullopt;
        h.claimed = has_hash == soci::i_ok;
        return h;
    });
}

bool Store::release_name(const std::string& name_key) {
    return guarded(Use::write, [&](soci::session& sql) {
        soci::statement st = (sql.prepare << "UPDATE names SET key_hash = NULL WHERE name_key = :key",
                              soci::use(name_key));
        st.execute(true);
        return st.get_affected_rows() > 0;
    });
}

bool Store::rekey_name(const std::string& name_key, const std::string& new_hash) {
    return guarded(Use::write, [&](soci::session& sql) {
        soci::statement st = (sql.prepare << "UPDATE names SET key_hash = :hash WHERE name_key = :key",
                              soci::use(new_hash), soci::use(name_key));
        st.execute(true);
        return st.get_affected_rows() > 0;
    });
}

bool Store::remove(std::int64_t id) {
    return guarded(Use::write, [&](soci::session& sql) {
        Transaction t(sql, kind_ == Kind::SQLite);
        const long long key = id;
        bool removed = false;
        std::string name_key, seed, week;
        sql << "SELECT name_key, seed, week FROM games WHERE id = :id", soci::use(key), soci::into(name_key),
            soci::into(seed), soci::into(week);
        const bool found = sql.got_data();
        {
            soci::statement st = (sql.prepare << "DELETE FROM games WHERE id = :id", soci::use(key));
            st.execute(true);
            removed = st.get_affected_rows() > 0;
        }
        sql << "DELETE FROM recordings WHERE game_id = :id", soci::use(key);
        if (found)
            for (const std::string& board : boards_of(week, std::stoull(seed))) refresh_best(sql, board, name_key);
        t.commit();
        return removed;
    });
}

Store::Renamed Store::rename(std::int64_t id, const std::string& name, const std::string& name_key) {
    return guarded(Use::write, [&](soci::session& sql) {
        Transaction t(sql, kind_ == Kind::SQLite);
        const long long key = id;
        std::string old_key, seed, week;
        sql << "SELECT name_key, seed, week FROM games WHERE id = :id", soci::use(key), soci::into(old_key),
            soci::into(seed), soci::into(week);
        if (!sql.got_data()) return Renamed{Renamed::Outcome::no_entry, {}};
        sql << "INSERT INTO names (name_key, name) VALUES (:key, :name) ON CONFLICT (name_key) DO NOTHING",
            soci::use(name_key), soci::use(name);
        std::string held;
        sql << "SELECT name FROM names WHERE name_key = :key", soci::use(name_key), soci::into(held);
        if (!sql.got_data()) throw StoreError("the name was neither added nor found");
        if (held != name) return Renamed{Renamed::Outcome::name_taken, held};
        sql << "UPDATE games SET name = :name, name_key = :key WHERE id = :id", soci::use(name),
            soci::use(name_key), soci::use(key);
        // The entry leaves one player's rows and joins another's.
        for (const std::string& board : boards_of(week, std::stoull(seed))) {
            refresh_best(sql, board, old_key);
            refresh_best(sql, board, name_key);
        }
        t.commit();
        return Renamed{Renamed::Outcome::renamed, {}};
    });
}

Store::LiveStarted Store::start_live(const LiveRow& g, std::int64_t most, const NameClaim* claim) {
    return guarded(Use::write, [&](soci::session& sql) {
        Transaction t(sql, kind_ == Kind::SQLite);
        if (kind_ == Kind::PostgreSQL) {
            // One server at a time counts and adds, so that `most` holds across them.
            const long long lock = schema_lock + 1;
            sql << "SELECT pg_advisory_xact_lock(:key)", soci::use(lock);
        }
        long long playing = 0;
        sql << "SELECT COUNT(*) FROM live_games WHERE ended = ''", soci::into(playing);
        if (playing >= most) return LiveStarted{LiveStarted::Outcome::full, 0, {}};
        std::string held;
        const Hold hold = hold_name(sql, g.name_key, g.name, claim, held);
        if (hold == Hold::forbidden) return LiveStarted{LiveStarted::Outcome::forbidden, 0, held};
        if (hold == Hold::taken) return LiveStarted{LiveStarted::Outcome::name_taken, 0, held};
        const std::string seed = std::to_string(g.seed);
        const long long drawn = g.drawn_ms, last = g.last_ms;
        long long id = 0;
        sql << "INSERT INTO live_games (key_hash, seed, name, name_key, drawn_ms, last_ms)"
               " VALUES (:hash, :seed, :name, :key, :drawn, :last) RETURNING id",
            soci::use(g.key_hash), soci::use(seed), soci::use(g.name), soci::use(g.name_key),
            soci::use(drawn), soci::use(last), soci::into(id);
        if (kind_ == Kind::PostgreSQL) {
            const std::string payload = std::to_string(id);
            sql << "SELECT pg_notify('quorvax_live', :id)", soci::use(payload);
        }
        t.commit();
        return LiveStarted{LiveStarted::Outcome::created, id, {}, hold == Hold::claimed};
    });
}

std::optional<LiveRow> Store::live(std::int64_t id) {
    return guarded(Use::read, [&](soci::session& sql) -> std::optional<LiveRow> {
        const long long key = id;
        soci::row r;
        sql << "SELECT " + live_columns + " FROM live_games WHERE id = :id", soci::use(key), soci::into(r);
        if (!sql.got_data()) return std::nullopt;
        return live_of(r);
    });
}

namespace {
std::vector<std::string> lines_of(soci::session& sql, std::int64_t id, std::int64_t from,
                                  std::vector<std::int64_t>* arrived) {
    std::vector<std::string> lines;
    const long long key = id, first = from;
    soci::rowset<soci::row> rows =
        (sql.prepare << "SELECT idx, text, arrived_ms FROM live_lines WHERE game_id = :id AND idx >= :from"
                        " ORDER BY idx",
         soci::use(key), soci::use(first));
    std::int64_t expected = from;
    for (const soci::row& r : rows) {
        if (whole(r, 0) != expected) throw StoreError("a live game's lines have a gap");
        ++expected;
        lines.push_back(r.get<std::string>(1));
        if (arrived) arrived->push_back(whole(r, 2));
    }
    return lines;
}
}  // namespace

std::vector<std::string> Store::live_lines(std::int64_t id, std::int64_t from, std::vector<std::int64_t>* arrived) {
    return guarded(Use::read, [&](soci::session& sql) {
        if (arrived) arrived->clear();
        return lines_of(sql, id, from, arrived);
    });
}

std::vector<LiveRow> Store::live_open() {
    return guarded(Use::read, [&](soci::session& sql) {
        std::vector<LiveRow> rows;
        soci::rowset<soci::row> found =
            (sql.prepare << "SELECT " + live_columns + " FROM live_games WHERE ended = ''"
                            " OR (ended <> 'abandoned' AND entry_id IS NULL AND refused = '') ORDER BY id");
        for (const soci::row& r : found) rows.push_back(live_of(r));
        return rows;
    });
}

bool Store::live_seed(std::uint64_t seed) {
    return guarded(Use::read, [&](soci::session& sql) {
        long long n = 0;
        const std::string text = std::to_string(seed);
        sql << "SELECT COUNT(*) FROM live_games WHERE seed = :seed", soci::use(text), soci::into(n);
        return n > 0;
    });
}

// The batch's statements in the caller's transaction: the row after (nothing when there is no
// such game) and whether anything was written.
std::pair<std::optional<LiveRow>, bool> Store::live_change_in(soci::session& sql, std::int64_t id,
                                                              const LiveChange& change) {
    const long long key = id;
    soci::row r;
    sql << "SELECT " + live_columns + " FROM live_games WHERE id = :id" +
               (kind_ == Kind::PostgreSQL ? " FOR UPDATE" : ""),
        soci::use(key), soci::into(r);
    if (!sql.got_data()) return {std::nullopt, false};
    const LiveRow stored = live_of(r);
    const LiveLinesReader reader = [&](std::int64_t from, std::vector<std::int64_t>* arrived) {
        return lines_of(sql, id, from, arrived);
    };
    std::optional<LiveUpdate> update = change(stored, reader);
    if (!update) return {stored, false};
    const LiveRow& g = update->row;
    if (g.lines != stored.lines + static_cast<std::int64_t>(update->lines.size()))
        throw StoreError("a live game's count of lines does not add up");
    if (!update->lines.empty()) {
        long long idx = stored.lines;
        std::string text;
        const long long arrived = update->arrived_ms;
        soci::statement st = (sql.prepare << "INSERT INTO live_lines (game_id, idx, text, arrived_ms)"
                                             " VALUES (:id, :idx, :text, :arrived)",
                              soci::use(key), soci::use(idx), soci::use(text), soci::use(arrived));
        for (const std::string& line : update->lines) {
            text = line;
            st.execute(true);
            ++idx;
        }
    }
    const long long last = g.last_ms, lines = g.lines, length = g.length_ms, hidden = g.hidden_ms,
                    hidden_count = g.hidden_count, ended_ms = g.ended_ms;
    sql << "UPDATE live_games SET last_ms = :last, lines = :lines, length_ms = :length,"
           " hidden_ms = :hidden, hidden_count = :count, broke = :broke, broke_why = :why,"
           " ended = :ended, ended_ms = :ended_ms WHERE id = :id",
        soci::use(last), soci::use(lines), soci::use(length), soci::use(hidden), soci::use(hidden_count),
        soci::use(g.broke), soci::use(g.broke_why), soci::use(g.ended), soci::use(ended_ms), soci::use(key);
    // Heard by the other servers once committed; a batch that stored no line, ended
    // nothing and told no later time is no news.
    if (kind_ == Kind::PostgreSQL &&
        (!update->lines.empty() || g.ended != stored.ended || g.length_ms != stored.length_ms)) {
        const std::string payload = std::to_string(id);
        sql << "SELECT pg_notify('quorvax_live', :id)", soci::use(payload);
    }
    return {g, true};
}

struct Store::LiveWaiting {
    std::int64_t id;
    const LiveChange* change;
    std::optional<LiveRow> row;
    std::exception_ptr failed;
    bool done = false;
};

std::optional<LiveRow> Store::live_change(std::int64_t id, const LiveChange& change) {
    if (kind_ == Kind::PostgreSQL) {
        // One transaction a batch: a group would hold the rows of several games locked,
        // against servers that may lock them in another order.
        return guarded(Use::write, [&](soci::session& sql) -> std::optional<LiveRow> {
            Transaction t(sql, false);
            auto [row, wrote] = live_change_in(sql, id, change);
            if (wrote) t.commit();
            return row;
        });
    }
    // On SQLite every commit waits for the disk, one at a time: the batches that wait while
    // one group is stored are stored together next, in one transaction, by one of their
    // threads, so that a commit's sync serves them all. Their games differ: each caller holds
    // its game's write lock meanwhile.
    LiveWaiting me{id, &change, std::nullopt, nullptr};
    std::unique_lock lock(live_mutex_);
    live_waiting_.push_back(&me);
    while (!me.done) {
        if (live_storing_) {
            live_stored_.wait(lock);
            continue;
        }
        live_storing_ = true;
        std::vector<LiveWaiting*> group;
        group.swap(live_waiting_);
        lock.unlock();
        try {
            guarded(Use::write, [&](soci::session& sql) {
                Transaction t(sql, true);
                for (LiveWaiting* w : group) w->row = live_change_in(sql, w->id, *w->change).first;
                t.commit();
                return 0;
            });
        } catch (...) {
            // Nothing of the group is stored: each batch is refused as a lone one would be.
            for (LiveWaiting* w : group) {
                w->row.reset();
                w->failed = std::current_exception();
            }
        }
        lock.lock();
        for (LiveWaiting* w : group) w->done = true;
        live_storing_ = false;
        live_stored_.notify_all();
    }
    if (me.failed) std::rethrow_exception(me.failed);
    return me.row;
}

std::vector<std::int64_t> Store::live_abandon(std::int64_t before, std::int64_t now_ms) {
    return guarded(Use::write, [&](soci::session& sql) {
        Transaction t(sql, kind_ == Kind::SQLite);
        std::vector<std::int64_t> ids;
        const long long limit = before, now = now_ms;
        {
            soci::rowset<soci::row> rows =
                (sql.prepare << "UPDATE live_games SET ended = 'abandoned', ended_ms = :now"
                                " WHERE ended = '' AND last_ms < :before RETURNING id",
                 soci::use(now), soci::use(limit));
            for (const soci::row& r : rows) ids.push_back(whole(r, 0));
        }
        if (kind_ == Kind::PostgreSQL)
            for (const std::int64_t id : ids) {
                const std::string payload = std::to_string(id);
                sql << "SELECT pg_notify('quorvax_live', :id)", soci::use(payload);
            }
        t.commit();
        return ids;
    });
}

void Store::live_refused(std::int64_t id, const std::string& why) {
    guarded(Use::write, [&](soci::session& sql) {
        const long long key = id;
        sql << "UPDATE live_games SET refused = :why WHERE id = :id", soci::use(why), soci::use(key);
        return 0;
    });
}

void Store::listen_live(const std::function<void(std::int64_t)>& heard, const std::function<bool()>& stopping) {
    if (kind_ != Kind::PostgreSQL) return;
    const std::string info = conninfo(url_);
    while (!stopping()) {
        PGconn* conn = PQconnectdb(info.c_str());
        bool listening = false;
        if (PQstatus(conn) == CONNECTION_OK) {
            PGresult* res = PQexec(conn, "LISTEN quorvax_live");
            listening = PQresultStatus(res) == PGRES_COMMAND_OK;
            PQclear(res);
        }
        if (listening) heard(0);  // whatever came while no one listened
        while (listening && !stopping()) {
            pollfd p{PQsocket(conn), POLLIN, 0};
            const int ready = ::poll(&p, 1, 500);
            if (ready < 0 && errno != EINTR) break;
            if (ready > 0 && PQconsumeInput(conn) == 0) break;
            while (PGnotify* n = PQnotifies(conn)) {
                char* end = nullptr;
                const long long id = std::strtoll(n->extra, &end, 10);
                PQfreemem(n);
                if (id > 0) heard(id);
            }
            if (PQstatus(conn) != CONNECTION_OK) break;
        }
        PQfinish(conn);
        for (int i = 0; i < 10 && !stopping(); ++i) ::usleep(100 * 1000);
    }
}

}  // namespace quorvax::scores
