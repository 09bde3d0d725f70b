// The table's entries in SQL through SOCI, in SQLite (`sqlite:PATH`, a file it creates) or
// PostgreSQL (`postgresql://…`, a database several servers share), the same statements on
// both with bound parameters. One connection, used by one thread at a time; a connection
// that failed is opened again by the next call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace soci { class session; }

namespace quorvax::scores {

struct Entry {
    std::int64_t id = 0;
    std::string name;
    std::int64_t score = 0;
    std::int32_t stage = 1;
    std::int64_t length_ms = 0;
    std::uint64_t seed = 0;
    std::string sha256;    // of the recording, lower-case hex
    std::string received;  // UTC, "2026-03-12T09:41:07Z"
    std::string version;   // the server's, which verified it
};

// A database that cannot be opened or used: what went wrong, for one line of output.
struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The layout of the tables, stored in the database itself (table quorvax_schema). 1 is the
// first release's, which stored no number; 2 stores it. A program reads and upgrades every
// older layout and refuses a newer one.
inline constexpr int schema_version = 2;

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
        bool created;      // false: the same recording was there already
        std::int64_t id;   // the new entry's, or the one already there
    };
    // Adds the entry (its id is given by the database), committed before this returns; a
    // recording already stored, also by another server at the same moment, adds nothing.
    Added add(const Entry& entry, const std::string& recording);

    std::optional<std::int64_t> find_recording(const std::string& sha256);
    std::optional<Entry> get(std::int64_t id);
    std::optional<std::string> recording(std::int64_t id);
    // Best first, ties by the earlier entry; only one seed's games when seed is given.
    std::vector<Entry> top(std::int64_t limit, std::int64_t offset, std::optional<std::uint64_t> seed);
    std::int64_t count(std::optional<std::uint64_t> seed);
    // 1 for the best; among one seed's games when seed is given.
    std::int64_t rank(const Entry& entry, std::optional<std::uint64_t> seed);

    // The keeper's changes: false when there is no such entry.
    bool remove(std::int64_t id);
    bool rename(std::int64_t id, const std::string& name);

    // Called, under the store's lock, when the connection fails ("lost: …") and when it is
    // opened again ("back"): for the server's log.
    void on_change(std::function<void(const std::string&)> notice) { notice_ = std::move(notice); }

    // The layout version found in the database when it was opened (0: it was empty).
    int found_version() const { return found_version_; }

private:
    enum class Kind { SQLite, PostgreSQL };
    void connect();
    void create_or_upgrade();
    template <class F> auto guarded(F&& f);

    std::mutex mutex_;
    std::string url_;
    Kind kind_;
    std::unique_ptr<soci::session> sql_;
    bool broken_ = false;
    std::function<void(const std::string&)> notice_;
    int found_version_ = 0;
};

}  // namespace quorvax::scores
