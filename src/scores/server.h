// The score table's HTTP server: the API, the table page at / and the browser edition at /play/.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace quorvax::scores {

inline constexpr std::size_t max_body_bytes = 8 * 1024 * 1024;

struct Settings {
    std::string host = "127.0.0.1";
    int port = 8430;                   // 0: one the system picks
    std::string database = "sqlite:quorvax-scores.sqlite";
    std::optional<std::string> site;   // the built page's folder, served at /play/
    int games_per_minute = 10;         // from one client address
    int read_timeout_s = 5;            // a client that sends nothing for this long is cut off
    unsigned replay_threads = 0;       // 0: as many as the machine has cores
    std::size_t replay_queue = 32;     // recordings waiting for a replay thread; then 503
    int http_threads = 128;            // connections served at once
};

// Opens the database, listens, prints "quorvax-scores: serving on http://ADDR:PORT/" to out
// and serves until stop() is called (SIGTERM, SIGINT: see main.cpp). Returns the exit status:
// 0 after a clean stop, 1 when the database cannot be opened or the address not bound (said
// on err).
class Server {
public:
    explicit Server(Settings settings);
    ~Server();
    int run(std::ostream& out, std::ostream& err);
    // Stops taking connections; the requests in flight finish first. Safe from any thread.
    void stop();

private:
    struct Impl;
    Settings settings_;
    Impl* impl_ = nullptr;
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> listening_done_{false};
};

// Today's challenge seed: the UTC date as the number YYYYMMDD.
std::uint64_t challenge_seed(std::int64_t unix_seconds);

}  // namespace quorvax::scores
