#include "scores/store.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <libpq-fe.h>

namespace quorvax::scores {

namespace {

const std::string columns = "id, name, score, stage, length_ms, seed, sha256, received, version";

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

// A whole-number column, whichever width the backend gives it.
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

// Held by a server while it creates or upgrades the tables of a PostgreSQL database.
const long long schema_lock = 0x71756f7276617801LL;

}  // namespace

bool database_url_ok(const std::string& url) {
    return starts(url, "sqlite:") || postgresql_url(url);
}

Store::Store(const std::string& url) : url_(url) {
    if (!database_url_ok(url))
        throw StoreError("database \"" + shown(url) + "\": give sqlite:PATH or postgresql://…");
    kind_ = starts(url, "sqlite:") ? Kind::SQLite : Kind::PostgreSQL;
    try {
        connect();
        create_or_upgrade();
        // WAL keeps readers off the writer's way. Set once the layout is known to be this
        // program's, so that a newer program's file is not written to; it stays set in the file.
        if (kind_ == Kind::SQLite) *sql_ << "PRAGMA journal_mode=WAL";
    } catch (const soci::soci_error& e) {
        throw StoreError("database \"" + shown(url) + "\": " + e.what());
    } catch (const StoreError& e) {
        throw StoreError("database \"" + shown(url) + "\": " + e.what());
    }
}

Store::~Store() = default;

void Store::connect() {
    if (!sql_) {
        if (kind_ == Kind::SQLite) {
            sql_ = std::make_unique<soci::session>(
                *soci::factory_sqlite3(), "db=\"" + url_.substr(7) + "\" timeout=10");
        } else {
            sql_ = std::make_unique<soci::session>(*soci::factory_postgresql(), conninfo(url_));
        }
    } else {
        sql_->reconnect();
    }
    soci::session& sql = *sql_;
    if (kind_ == Kind::SQLite) {
        // FULL syncs every commit before it returns: an answered game survives a crash.
        sql << "PRAGMA synchronous=FULL";
    } else {
        sql << "SET client_encoding TO 'UTF8'";
    }
}

// Every step from the layout found to this program's, in one transaction. On PostgreSQL a
// second server starting at the same time waits on the lock, then finds the work done; on
// SQLite BEGIN IMMEDIATE takes the file's write lock first for the same end.
void Store::create_or_upgrade() {
    soci::session& sql = *sql_;
    const bool lite = kind_ == Kind::SQLite;
    if (lite) {
        sql << "BEGIN IMMEDIATE";
    } else {
        sql << "BEGIN";
        sql << "SELECT pg_advisory_xact_lock(:key)", soci::use(schema_lock);
    }
    try {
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
        found_version_ = found;
        if (found > schema_version)
            throw StoreError("its tables are of layout version " + std::to_string(found) +
                             ", newer than this program's (" + std::to_string(schema_version) +
                             "): use the newer quorvax-scores that wrote them; nothing was changed");
        if (found < 1) {
            sql << std::string("CREATE TABLE games (") +
                       (lite ? " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                             : " id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,") +
                       " name TEXT NOT NULL,"
                       " score BIGINT NOT NULL,"
                       " stage INTEGER NOT NULL,"
                       " length_ms BIGINT NOT NULL,"
                       " seed TEXT NOT NULL,"
                       " sha256 TEXT NOT NULL UNIQUE,"
                       " recording TEXT NOT NULL,"
                       " received TEXT NOT NULL,"
                       " version TEXT NOT NULL)";
            sql << "CREATE INDEX games_by_score ON games (score DESC, id)";
            sql << "CREATE INDEX games_by_seed ON games (seed, score DESC, id)";
        }
        if (found < 2) {
            sql << "CREATE TABLE quorvax_schema (version INTEGER NOT NULL)";
            sql << "INSERT INTO quorvax_schema (version) VALUES (:v)", soci::use(schema_version);
        }
        sql << "COMMIT";
    } catch (...) {
        try {
            sql << "ROLLBACK";
        } catch (const soci::soci_error&) {
        }
        throw;
    }
}

// Runs f on the connection, opening it again first if the last call failed (the database
// had gone away); a database error becomes a StoreError.
template <class F>
auto Store::guarded(F&& f) {
    std::lock_guard lock(mutex_);
    try {
        if (broken_) {
            connect();
            broken_ = false;
            if (notice_) notice_("back");
        }
        return f(*sql_);
    } catch (const soci::soci_error& e) {
        // libpq's messages run over several lines; the log takes one.
        std::string why;
        for (const char c : std::string(e.what())) {
            const bool blank = c == '\n' || c == '\t' || c == ' ';
            if (!blank) why += c;
            else if (!why.empty() && why.back() != ' ') why += ' ';
        }
        while (!why.empty() && why.back() == ' ') why.pop_back();
        if (!broken_ && notice_) notice_("lost: " + why);
        broken_ = true;
        throw StoreError("database: " + why);
    }
}

Store::Added Store::add(const Entry& e, const std::string& recording) {
    return guarded([&](soci::session& sql) {
        // One statement: of two servers storing the same recording at once, one inserts and
        // the other finds the first one's row.
        const long long score = e.score, stage = e.stage, length = e.length_ms;
        const std::string seed = std::to_string(e.seed);
        long long id = 0;
        soci::indicator got = soci::i_null;
        sql << "INSERT INTO games (name, score, stage, length_ms, seed, sha256, recording,"
               " received, version) VALUES (:name, :score, :stage, :length, :seed, :sha,"
               " :recording, :received, :version) ON CONFLICT (sha256) DO NOTHING RETURNING id",
            soci::use(e.name), soci::use(score), soci::use(stage), soci::use(length),
            soci::use(seed), soci::use(e.sha256), soci::use(recording), soci::use(e.received),
            soci::use(e.version), soci::into(id, got);
        if (sql.got_data() && got == soci::i_ok) return Added{true, id};
        sql << "SELECT id FROM games WHERE sha256 = :sha", soci::use(e.sha256), soci::into(id, got);
        if (!sql.got_data() || got != soci::i_ok)
            throw StoreError("database: the recording was neither added nor found");
        return Added{false, id};
    });
}

std::optional<std::int64_t> Store::find_recording(const std::string& sha256) {
    return guarded([&](soci::session& sql) -> std::optional<std::int64_t> {
        long long id = 0;
        soci::indicator found = soci::i_null;
        sql << "SELECT id FROM games WHERE sha256 = :sha", soci::use(sha256), soci::into(id, found);
        if (!sql.got_data() || found != soci::i_ok) return std::nullopt;
        return id;
    });
}

std::optional<Entry> Store::get(std::int64_t id) {
    return guarded([&](soci::session& sql) -> std::optional<Entry> {
        const long long key = id;
        soci::row r;
        sql << "SELECT " + columns + " FROM games WHERE id = :id", soci::use(key), soci::into(r);
        if (!sql.got_data()) return std::nullopt;
        return entry_of(r);
    });
}

std::optional<std::string> Store::recording(std::int64_t id) {
    return guarded([&](soci::session& sql) -> std::optional<std::string> {
        const long long key = id;
        std::string text;
        sql << "SELECT recording FROM games WHERE id = :id", soci::use(key), soci::into(text);
        if (!sql.got_data()) return std::nullopt;
        return text;
    });
}

std::vector<Entry> Store::top(std::int64_t limit, std::int64_t offset,
                              std::optional<std::uint64_t> seed) {
    return guarded([&](soci::session& sql) {
        std::vector<Entry> entries;
        const long long lim = limit, off = offset;
        const std::string s = seed ? std::to_string(*seed) : std::string();
        const int any = seed ? 0 : 1;
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT " + columns + " FROM games WHERE (:any = 1 OR seed = :seed)"
                            " ORDER BY score DESC, id LIMIT :lim OFFSET :off",
             soci::use(any), soci::use(s), soci::use(lim), soci::use(off));
        for (const soci::row& r : rows) entries.push_back(entry_of(r));
        return entries;
    });
}

std::int64_t Store::count(std::optional<std::uint64_t> seed) {
    return guarded([&](soci::session& sql) {
        long long n = 0;
        const std::string s = seed ? std::to_string(*seed) : std::string();
        const int any = seed ? 0 : 1;
        sql << "SELECT COUNT(*) FROM games WHERE (:any = 1 OR seed = :seed)", soci::use(any),
            soci::use(s), soci::into(n);
        return static_cast<std::int64_t>(n);
    });
}

std::int64_t Store::rank(const Entry& e, std::optional<std::uint64_t> seed) {
    return guarded([&](soci::session& sql) {
        long long better = 0;
        const long long score = e.score, id = e.id;
        const std::string s = seed ? std::to_string(*seed) : std::string();
        const int any = seed ? 0 : 1;
        sql << "SELECT COUNT(*) FROM games WHERE (:any = 1 OR seed = :seed)"
               " AND (score > :score OR (score = :score2 AND id < :id))",
            soci::use(any), soci::use(s), soci::use(score), soci::use(score), soci::use(id),
            soci::into(better);
        return static_cast<std::int64_t>(better) + 1;
    });
}

bool Store::remove(std::int64_t id) {
    return guarded([&](soci::session& sql) {
        const long long key = id;
        soci::statement st = (sql.prepare << "DELETE FROM games WHERE id = :id", soci::use(key));
        st.execute(true);
        return st.get_affected_rows() > 0;
    });
}

bool Store::rename(std::int64_t id, const std::string& name) {
    return guarded([&](soci::session& sql) {
        const long long key = id;
        soci::statement st = (sql.prepare << "UPDATE games SET name = :name WHERE id = :id",
                              soci::use(name), soci::use(key));
        st.execute(true);
        return st.get_affected_rows() > 0;
    });
}

}  // namespace quorvax::scores
