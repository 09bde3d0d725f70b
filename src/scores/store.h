// The table's entries in SQL through SOCI: SQLite now (`sqlite:PATH`, a file it creates),
// every statement with bound parameters. One connection, used by one thread at a time.
#pragma once

#include <cstdint>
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

class Store {
public:
    // Opens (and creates) the database at url and its table. Throws StoreError.
    explicit Store(const std::string& url);
    ~Store();

    struct Added {
        bool created;      // false: the same recording was there already
        std::int64_t id;   // the new entry's, or the one already there
    };
    // Adds the entry (its id is given by the database) in one transaction, committed before
    // this returns; a recording already stored adds nothing.
    Added add(const Entry& entry, const std::string& recording);

    std::optional<std::int64_t> find_recording(const std::string& sha256);
    std::optional<Entry> get(std::int64_t id);
    std::optional<std::string> recording(std::int64_t id);
    // Best first, ties by the earlier entry; only one seed's games when seed is given.
    std::vector<Entry> top(std::int64_t limit, std::int64_t offset, std::optional<std::uint64_t> seed);
    std::int64_t count(std::optional<std::uint64_t> seed);
    // 1 for the best; among one seed's games when seed is given.
    std::int64_t rank(const Entry& entry, std::optional<std::uint64_t> seed);

private:
    std::mutex mutex_;
    std::unique_ptr<soci::session> sql_;
};

}  // namespace quorvax::scores
