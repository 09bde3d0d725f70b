// The score table's HTTP server: the API, the table page at /, the browser edition at /play/
// and the figures at /metrics, on Boost.Beast.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "scores/api.h"
#include "scores/live.h"
#include "scores/verify.h"

namespace quorvax::scores {

// What one request may send, in one place. Past these the request is refused unread.
struct HttpLimits {
    // The request line and every header together: past it 431, which bounds their count too.
    static constexpr std::size_t header_bytes = 16 * 1024;
    // The address with its query: past it 414. A name of 24 characters, each escaped, is far less.
    static constexpr std::size_t target_bytes = 2048;
    // POST /api/games' recording, the one body taken: past it 413. The longest recording a
    // game can write (12 hours of the densest input).
    static constexpr std::size_t body_bytes = max_recording_bytes;
    // A body sent in chunks, whose length is not known before it comes, is taken up to this.
    static constexpr std::size_t chunked_body_bytes = 16 * 1024 * 1024;
    // After a refusal that leaves a body unread, up to this much more of it is read and dropped
    // before the connection is closed, so that the answer is not lost to a reset.
    static constexpr std::size_t drain_bytes = 1024 * 1024;
    // Seconds for that draining.
    static constexpr int drain_seconds = 2;
    // Bytes of bodies held at once, over every connection, each from its header until its
    // answer is sent (its reading, its wait for a replay, the replay): past it 503. A body
    // counts its Content-Length, or chunked_body_bytes. It bounds the memory that clients
    // sending slowly, or many large games at once, can take.
    static constexpr std::size_t bodies_bytes = 512 * 1024 * 1024;
    // A body's deadline grows with its length at this rate (bytes a second), on top of the
    // body time, so that a 12-hour game can be sent over a slow line while a trickle cannot
    // hold its share of bodies_bytes for long.
    static constexpr std::size_t body_bytes_a_second = 64 * 1024;
};
inline constexpr std::size_t max_body_bytes = HttpLimits::body_bytes;

// A network, such as 127.0.0.0/8 or ::1, given as in --metrics-from. IPv4 ones are kept in
// their IPv6-mapped form, so that one comparison covers both.
struct Network {
    unsigned char bytes[16] = {};
    int prefix = 128;
    bool contains(const unsigned char address[16]) const;
};
// ADDR or ADDR/BITS; nothing when it is neither.
std::optional<Network> parse_network(const std::string& text);

struct Settings {
    std::string host = "127.0.0.1";
    int port = 8430;                   // 0: one the system picks
    std::string database = "sqlite:quorvax-scores.sqlite";
    std::optional<std::string> site;   // the built page's folder, served at /play/
    int games_per_minute = 10;         // from one client address
    // A request's whole header must come within this, from the connection's start or the end
    // of the answer before (so it is also how long an idle connection is kept); its whole body
    // within body_timeout_factor times it, and each answer must be taken within that too.
    int read_timeout_s = 5;
    static constexpr int body_timeout_factor = 6;
    unsigned replay_threads = 0;       // 0: as many as the machine has cores
    std::size_t replay_queue = 32;     // recordings waiting for a replay thread; then 503
    unsigned io_threads = 0;           // threads serving the connections; 0: one per core
    unsigned database_threads = 2;     // threads making the database calls
    std::size_t database_queue = 1024;  // calls waiting for one; then 503
    // Origins allowed to POST besides the table's own ("http://HOST" of the request's Host).
    std::vector<std::string> allow_origins;
    // Where /metrics may be read from.
    std::vector<Network> metrics_from = {*parse_network("127.0.0.0/8"), *parse_network("::1")};
    LiveSettings live;  // live games (live.h)
};

// Listens, then opens the database, prints "quorvax-scores: serving on http://ADDR:PORT/" to
// out and serves until stop() is called (SIGTERM, SIGINT: see main.cpp). Returns the exit
// status: 0 after a clean stop, 1 when the address cannot be bound or the database opened
// (said on err; a failed bind opens no database, so it creates no file).
class Server {
public:
    explicit Server(Settings settings);
    ~Server();
    int run(std::ostream& out, std::ostream& err);
    // Stops taking connections; the requests in flight finish first. Safe from any thread.
    void stop();

    struct Impl;  // the listener, the pools and the store, shared with the connections (server.cpp)

private:
    Settings settings_;
    std::shared_ptr<Impl> impl_;
    std::atomic<bool> stop_requested_{false};
};

}  // namespace quorvax::scores
