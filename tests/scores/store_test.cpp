// The store on a real database: an SQLite file of its own for each case, or, inside
// with_postgresql.py with QUORVAX_STORE_TEST_POSTGRESQL=1, a new database of the throw-away
// cluster for each case. A name's key and a game's key as the server gives them; two stores
// on one database are two servers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scores/store.h"

namespace quorvax::scores {
namespace {

using Outcome = Store::Added::Outcome;

bool on_postgresql() { return std::getenv("QUORVAX_STORE_TEST_POSTGRESQL") != nullptr; }

// A new, empty database for one case.
std::string new_database() {
    static int number = 0;
    const std::string name = "quorvax_store_" + std::to_string(::getpid()) + "_" + std::to_string(++number);
    if (on_postgresql()) {
        // libpq takes the cluster's host, port, user and password from the environment.
        const std::string create = "psql --no-psqlrc -q -d postgres -c 'CREATE DATABASE " + name + "'";
        if (std::system(create.c_str()) != 0) throw std::runtime_error("cannot run: " + create);
        return "postgresql:///" + name;
    }
    const auto folder = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return "sqlite:" + (folder / "table.sqlite").string();
}

// 64 hex digits standing for a game.
std::string game_key(int n) {
    std::string key = std::to_string(n);
    return std::string(64 - key.size(), 'a') + key;
}

Entry entry(int game, const std::string& name, const std::string& key, std::int64_t score = 10) {
    Entry e;
    e.name = name;
    e.name_key = key;
    e.score = score;
    e.stage = 1;
    e.length_ms = 60000;
    e.seed = 7;
    e.sha256 = game_key(game + 1000000);
    e.game = game_key(game);
    e.received = "2026-12-13T12:00:00Z";
    e.version = "test";
    return e;
}

TEST(Store, EachKeyHoldsTheSpellingFirstSeenAndEachGameIsOneEntry) {
    Store store(new_database());
    const std::string cyrillic_ada = "\xD0\x90" "da";  // А (U+0410) and "da"
    const Store::Added ada = store.add(entry(1, "Ada", "Ada"), "floor 16 one");
    ASSERT_EQ(ada.outcome, Outcome::created);
    struct Case {
        const char* what;
        Entry e;
        Outcome outcome;
        std::int64_t id;   // same_game
        std::string name;  // name_taken
    };
    const std::vector<Case> cases = {
        {"another game under a confusable spelling", entry(2, cyrillic_ada, "Ada"), Outcome::name_taken, 0, "Ada"},
        {"the same game under another name", entry(1, "Zed", "Zed"), Outcome::same_game, ada.id, ""},
        {"the same game under a taken spelling", entry(1, cyrillic_ada, "Ada"), Outcome::same_game, ada.id, ""},
        {"the same recording as another game", [] { Entry e = entry(3, "Zed", "Zed"); e.sha256 = entry(1, "", "").sha256; return e; }(),
         Outcome::same_game, ada.id, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Store::Added got = store.add(c.e, "floor 16 refused");
        EXPECT_EQ(got.outcome, c.outcome);
        if (c.outcome == Outcome::same_game) EXPECT_EQ(got.id, c.id);
        if (c.outcome == Outcome::name_taken) EXPECT_EQ(got.name, c.name);
        EXPECT_EQ(store.count(std::nullopt), 1);
    }
    // Zed was refused with its game: its key is still free for another spelling.
    const Store::Added zed = store.add(entry(4, "zed", "Zed"), "floor 16 four");
    ASSERT_EQ(zed.outcome, Outcome::created);
    EXPECT_GT(zed.id, ada.id);
    const Store::Added again = store.add(entry(5, "Ada", "Ada"), "floor 16 five");
    ASSERT_EQ(again.outcome, Outcome::created);
    EXPECT_EQ(store.recording(again.id), "floor 16 five");

    // The keeper's rename keeps to the same rule; a removal takes the recording along.
    using Renamed = Store::Renamed::Outcome;
    EXPECT_EQ(store.rename(ada.id, cyrillic_ada, "Ada").outcome, Renamed::name_taken);
    EXPECT_EQ(store.rename(ada.id, cyrillic_ada, "Ada").name, "Ada");
    EXPECT_EQ(store.rename(ada.id, "Eve", "Eve").outcome, Renamed::renamed);
    EXPECT_EQ(store.get(ada.id)->name, "Eve");
    EXPECT_EQ(store.get(ada.id)->name_key, "Eve");
    EXPECT_EQ(store.rename(ada.id, "Zed", "Zed").name, "zed");
    EXPECT_EQ(store.rename(424242, "Eve", "Eve").outcome, Renamed::no_entry);
    EXPECT_TRUE(store.remove(ada.id));
    EXPECT_EQ(store.get(ada.id), std::nullopt);
    EXPECT_EQ(store.recording(ada.id), std::nullopt);
    EXPECT_FALSE(store.remove(ada.id));
    // A removed entry's game may come again, under a new id.
    const Store::Added back = store.add(entry(1, "Eve", "Eve"), "floor 16 one");
    ASSERT_EQ(back.outcome, Outcome::created);
    EXPECT_GT(back.id, again.id);
}

// One seed's games, one player's, the live-marked ones, and each combination of these: the
// listing best first (ties by the earlier entry) and a page of it, the count, and each game's
// rank among its seed's or the live-marked ones (never among a player's), all as worked out
// here from the games stored. Scores tie across seeds, players and marks.
TEST(Store, ListsCountsAndRanksBySeedPlayerAndLiveMarkInAnyCombination) {
    Store store(new_database());
    struct Game {
        const char* key;
        std::uint64_t seed;
        bool live;
        std::int64_t score;
    };
    const std::vector<Game> games = {{"ada", 7, true, 300}, {"bob", 7, false, 300}, {"ada", 8, false, 500},
                                     {"bob", 8, true, 100},  {"ada", 7, false, 200}, {"ada", 8, true, 300},
                                     {"bob", 7, true, 400},  {"cy", 8, false, 300}};
    std::vector<Entry> stored;
    for (std::size_t n = 0; n < games.size(); ++n) {
        const Game& g = games[n];
        Entry e = entry(static_cast<int>(n) + 1, g.key, g.key, g.score);
        e.seed = g.seed;
        e.live_id = g.live ? static_cast<std::int64_t>(n) + 1 : 0;
        e.live_mark = g.live;
        const Store::Added added = store.add(e, "floor 16 game " + std::to_string(n));
        ASSERT_EQ(added.outcome, Outcome::created);
        e.id = added.id;
        stored.push_back(e);
    }
    const auto among = [&](std::optional<std::uint64_t> seed, const std::optional<std::string>& key, bool live) {
        std::vector<Entry> in;
        for (const Entry& e : stored)
            if ((!seed || e.seed == *seed) && (!key || e.name_key == *key) && (!live || e.live_mark)) in.push_back(e);
        std::stable_sort(in.begin(), in.end(), [](const Entry& a, const Entry& b) {
            return a.score != b.score ? a.score > b.score : a.id < b.id;
        });
        return in;
    };
    const auto ids = [](const std::vector<Entry>& entries) {
        std::vector<std::int64_t> out;
        for (const Entry& e : entries) out.push_back(e.id);
        return out;
    };
    for (const std::optional<std::uint64_t> seed : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(7),
                                                     std::optional<std::uint64_t>(8), std::optional<std::uint64_t>(9)})
        for (const std::optional<std::string>& key : {std::optional<std::string>(), std::optional<std::string>("ada"),
                                                       std::optional<std::string>("bob"),
                                                       std::optional<std::string>("dee")})
            for (const bool live : {false, true}) {
                SCOPED_TRACE("seed " + (seed ? std::to_string(*seed) : "any") + ", player " + key.value_or("any") +
                             (live ? ", live-marked" : ""));
                const std::vector<Entry> want = among(seed, key, live);
                EXPECT_EQ(ids(store.top(100, 0, seed, key, live)), ids(want));
                const std::vector<Entry> page(want.begin() + std::min<std::size_t>(1, want.size()),
                                              want.begin() + std::min<std::size_t>(3, want.size()));
                EXPECT_EQ(ids(store.top(2, 1, seed, key, live)), ids(page));
                EXPECT_EQ(store.count(seed, key, live), static_cast<std::int64_t>(want.size()));
                const std::vector<Entry> field = among(seed, std::nullopt, live);
                for (const Entry& e : want) {
                    const auto at = std::find_if(field.begin(), field.end(), [&](const Entry& f) { return f.id == e.id; });
                    EXPECT_EQ(store.rank(e, seed, live), at - field.begin() + 1) << "game " << e.id;
                }
            }
}

// Two stores on one database add, at the same moment, two games under one key in two
// spellings, then one game twice: each time one is created and the other is told why not.
TEST(Store, OfTwoServersAddingTheSameNameOrGameAtOnceOneWins) {
    const std::string url = new_database();
    Store first(url), second(url);
    Store* stores[2] = {&first, &second};
    constexpr int rounds = 25;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string key = "Player" + std::to_string(round);
        const bool same_game = round % 2 == 1;
        Store::Added got[2];
        std::barrier start(2);
        std::vector<std::thread> threads;
        for (int s = 0; s < 2; ++s) {
            threads.emplace_back([&, s] {
                const int game = same_game ? 100 * round : 100 * round + 1 + s;
                const std::string name = same_game ? key : (s == 0 ? key : "player" + std::to_string(round));
                start.arrive_and_wait();
                got[s] = stores[s]->add(entry(game, name, key), "floor 16");
            });
        }
        for (auto& t : threads) t.join();
        const int winner = got[0].outcome == Outcome::created ? 0 : 1;
        ASSERT_EQ(got[winner].outcome, Outcome::created);
        const Store::Added& loser = got[1 - winner];
        if (same_game) {
            EXPECT_EQ(loser.outcome, Outcome::same_game);
            EXPECT_EQ(loser.id, got[winner].id);
        } else {
            EXPECT_EQ(loser.outcome, Outcome::name_taken);
            EXPECT_EQ(loser.name, first.get(got[winner].id)->name);
        }
    }
    EXPECT_EQ(first.count(std::nullopt), rounds);
}

// The notices come outside the store's locks: the log may ask the store for something.
TEST(Store, NoticesComeOutsideTheLocksOncePerLossAndReturn) {
    if (on_postgresql()) GTEST_SKIP() << "a fault of the SQLite file";
    const std::string url = new_database();
    const std::string path = url.substr(7);
    Store store(url);
    std::vector<std::string> notices;
    std::vector<std::int64_t> counts;
    store.on_change([&](const std::string& notice) {
        notices.push_back(notice);
        counts.push_back(store.count(std::nullopt));
    });
    ASSERT_EQ(store.add(entry(1, "Ada", "Ada"), "floor 16").outcome, Outcome::created);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    for (int i = 0; i < 3; ++i) EXPECT_THROW(store.add(entry(2 + i, "Bob", "Bob"), "floor 16"), StoreError);
    EXPECT_EQ(store.count(std::nullopt), 1);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(store.add(entry(2, "Bob", "Bob"), "floor 16").outcome, Outcome::created);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], "lost: the file " + path + " is read-only");
    EXPECT_EQ(notices[1], "back");
    EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace quorvax::scores
