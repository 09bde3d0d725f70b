#include "scores/store.h"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

namespace quorvax::scores {

namespace {

const std::string columns = "id, name, score, stage, length_ms, seed, sha256, received, version";

// A whole-number column, whichever width SQLite's backend gives it.
std::int64_t whole(const soci::row& r, std::size_t i) {
    switch (r.get_properties(i).get_data_type()) {
        case soci::dt_integer: return r.get<int>(i);
        case soci::dt_long_long: return r.get<long long>(i);
        case soci::dt_unsigned_long_long: return static_cast<std::int64_t>(r.get<unsigned long long>(i));
        default: throw StoreError("database: column " + std::to_string(i) + " is not a number");
    }
}

// Reads one row of `columns`.
Entry entry_of(const soci::row& r) {
    Entry e;
    e.id = whole(r, 0);
    e.name = r.get<std::string>(1);
    e.score = whole(r, 2);
    e.stage = static_cast<std::int32_t>(whole(r, 3));
    e.length_ms = whole(r, 4);
    e.seed = std::stoull(r.get<std::string>(5));
    e.sha256 = r.get<std::string>(6);
    e.received = r.get<std::string>(7);
    e.version = r.get<std::string>(8);
    return e;
}

template <class F>
auto guarded(std::mutex& m, F&& f) {
    std::lock_guard lock(m);
    try {
        return f();
    } catch (const soci::soci_error& e) {
        throw StoreError(std::string("database: ") + e.what());
    }
}

}  // namespace

Store::Store(const std::string& url) {
    const std::string prefix = "sqlite:";
    if (url.rfind(prefix, 0) != 0 || url.size() == prefix.size())
        throw StoreError("database \"" + url + "\": give sqlite:PATH");
    const std::string path = url.substr(prefix.size());
    try {
        sql_ = std::make_unique<soci::session>(*soci::factory_sqlite3(),
                                               "db=\"" + path + "\" timeout=10");
        soci::session& sql = *sql_;
        // WAL keeps readers off the writer's way; FULL syncs every commit before it returns.
        sql << "PRAGMA journal_mode=WAL";
        sql << "PRAGMA synchronous=FULL";
        sql << "CREATE TABLE IF NOT EXISTS games ("
               " id INTEGER PRIMARY KEY AUTOINCREMENT,"
               " name TEXT NOT NULL,"
               " score INTEGER NOT NULL,"
               " stage INTEGER NOT NULL,"
               " length_ms INTEGER NOT NULL,"
               " seed TEXT NOT NULL,"
               " sha256 TEXT NOT NULL UNIQUE,"
               " recording TEXT NOT NULL,"
               " received TEXT NOT NULL,"
               " version TEXT NOT NULL)";
        sql << "CREATE INDEX IF NOT EXISTS games_by_score ON games (score DESC, id)";
        sql << "CREATE INDEX IF NOT EXISTS games_by_seed ON games (seed, score DESC, id)";
    } catch (const soci::soci_error& e) {
        throw StoreError("database \"" + url + "\": " + e.what());
    }
}

Store::~Store() = default;

Store::Added Store::add(const Entry& e, const std::string& recording) {
    return guarded(mutex_, [&] {
        soci::session& sql = *sql_;
        soci::transaction tx(sql);
        long long existing = 0;
        soci::indicator found = soci::i_null;
        sql << "SELECT id FROM games WHERE sha256 = :sha", soci::use(e.sha256),
            soci::into(existing, found);
        if (sql.got_data() && found == soci::i_ok) return Added{false, existing};
        const long long score = e.score, stage = e.stage, length = e.length_ms;
        const std::string seed = std::to_string(e.seed);
        sql << "INSERT INTO games (name, score, stage, length_ms, seed, sha256, recording,"
               " received, version) VALUES (:name, :score, :stage, :length, :seed, :sha,"
               " :recording, :received, :version)",
            soci::use(e.name), soci::use(score), soci::use(stage), soci::use(length),
            soci::use(seed), soci::use(e.sha256), soci::use(recording), soci::use(e.received),
            soci::use(e.version);
        long long id = 0;
        sql << "SELECT last_insert_rowid()", soci::into(id);
        tx.commit();
        return Added{true, id};
    });
}

std::optional<std::int64_t> Store::find_recording(const std::string& sha256) {
    return guarded(mutex_, [&]() -> std::optional<std::int64_t> {
        long long id = 0;
        soci::indicator found = soci::i_null;
        *sql_ << "SELECT id FROM games WHERE sha256 = :sha", soci::use(sha256),
            soci::into(id, found);
        if (!sql_->got_data() || found != soci::i_ok) return std::nullopt;
        return id;
    });
}

std::optional<Entry> Store::get(std::int64_t id) {
    return guarded(mutex_, [&]() -> std::optional<Entry> {
        const long long key = id;
        soci::row r;
        *sql_ << "SELECT " + columns + " FROM games WHERE id = :id", soci::use(key), soci::into(r);
        if (!sql_->got_data()) return std::nullopt;
        return entry_of(r);
    });
}

std::optional<std::string> Store::recording(std::int64_t id) {
    return guarded(mutex_, [&]() -> std::optional<std::string> {
        const long long key = id;
        std::string text;
        *sql_ << "SELECT recording FROM games WHERE id = :id", soci::use(key), soci::into(text);
        if (!sql_->got_data()) return std::nullopt;
        return text;
    });
}

std::vector<Entry> Store::top(std::int64_t limit, std::int64_t offset,
                              std::optional<std::uint64_t> seed) {
    return guarded(mutex_, [&] {
        std::vector<Entry> entries;
        const long long lim = limit, off = offset;
        const std::string s = seed ? std::to_string(*seed) : std::string();
        const int any = seed ? 0 : 1;
        soci::rowset<soci::row> rows =
            (sql_->prepare << "SELECT " + columns + " FROM games WHERE (:any = 1 OR seed = :seed)"
                              " ORDER BY score DESC, id LIMIT :lim OFFSET :off",
             soci::use(any), soci::use(s), soci::use(lim), soci::use(off));
        for (const soci::row& r : rows) entries.push_back(entry_of(r));
        return entries;
    });
}

std::int64_t Store::count(std::optional<std::uint64_t> seed) {
    return guarded(mutex_, [&] {
        long long n = 0;
        const std::string s = seed ? std::to_string(*seed) : std::string();
        const int any = seed ? 0 : 1;
        *sql_ << "SELECT COUNT(*) FROM games WHERE (:any = 1 OR seed = :seed)", soci::use(any),
            soci::use(s), soci::into(n);
        return static_cast<std::int64_t>(n);
    });
}

std::int64_t Store::rank(const Entry& e, std::optional<std::uint64_t> seed) {
    return guarded(mutex_, [&] {
        long long better = 0;
        const long long score = e.score, id = e.id;
        const std::string s = seed ? std::to_string(*seed) : std::string();
        const int any = seed ? 0 : 1;
        *sql_ << "SELECT COUNT(*) FROM games WHERE (:any = 1 OR seed = :seed)"
                 " AND (score > :score OR (score = :score2 AND id < :id))",
            soci::use(any), soci::use(s), soci::use(score), soci::use(score), soci::use(id),
            soci::into(better);
        return static_cast<std::int64_t>(better) + 1;
    });
}

}  // namespace quorvax::scores
