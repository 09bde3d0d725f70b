// quorvax-fill-table DATABASE COUNT PLAYERS FIRST_DAY DAYS SEED: adds COUNT made-up entries
// through the table's own Store (each in its own transaction, as a server adds a game), for
// the tests that recount ranks and for the bench. PLAYERS names "p0".."pN-1"; each entry is
// received on one of DAYS days from FIRST_DAY (YYYY-MM-DD, UTC); scores are multiples of 10
// below 500, so that ties are many; one entry in three has its day's challenge seed. The same
// SEED makes the same entries. Prints the number of entries added.
// quorvax-fill-table --keys: prints the key (confusable skeleton) of each name read, one a line,
// for a table written by other means.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <random>
#include <string>

#include "scores/names.h"
#include "scores/store.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--keys") {
        for (std::string line; std::getline(std::cin, line);) std::cout << quorvax::scores::name_key(line) << '\n';
        return 0;
    }
    if (argc != 7) {
        std::cerr << "usage: quorvax-fill-table DATABASE COUNT PLAYERS FIRST_DAY DAYS SEED\n";
        return 2;
    }
    const long count = std::atol(argv[2]), players = std::atol(argv[3]), days = std::atol(argv[5]);
    std::tm first{};
    if (std::sscanf(argv[4], "%d-%d-%d", &first.tm_year, &first.tm_mon, &first.tm_mday) != 3 || count < 0 ||
        players < 1 || days < 1) {
        std::cerr << "quorvax-fill-table: bad arguments\n";
        return 2;
    }
    first.tm_year -= 1900;
    first.tm_mon -= 1;
    const std::time_t start = timegm(&first);
    std::mt19937_64 random(std::strtoull(argv[6], nullptr, 10));
    try {
        quorvax::scores::Store store(argv[1]);
        long added = 0;
        for (long i = 0; i < count; ++i) {
            quorvax::scores::Entry e;
            e.name = "p" + std::to_string(random() % static_cast<unsigned long>(players));
            e.name_key = quorvax::scores::name_key(e.name);
            e.score = static_cast<std::int64_t>(random() % 50) * 10;
            e.stage = static_cast<std::int32_t>(1 + e.score / 100);
            e.length_ms = static_cast<std::int64_t>(30000 + random() % 600000);
            const std::time_t when = start + static_cast<std::time_t>(random() % (static_cast<unsigned long>(days) * 86400));
            std::tm tm{};
            gmtime_r(&when, &tm);
            char text[32];
            std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
            e.received = text;
            if (random() % 3 == 0) {
                e.seed = static_cast<std::uint64_t>(tm.tm_year + 1900) * 10000 +
                         static_cast<std::uint64_t>(tm.tm_mon + 1) * 100 + static_cast<std::uint64_t>(tm.tm_mday);
            } else {
                e.seed = random();
            }
            char hash[65];
            std::snprintf(hash, sizeof hash, "%016llx%016llx%016llx%016llx",
                          static_cast<unsigned long long>(random()), static_cast<unsigned long long>(random()),
                          static_cast<unsigned long long>(random()), static_cast<unsigned long long>(i));
            e.sha256 = hash;
            e.game = hash;
            e.version = "fill";
            if (store.add(e, "floor 16\n").outcome == quorvax::scores::Store::Added::Outcome::created) ++added;
        }
        std::cout << added << '\n';
    } catch (const std::exception& e) {
        std::cerr << "quorvax-fill-table: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
