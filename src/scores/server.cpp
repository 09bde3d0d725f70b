// The HTTP layer on Boost.Beast: a few I/O threads run every connection, one Session each, as
// Beast's asynchronous servers do. Nothing slow runs on them: the replays go to the replay
// pool, every database call to a pool of its own, and the answer comes back to the session's
// strand. Each request has a deadline for its whole header and one for its whole body (not one
// per read), so a client that trickles bytes holds only its own connection, and only so long.
#include "scores/server.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "scores/limits.h"
#include "scores/log.h"
#include "scores/site_files.h"
#include "scores/store.h"
#include "scores/verify.h"
#include "script/sha256.h"

namespace quorvax::scores {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

bool Network::contains(const unsigned char address[16]) const {
    const int whole_bytes = prefix / 8, rest = prefix % 8;
    if (std::memcmp(bytes, address, static_cast<std::size_t>(whole_bytes)) != 0) return false;
    if (rest == 0) return true;
    const unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (bytes[whole_bytes] & mask) == (address[whole_bytes] & mask);
}

namespace {

// The address as 16 bytes, an IPv4 one mapped into IPv6.
std::array<unsigned char, 16> bytes_of(const net::ip::address& a) {
    return a.is_v4() ? net::ip::make_address_v6(net::ip::v4_mapped, a.to_v4()).to_bytes()
                     : a.to_v6().to_bytes();
}

}  // namespace

std::optional<Network> parse_network(const std::string& text) {
    const std::size_t slash = text.find('/');
    boost::system::error_code ec;
    const auto address = net::ip::make_address(text.substr(0, slash), ec);
    if (ec) return std::nullopt;
    const int most = address.is_v4() ? 32 : 128;
    int bits = most;
    if (slash != std::string::npos) {
        const std::string b = text.substr(slash + 1);
        if (b.empty() || b.size() > 3 || b.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        bits = std::stoi(b);
        if (bits > most) return std::nullopt;
    }
    Network n;
    const auto raw = bytes_of(address);
    std::copy(raw.begin(), raw.end(), n.bytes);
    n.prefix = bits + (address.is_v4() ? 96 : 0);
    return n;
}

namespace {

using Clock = std::chrono::steady_clock;

// The figures at /metrics. Plain atomics: counting never waits.
struct Metrics {
    static constexpr std::array<double, 9> replay_buckets = {0.01, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
    std::atomic<std::uint64_t> verified{0};
    std::array<std::atomic<std::uint64_t>, 600> refused{};  // POST /api/games by status
    std::array<std::atomic<std::uint64_t>, replay_buckets.size() + 1> replay_count{};
    std::atomic<std::uint64_t> replay_micros{0};
    std::atomic<std::int64_t> replays_waiting{0};
    std::atomic<std::int64_t> connections{0};
    std::array<std::atomic<std::uint64_t>, 6> requests{};  // by status / 100
    std::atomic<std::uint64_t> database_errors{0};

    void replayed(Clock::duration took) {
        const double s = std::chrono::duration<double>(took).count();
        std::size_t i = 0;
        while (i < replay_buckets.size() && s > replay_buckets[i]) ++i;
        ++replay_count[i];
        replay_micros += static_cast<std::uint64_t>(s * 1e6);
    }

    std::string text(std::uint64_t log_dropped) const {
        std::ostringstream o;
        const auto head = [&o](const char* name, const char* type, const char* help) {
            o << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
        };
        head("quorvax_scores_games_verified_total", "counter", "Games replayed, verified and stored.");
        o << "quorvax_scores_games_verified_total " << verified << '\n';
        head("quorvax_scores_games_refused_total", "counter", "Games sent and refused, by the answer's status.");
        for (std::size_t s = 0; s < refused.size(); ++s)
            if (refused[s] != 0) o << "quorvax_scores_games_refused_total{status=\"" << s << "\"} " << refused[s] << '\n';
        head("quorvax_scores_replay_seconds", "histogram", "Time a recording's replay took.");
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i <= replay_buckets.size(); ++i) {
            seen += replay_count[i];
            o << "quorvax_scores_replay_seconds_bucket{le=\"";
            if (i < replay_buckets.size()) o << replay_buckets[i];
            else o << "+Inf";
            o << "\"} " << seen << '\n';
        }
        o << "quorvax_scores_replay_seconds_sum " << static_cast<double>(replay_micros) / 1e6 << '\n';
        o << "quorvax_scores_replay_seconds_count " << seen << '\n';
        head("quorvax_scores_replay_queue_depth", "gauge", "Recordings waiting for a replay thread.");
        o << "quorvax_scores_replay_queue_depth " << replays_waiting << '\n';
        head("quorvax_scores_connections_open", "gauge", "Client connections open.");
        o << "quorvax_scores_connections_open " << connections << '\n';
        head("quorvax_scores_requests_total", "counter", "Requests answered, by status class.");
        for (std::size_t c = 1; c < requests.size(); ++c)
            o << "quorvax_scores_requests_total{class=\"" << c << "xx\"} " << requests[c] << '\n';
        head("quorvax_scores_database_errors_total", "counter", "Database calls that failed.");
        o << "quorvax_scores_database_errors_total " << database_errors << '\n';
        head("quorvax_scores_log_lines_dropped_total", "counter", "Log lines dropped while stderr was stuck.");
        o << "quorvax_scores_log_lines_dropped_total " << log_dropped << '\n';
        return o.str();
    }
};

std::string base64(const std::uint8_t* data, std::size_t n) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < n; i += 3) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) |
                                (i + 1 < n ? std::uint32_t{data[i + 1]} << 8 : 0) |
                                (i + 2 < n ? std::uint32_t{data[i + 2]} : 0);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += i + 1 < n ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < n ? digits[v & 63] : '=';
    }
    return out;
}

// The /play/ page's policy: its own files, its inline scripts and style by their hashes (the
// build writes the core and the shell into index.html), WebAssembly compiled from the page,
// and nothing from elsewhere.
std::string play_policy(const std::string& html) {
    std::string scripts, styles;
    const auto hash = [](std::string_view text) {
        script::Sha256 sha;
        sha.update(text);
        const auto digest = sha.finish();
        return " 'sha256-" + base64(digest.data(), digest.size()) + "'";
    };
    // Each <script> without src and of a type that runs, and each <style>: the hash covers
    // the text between the tags, byte for byte.
    for (const char* tag : {"script", "style"}) {
        const std::string open = std::string("<") + tag, close = std::string("</") + tag;
        for (std::size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
            const std::size_t end = html.find('>', at);
            if (end == std::string::npos) break;
            const std::string_view attrs(html.data() + at, end - at);
            const std::size_t stop = html.find(close, end);
            if (stop == std::string::npos) break;
            const bool data_block = attrs.find("type=\"application/") != std::string_view::npos &&
                                    attrs.find("javascript") == std::string_view::npos;
            if (attrs.find(" src=") != std::string_view::npos || data_block) continue;
            (tag[1] == 'c' ? scripts : styles) += hash(std::string_view(html).substr(end + 1, stop - end - 1));
        }
    }
    return "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'" + scripts +
           "; style-src 'self'" + styles +
           "; img-src 'self' data: blob:; connect-src 'self'; worker-src 'self'; manifest-src 'self'; "
           "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'";
}

const char* file_type(const std::string& ext) {
    static const std::unordered_map<std::string, const char*> types = {
        {".html", "text/html; charset=utf-8"},     {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},       {".wasm", "application/wasm"},
        {".png", "image/png"},                     {".svg", "image/svg+xml"},
        {".webmanifest", "application/manifest+json"},
        {".json", "application/json; charset=utf-8"}, {".txt", "text/plain; charset=utf-8"},
        {".ico", "image/x-icon"}};
    const auto t = types.find(ext);
    return t == types.end() ? "application/octet-stream" : t->second;
}

// %XX decoded; '+' as a space where plus_space (the query).
std::string decoded(std::string_view text, bool plus_space) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += plus_space && text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

api::Query parse_query(std::string_view text) {
    api::Query q;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (!pair.empty())
            q.emplace(decoded(pair.substr(0, eq), true),
                      eq == std::string_view::npos ? "" : decoded(pair.substr(eq + 1), true));
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
    return q;
}

// What a path names, and the methods it takes.
struct Route {
    enum Kind {
        None, TablePage, Game, Scores, Entry, Recording, Challenge, Metrics, Play, PlayFile,
        Live, LiveListEvents, LiveGame, LiveLines, LiveEvents, Player, PlayerPage
    };
    Kind kind = None;
    std::string arg;  // the ID; the file under /play/, still encoded
    const char* allow = "GET, HEAD";
};

Route route_of(std::string_view path) {
    Route r;
    constexpr std::string_view games = "/api/games/", play = "/play/", live = "/api/live/",
                               players = "/api/players/", player_page = "/players/";
    for (const SiteFile& f : site_files())
        if (path == f.path) r.kind = Route::TablePage;
    if (path == "/api/live") {
        r.kind = Route::Live;
        r.allow = "GET, HEAD, POST";
    } else if (path == "/api/live/events") {
        r.kind = Route::LiveListEvents;
        r.allow = "GET";
    } else if (path.substr(0, live.size()) == live) {
        const std::string_view rest = path.substr(live.size());
        const std::size_t slash = rest.find('/');
        const std::string_view tail = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
        r.arg = rest.substr(0, slash);
        if (slash == std::string_view::npos) {
            r.kind = Route::LiveGame;
        } else if (tail == "lines") {
            r.kind = Route::LiveLines;
            r.allow = "POST";
        } else if (tail == "events") {
            r.kind = Route::LiveEvents;
            r.allow = "GET";
        }
    } else if (path.substr(0, players.size()) == players) {
        r.arg = path.substr(players.size());
        if (!r.arg.empty() && r.arg.find('/') == std::string::npos) r.kind = Route::Player;
    } else if (path.substr(0, player_page.size()) == player_page) {
        r.arg = path.substr(player_page.size());
        if (!r.arg.empty() && r.arg.find('/') == std::string::npos) r.kind = Route::PlayerPage;
    } else if (path == "/api/games") {
        r.kind = Route::Game;
        r.allow = "POST";
    } else if (path == "/api/scores") {
        r.kind = Route::Scores;
    } else if (path == "/api/challenge") {
        r.kind = Route::Challenge;
    } else if (path == "/metrics") {
        r.kind = Route::Metrics;
    } else if (path == "/play") {
        r.kind = Route::Play;
    } else if (path.substr(0, play.size()) == play) {
        r.kind = Route::PlayFile;
        r.arg = path.substr(play.size());
    } else if (path.substr(0, games.size()) == games) {
        std::string_view rest = path.substr(games.size());
        constexpr std::string_view rec = "/recording";
        const bool recording = rest.size() >= rec.size() && rest.substr(rest.size() - rec.size()) == rec;
        if (recording) rest.remove_suffix(rec.size());
        if (rest.find('/') == std::string_view::npos) {
            r.kind = recording ? Route::Recording : Route::Entry;
            r.arg = rest;
        }
    }
    return r;
}

bool allowed(const Route& r, http::verb method) {
    if (r.kind == Route::Game || r.kind == Route::LiveLines) return method == http::verb::post;
    if (r.kind == Route::LiveListEvents || r.kind == Route::LiveEvents) return method == http::verb::get;
    if (r.kind == Route::Live && method == http::verb::post) return true;
    return method == http::verb::get || method == http::verb::head;
}

}  // namespace

struct Server::Impl {
    Impl(const Settings& s, std::ostream& err)
        : settings(s),
          log(err),
          acceptor(net::make_strand(ioc)),
          retry(acceptor.get_executor()),
          limit(s.games_per_minute),
          replays(s.replay_threads != 0 ? s.replay_threads : std::max(1u, std::thread::hardware_concurrency()),
                  s.replay_queue),
          database(s.database_threads, s.database_queue),
          live_batches(live_batch_threads, s.database_queue),
          sweep_timer(ioc) {}

    Settings settings;
    Log log;  // first made, last gone: every other part may write to it
    net::io_context ioc;
    tcp::acceptor acceptor;
    net::steady_timer retry;  // accepting again after the process ran out of files
    std::unique_ptr<Store> store;
    std::unique_ptr<LiveTable> live;  // after the store, before the pools that use it
    RateLimit limit;
    ReplayPool replays;
    ReplayPool database;
    // The live games' batches: their threads mostly wait for a commit, which the batches
    // waiting together share (Store::live_change), so more of them store more a second.
    static constexpr unsigned live_batch_threads = 16;
    ReplayPool live_batches;
    Metrics metrics;
    net::steady_timer sweep_timer;  // the live games' sweep, once a second
    std::thread listener;           // PostgreSQL's news of live games from other servers
    std::atomic<std::size_t> body_bytes{0};  // held by bodies now: HttpLimits::bodies_bytes
    std::atomic<bool> stopping{false};
    std::mutex sessions_mutex;
    std::unordered_map<void*, std::function<void()>> sessions;  // each one's stop_if_idle
    std::string site_root;  // --site, resolved

    // The table's listings as last answered, by query, served again from memory while the
    // table is unchanged: on SQLite while its file's change stamp and this server's count of
    // stored games are the same (a keeper's change from another process moves the stamp
    // too). On PostgreSQL, whose other servers leave no such stamp here, every read asks.
    struct Listing {
        std::string stamp;
        std::uint64_t stored;
        api::Reply reply;
    };
    static constexpr std::size_t listings_kept = 256;
    std::mutex listings_mutex;
    std::map<std::string, Listing> listings;
    std::atomic<std::uint64_t> stored{0};  // games this server stored

    std::optional<api::Reply> listing(const std::string& key, const std::string& stamp, std::uint64_t count) {
        std::lock_guard lock(listings_mutex);
        const auto found = listings.find(key);
        if (stamp.empty() || found == listings.end() || found->second.stamp != stamp ||
            found->second.stored != count)
            return std::nullopt;
        return found->second.reply;
    }
    void keep_listing(const std::string& key, Listing made) {
        std::lock_guard lock(listings_mutex);
        if (listings.size() >= listings_kept) listings.clear();
        listings[key] = std::move(made);
    }
    Clock::time_point last_refusal_said{};

    std::mutex policies_mutex;
    std::unordered_map<std::string, std::pair<std::string, std::string>> policies;  // file: (stamp, policy)

    std::chrono::seconds header_time() const { return std::chrono::seconds(settings.read_timeout_s); }
    std::chrono::seconds body_time() const {
        return std::chrono::seconds(settings.read_timeout_s * Settings::body_timeout_factor);
    }
    void accept();
    void begin_stop();
    void sweep_soon();
    std::string policy_for(const std::string& file, const std::string& html, const struct stat& st);
};

namespace {

// One connection: reads a request, answers it, and reads the next (so pipelined requests are
// answered in order), until either side closes or a deadline passes.
class Session : public std::enable_shared_from_this<Session> {
public:
    // The server outlives every session: its I/O threads run until the last one is gone.
    Session(tcp::socket&& socket, Server::Impl* server) : stream_(std::move(socket)), server_(server) {
        boost::system::error_code ec;
        const auto peer = stream_.socket().remote_endpoint(ec);
        if (!ec) {
            address_ = peer.address().is_v6() && peer.address().to_v6().is_v4_mapped()
                           ? net::ip::make_address_v4(net::ip::v4_mapped, peer.address().to_v6()).to_string()
                           : peer.address().to_string();
            address_bytes_ = bytes_of(peer.address());
        }
        ++server_->metrics.connections;
    }

    ~Session() {
        --server_->metrics.connections;
        stop_watching();
        std::lock_guard lock(server_->sessions_mutex);
        server_->sessions.erase(this);
    }

    void start() {
        {
            std::weak_ptr<Session> weak = shared_from_this();
            auto executor = stream_.get_executor();
            std::lock_guard lock(server_->sessions_mutex);
            server_->sessions[this] = [weak, executor] {
                net::post(executor, [weak] {
                    if (auto self = weak.lock()) self->stop_if_idle();
                });
            };
        }
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
    }

private:
    using Request = http::request<http::string_body>;

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_{HttpLimits::header_bytes + HttpLimits::target_bytes};
    std::optional<http::request_parser<http::string_body>> parser_;
    Server::Impl* server_;
    std::string address_;
    std::array<unsigned char, 16> address_bytes_{};
    std::shared_ptr<void> out_;  // the answer being written
    Route route_;
    bool waiting_ = false;       // for a request that has not begun
    bool keep_alive_ = true;
    bool unread_body_ = false;   // the answer goes before a body that is not read
    NameCheck name_;             // POST /api/games
    std::string authorization_;  // POST /api/games: the name's key as Bearer, if given
    // Holds this connection's body's share of HttpLimits::bodies_bytes until its answer is sent.
    struct BodySlot {
        BodySlot(std::atomic<std::size_t>& taken, std::size_t bytes) : count(taken), size(bytes) {}
        BodySlot(const BodySlot&) = delete;
        ~BodySlot() { count -= size; }
        std::atomic<std::size_t>& count;
        std::size_t size;
    };
    std::optional<BodySlot> body_slot_;
    Clock::time_point body_start_{};
    std::size_t body_read_ = 0;
    static inline const std::string too_long =
        "the body is over " + std::to_string(HttpLimits::body_bytes) + " bytes, more than 12 hours of play";
    static inline const std::string chunks_too_long =
        "a body sent in chunks is taken up to " + std::to_string(HttpLimits::chunked_body_bytes) +
        " bytes: send a longer one with its Content-Length";
    std::array<char, 16 * 1024> drain_{};
    std::size_t drained_ = 0;

    // An event stream (a live game's or the list's), once its header is sent.
    bool streaming_ = false;
    bool stream_ends_ = false;                // the end event is being sent: close after it
    std::shared_ptr<LiveGame> watching_;      // the game's stream: its game
    std::optional<std::uint64_t> watch_token_;
    LiveTable::Place place_;
    std::uint64_t list_seen_ = 0;
    Clock::time_point last_write_{}, last_list_{};
    std::string stream_out_;
    net::steady_timer wait_timer_{stream_.get_executor()};
    static constexpr auto keep_alive_every = std::chrono::seconds(15);
    static constexpr auto list_every = std::chrono::milliseconds(500);
    static constexpr std::size_t stream_piece = 64 * 1024;

    void stop_if_idle() {
        if (streaming_) {
            wait_timer_.cancel();
            stream_.cancel();
            return;
        }
        if (waiting_ && buffer_.size() == 0) stream_.cancel();
    }

    void read_header() {
        if (server_->stopping && buffer_.size() == 0) return close();
        parser_.emplace();
        route_ = Route{};
        parser_->header_limit(HttpLimits::header_bytes);
        // No body limit yet: a body too long is refused by the route, after the checks that
        // come first (UINT64_MAX, as Beast 1.74 takes no limit at all for a zero one).
        parser_->body_limit(UINT64_MAX);
        unread_body_ = false;
        waiting_ = true;
        // The whole header within the deadline, however it is cut into reads.
        stream_.expires_after(server_->header_time());
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    self->on_header(ec);
                                });
    }

    void on_header(beast::error_code ec) {
        waiting_ = false;
        if (ec == http::error::header_limit) {
            // Past the limit before the header's end: the address's fault when the request line
            // alone is too long. The parser holds the line once it was whole; else the line is
            // what is still in the buffer.
            unread_body_ = true;
            std::size_t target = parser_->get().target().size();
            if (target == 0) {
                const std::string_view seen(static_cast<const char*>(buffer_.data().data()), buffer_.size());
                target = std::min(seen.find("\r\n"), seen.size() + HttpLimits::target_bytes + 1);
            }
            if (target > HttpLimits::target_bytes)
                return refuse(414, "the address is over " + std::to_string(HttpLimits::target_bytes) + " bytes");
            return refuse(431, "the headers are over " + std::to_string(HttpLimits::header_bytes / 1024) + " KiB");
        }
        if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == beast::error::timeout ||
            ec == net::error::operation_aborted || ec == net::error::connection_reset)
            return close();
        if (ec == http::error::buffer_overflow) {
            unread_body_ = true;
            return refuse(431, "the headers are over " + std::to_string(HttpLimits::header_bytes / 1024) + " KiB");
        }
        if (ec && ec.category() == beast::error_code(http::error::bad_target).category()) {
            unread_body_ = true;  // its framing cannot be trusted
            return refuse(400, "malformed request: " + ec.message());
        }
        if (ec) return close();
        handle();
    }

    void handle() {
        Request& req = parser_->get();
        keep_alive_ = req.keep_alive();
        const std::string_view target(req.target().data(), req.target().size());
        if (target.size() > HttpLimits::target_bytes) {
            unread_body_ = true;
            return refuse(414, "the address is over " + std::to_string(HttpLimits::target_bytes) + " bytes");
        }
        // A body is framed by Content-Length or by chunks, never both, and by no other coding.
        const auto coding = req.find(http::field::transfer_encoding);
        if (coding != req.end() && !beast::iequals(coding->value(), "chunked")) {
            unread_body_ = true;
            return refuse(400, "malformed request: Transfer-Encoding is chunked or absent");
        }
        const bool has_body = parser_->chunked() || parser_->content_length().value_or(0) > 0;
        const std::size_t q = target.find('?');
        route_ = route_of(target.substr(0, q));
        const api::Query query = parse_query(q == std::string_view::npos ? "" : target.substr(q + 1));
        if (has_body && !((route_.kind == Route::Game || route_.kind == Route::LiveLines) &&
                          req.method() == http::verb::post))
            unread_body_ = true;
        if (route_.kind == Route::None) return refuse(404, "no such page");
        if (!allowed(route_, req.method())) {
            api::Reply r = api::refusal(405, "method not allowed: " + std::string(route_.allow));
            r.headers.emplace_back("Allow", route_.allow);
            return reply(std::move(r));
        }
        if (unread_body_) return refuse(413, "this request takes no body");

        Server::Impl& s = *server_;
        switch (route_.kind) {
            case Route::TablePage:
                for (const SiteFile& f : site_files())
                    if (target.substr(0, q) == f.path) return table_page(f);
                return refuse(404, "no such page");
            case Route::Game: return post_game(query);
            case Route::Scores: {
                // This week and today's challenge are today's: the day is part of the key.
                const std::int64_t now_s = unix_ms() / 1000;
                std::string key = std::to_string(challenge_seed(now_s)) + '?';
                for (const auto& [name, value] : query) key += name + '=' + value + '&';
                // Taken before the query: a game stored while it runs makes the next one ask again.
                const std::string stamp = s.store->change_stamp();
                const std::uint64_t count = s.stored;
                if (auto kept = s.listing(key, stamp, count)) return reply(std::move(*kept));
                return on_database([&s, key, stamp, count, query, now_s] {
                    api::Reply r = api::list_scores(*s.store, query, now_s);
                    if (r.status == 200 && !stamp.empty()) s.keep_listing(key, Server::Impl::Listing{stamp, count, r});
                    return r;
                });
            }
            case Route::Player:
                return on_database([&s, name = decoded(route_.arg, false), query] {
                    return api::player(*s.store, name, query, unix_ms() / 1000);
                });
            case Route::PlayerPage:
                for (const SiteFile& f : site_files())
                    if (f.path == "/players/") return table_page(f);
                return refuse(404, "no such page");
            case Route::Entry:
                return on_database([store = s.store.get(), id = route_.arg] { return api::game(*store, id); });
            case Route::Recording:
                return on_database([store = s.store.get(), id = route_.arg] { return api::recording(*store, id); });
            case Route::Challenge: {
                const auto now = std::chrono::system_clock::now().time_since_epoch();
                return reply(api::challenge(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
            }
            case Route::Metrics: {
                bool open = false;
                for (const Network& n : s.settings.metrics_from) open = open || n.contains(address_bytes_.data());
                if (!open) return refuse(403, "the metrics are not open to this address (--metrics-from)");
                api::Reply r;
                r.type = "text/plain; version=0.0.4; charset=utf-8";
                r.body = s.metrics.text(s.log.dropped());
                r.body += "# HELP quorvax_scores_live_games Live games being played, as this server knows them.\n"
                          "# TYPE quorvax_scores_live_games gauge\nquorvax_scores_live_games " +
                          std::to_string(s.live->playing()) +
                          "\n# HELP quorvax_scores_live_streams Event streams open (live games' watchers and the list's).\n"
                          "# TYPE quorvax_scores_live_streams gauge\nquorvax_scores_live_streams " +
                          std::to_string(s.live->streams()) + "\n";
                return reply(std::move(r));
            }
            case Route::Play: {
                api::Reply r = api::refusal(301, "the browser edition is at /play/");
                r.headers.emplace_back("Location", "/play/");
                return reply(std::move(r));
            }
            case Route::PlayFile: return play_file();
            case Route::Live:
                if (req.method() == http::verb::post) return start_live(query);
                return on_database([&s] { return s.live->list(); });
            case Route::LiveGame:
                return on_database([&s, id = route_.arg] { return s.live->game(id); });
            case Route::LiveLines: return post_game(query);
            case Route::LiveEvents: return watch_game(req);
            case Route::LiveListEvents: return start_stream(nullptr, 0);
            case Route::None: break;
        }
        refuse(404, "no such page");
    }

    // POST /api/games: every check that needs no body first, then the body, then the replay.
    void post_game(const api::Query& query) {
        Server::Impl& s = *server_;
        Request& req = parser_->get();
        unread_body_ = !parser_->is_done();  // until it is read
        const auto origin = req.find(http::field::origin);
        if (origin != req.end() && !origin_allowed(std::string(origin->value()), std::string(req[http::field::host])))
            return refuse(403, "games are taken from this table's own pages and from --allow-origin, not from " +
                                   std::string(origin->value()));
        const bool lines = route_.kind == Route::LiveLines;
        if (!lines) {
            if (const int wait = s.limit.take(address_); wait != 0) {
                api::Reply r = api::refusal(429, "too many games from this address: at most " +
                                                     std::to_string(s.settings.games_per_minute) + " a minute");
                r.headers.emplace_back("Retry-After", std::to_string(wait));
                return reply(std::move(r));
            }
            auto name = api::game_name(query);
            if (auto* refused = std::get_if<api::Reply>(&name)) return reply(std::move(*refused));
            name_ = std::move(std::get<NameCheck>(name));
            authorization_ = std::string(req[http::field::authorization]);
        }
        const auto length = parser_->content_length();
        const std::size_t most = lines ? s.settings.live.batch_bytes : HttpLimits::body_bytes;
        if (length.value_or(0) > most)
            return refuse(413, lines ? "a batch's body is at most " + std::to_string(most) + " bytes" : too_long);
        const std::size_t share = length ? static_cast<std::size_t>(*length)
                                         : lines ? most : HttpLimits::chunked_body_bytes;
        if (s.body_bytes.fetch_add(share) + share > HttpLimits::bodies_bytes) {
            s.body_bytes -= share;
            api::Reply r = api::refusal(503, "the server is busy taking other games: try again shortly");
            r.headers.emplace_back("Retry-After", "1");
            return reply(std::move(r));
        }
        body_slot_.emplace(s.body_bytes, share);
        if (beast::iequals(req[http::field::expect], "100-continue")) {
            auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
            out_ = go_on;
            stream_.expires_after(s.body_time());
            return http::async_write(stream_, *go_on, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) return self->close();
                self->read_body();
            });
        }
        read_body();
    }

    // POST /api/live?name=NAME: counted as a game sent, from the same origins.
    void start_live(const api::Query& query) {
        Server::Impl& s = *server_;
        Request& req = parser_->get();
        const auto origin = req.find(http::field::origin);
        if (origin != req.end() && !origin_allowed(std::string(origin->value()), std::string(req[http::field::host])))
            return refuse(403, "games are taken from this table's own pages and from --allow-origin, not from " +
                                   std::string(origin->value()));
        if (const int wait = s.limit.take(address_); wait != 0) {
            api::Reply r = api::refusal(429, "too many games from this address: at most " +
                                                 std::to_string(s.settings.games_per_minute) + " a minute");
            r.headers.emplace_back("Retry-After", std::to_string(wait));
            return reply(std::move(r));
        }
        auto name = api::game_name(query);
        if (auto* refused = std::get_if<api::Reply>(&name)) return reply(std::move(*refused));
        on_database([&s, name = std::get<NameCheck>(name), auth = std::string(req[http::field::authorization])] {
            return s.live->start(name, auth);
        });
    }

    // GET /api/live/ID/events: the game found (or read) on a database thread, then streamed
    // from here, from the line after Last-Event-ID (or ?from=N) on.
    void watch_game(Request& req) {
        std::size_t next = 0;
        const auto number = [](std::string_view t) -> std::optional<std::size_t> {
            if (t.empty() || t.size() > 15 || t.find_first_not_of("0123456789") != std::string_view::npos)
                return std::nullopt;
            return static_cast<std::size_t>(std::stoull(std::string(t)));
        };
        const std::string_view last(req["Last-Event-ID"].data(), req["Last-Event-ID"].size());
        const std::string_view target(req.target().data(), req.target().size());
        const std::size_t q = target.find('?');
        const api::Query query = parse_query(q == std::string_view::npos ? "" : target.substr(q + 1));
        if (!last.empty()) {
            const auto n = number(last);
            if (!n) return refuse(400, "Last-Event-ID is the index of the last line had");
            next = *n + 1;
        } else if (const auto f = query.find("from"); f != query.end()) {
            const auto n = number(f->second);
            if (!n) return refuse(400, "from is the index of the first line wanted");
            next = *n;
        }
        auto self = shared_from_this();
        auto guard = net::make_work_guard(stream_.get_executor());
        Server::Impl& s = *server_;
        const bool taken = s.database.submit([self, guard, next, id = route_.arg, server = server_]() mutable {
            std::optional<api::Reply> refused;
            std::shared_ptr<LiveGame> game;
            try {
                std::int64_t n = 0;
                const std::string& t = id;
                if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos ||
                    (n = std::stoll(t)) <= 0)
                    refused = api::refusal(400, "a live game's id is a whole number from 1 to 999999999999999999");
                else if (!(game = server->live->find(n)))
                    refused = api::refusal(404, "no live game " + t);
            } catch (const StoreError&) {
                ++server->metrics.database_errors;
                refused = api::refusal(503, "the table's database is not available: try again shortly");
                refused->headers.emplace_back("Retry-After", "1");
            }
            auto executor = self->stream_.get_executor();
            net::post(executor, [self = std::move(self), game = std::move(game), refused = std::move(refused), next]() mutable {
                if (refused) return self->reply(std::move(*refused));
                self->start_stream(std::move(game), next);
            });
        });
        if (!taken) {
            api::Reply r = api::refusal(503, "the server is busy: try again shortly");
            r.headers.emplace_back("Retry-After", "1");
            reply(std::move(r));
        }
    }

    // The event stream's header, then its events as they fall due; a game's (game given) or
    // the list's. The answer has no length: it ends when the connection closes.
    void start_stream(std::shared_ptr<LiveGame> game, std::size_t next) {
        Server::Impl& s = *server_;
        std::weak_ptr<Session> weak = shared_from_this();
        auto executor = stream_.get_executor();
        auto wake = [weak, executor] {
            net::post(executor, [weak] {
                if (auto self = weak.lock()) self->wait_timer_.cancel();
            });
        };
        watch_token_ = game ? s.live->watch(*game, wake) : s.live->watch_list(wake);
        if (!watch_token_) {
            api::Reply r = api::refusal(503, game ? "this game has all the watchers it takes: try again later"
                                                  : "the server has all the watchers it takes: try again later");
            r.headers.emplace_back("Retry-After", "10");
            return reply(std::move(r));
        }
        watching_ = std::move(game);
        place_ = LiveTable::Place{};
        place_.next = next;
        streaming_ = true;
        ++s.metrics.requests[2];
        stream_write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n"
                     "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n"
                     "retry: 1000\n\n");
    }

    void stream_write(std::string text) {
        stream_out_ = std::move(text);
        // A watcher that does not read holds one piece, and only so long.
        stream_.expires_after(server_->body_time());
        net::async_write(stream_, net::buffer(stream_out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->end_stream();
            self->last_write_ = Clock::now();
            if (self->stream_ends_) return self->end_stream();
            self->stream_pump();
        });
    }

    void stream_pump() {
        Server::Impl& s = *server_;
        if (s.stopping) return end_stream();
        std::int64_t wait_ms = -1;
        if (watching_) {
            LiveTable::Due d = s.live->due(*watching_, place_, unix_ms(), stream_piece);
            if (!d.text.empty()) {
                stream_ends_ = d.end;
                return stream_write(std::move(d.text));
            }
            wait_ms = d.wait_ms;
        } else {
            const auto since = Clock::now() - last_list_;
            if (since < list_every) {
                wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(list_every - since).count() + 1;
            } else if (auto event = s.live->list_event(list_seen_)) {
                list_seen_ = event->first;
                last_list_ = Clock::now();
                return stream_write(std::move(event->second));
            }
        }
        const auto quiet = Clock::now() - last_write_;
        if (quiet >= keep_alive_every) return stream_write(": keep-alive\n\n");
        auto until = std::chrono::duration_cast<std::chrono::milliseconds>(keep_alive_every - quiet);
        if (wait_ms >= 0) until = std::min(until, std::chrono::milliseconds(wait_ms));
        wait_timer_.expires_after(until);
        wait_timer_.async_wait([self = shared_from_this()](beast::error_code) { self->stream_pump(); });
    }

    void stop_watching() {
        if (!watch_token_) return;
        if (watching_) server_->live->unwatch(*watching_, *watch_token_);
        else server_->live->unwatch_list(*watch_token_);
        watch_token_.reset();
    }

    void end_stream() {
        stop_watching();
        wait_timer_.cancel();
        close();
    }

    bool origin_allowed(const std::string& origin, const std::string& host) const {
        const auto lower = [](std::string t) {
            for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return t;
        };
        const std::string o = lower(origin);
        if (!host.empty() && (o == "http://" + lower(host) || o == "https://" + lower(host))) return true;
        for (const std::string& a : server_->settings.allow_origins)
            if (o == lower(a)) return true;
        return false;
    }

    // The body within the body time, and after that at least HttpLimits::body_bytes_a_second
    // on average: each piece read moves the deadline on by what it brought, so a large game
    // over a slow line arrives, while a client that stops sending loses its share of the
    // bodies' bytes within the body time.
    void read_body() {
        if (parser_->is_done()) return on_body({});  // an empty body
        if (route_.kind == Route::LiveLines)
            parser_->body_limit(server_->settings.live.batch_bytes);
        else
            parser_->body_limit(parser_->content_length() ? HttpLimits::body_bytes : HttpLimits::chunked_body_bytes);
        body_start_ = Clock::now();
        body_read_ = 0;
        read_body_piece();
    }

    void read_body_piece() {
        stream_.expires_at(body_start_ + server_->body_time() +
                           std::chrono::milliseconds(body_read_ * 1000 / HttpLimits::body_bytes_a_second));
        http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->body_read_ += n;
            if (!ec && !self->parser_->is_done()) return self->read_body_piece();
            self->on_body(ec);
        });
    }

    void on_body(beast::error_code ec) {
        if (ec == http::error::body_limit && route_.kind == Route::LiveLines)
            return refuse(413, "a batch's body is at most " + std::to_string(server_->settings.live.batch_bytes) + " bytes");
        if (ec == http::error::body_limit)
            return refuse(413, parser_->content_length() ? too_long : chunks_too_long);
        if (ec == beast::error::timeout || ec == http::error::partial_message ||
            ec == http::error::end_of_stream || ec == net::error::connection_reset ||
            ec == net::error::operation_aborted)
            return close();
        if (ec) return refuse(400, "malformed request: " + ec.message());
        unread_body_ = false;
        Server::Impl& s = *server_;
        if (route_.kind == Route::LiveLines) {
            return on_database([&s, id = route_.arg, auth = std::string(parser_->get()[http::field::authorization]),
                                body = std::move(parser_->get().body())] { return s.live->take(id, auth, body); },
                               &s.live_batches);
        }
        auto body = std::make_shared<std::string>(std::move(parser_->get().body()));
        ++s.metrics.replays_waiting;
        // The replay on the replay pool, then the entry stored on the database pool, then the
        // answer written here. Each job keeps the I/O threads running until it has answered.
        // A job hands its session on (to the next job or to the strand) before its work guard
        // goes, so that no session outlives the I/O threads.
        auto self = shared_from_this();
        auto work = net::make_work_guard(stream_.get_executor());
        const bool taken = s.replays.submit([self, work, body, server = server_]() mutable {
            --server->metrics.replays_waiting;
            const auto start = Clock::now();
            std::optional<Verdict> verdict;
            std::optional<api::Reply> failed;
            try {
                verdict = verify_recording(*body);
            } catch (const std::exception& e) {
                failed = api::refusal(500, std::string("the replay failed: ") + e.what());
            }
            server->metrics.replayed(Clock::now() - start);
            Session* me = self.get();
            if (failed) return me->answer_later(std::move(self), std::move(*failed));
            me->on_database([me, body, verdict = std::move(*verdict), server]() {
                api::Reply r = api::add_game(*server->store, me->name_, verdict, me->authorization_);
                if (r.status == 201) ++server->stored;
                return r;
            });
            self.reset();  // the database job holds the session now
        });
        if (!taken) {
            --s.metrics.replays_waiting;
            api::Reply r = api::refusal(503, "the server is busy replaying other games: try again shortly");
            r.headers.emplace_back("Retry-After", "1");
            reply(std::move(r));
        }
    }

    // Runs work on the database pool (or the one given) and answers what it gives; 503 when
    // the database is away or too many calls wait.
    void on_database(std::function<api::Reply()> work, ReplayPool* pool = nullptr) {
        auto self = shared_from_this();
        auto guard = net::make_work_guard(stream_.get_executor());
        const bool taken = (pool != nullptr ? *pool : server_->database).submit([self, guard, work = std::move(work)]() mutable {
            api::Reply r;
            try {
                r = work();
            } catch (const StoreError&) {
                // The database is away (stopped, restarting, unreachable): the next call opens
                // the connection again.
                ++self->server_->metrics.database_errors;
                r = api::refusal(503, "the table's database is not available: try again shortly");
                r.headers.emplace_back("Retry-After", "1");
            } catch (const std::exception& e) {
                r = api::refusal(500, e.what());
            }
            work = nullptr;
            Session* me = self.get();
            me->answer_later(std::move(self), std::move(r));
        });
        if (!taken) {
            api::Reply r = api::refusal(503, "the server is busy: try again shortly");
            r.headers.emplace_back("Retry-After", "1");
            net::post(stream_.get_executor(), [self, r = std::move(r)]() mutable { self->reply(std::move(r)); });
        }
    }

    // From another thread: the answer goes back to this session's strand.
    void answer_later(std::shared_ptr<Session> self, api::Reply r) {
        auto executor = stream_.get_executor();
        net::post(executor, [self = std::move(self), r = std::move(r)]() mutable { self->reply(std::move(r)); });
    }

    void refuse(int status, const std::string& why) { reply(api::refusal(status, why)); }

    void table_page(const SiteFile& f) {
        api::Reply r;
        r.type = std::string(f.type);
        r.body = std::string(f.text);
        // Names only ever reach the page as text, and no script but its own runs there.
        r.headers.emplace_back("Content-Security-Policy", "default-src 'self'; object-src 'none'; base-uri 'none'");
        reply(std::move(r));
    }

    // A file of the built site under /play/, never one outside it.
    void play_file() {
        Server::Impl& s = *server_;
        if (s.site_root.empty()) return refuse(404, "this server has no browser edition: start it with --site DIR");
        std::string rel = route_.arg;
        for (const char* escaped : {"%2f", "%5c", "%00"})
            for (std::size_t i = 0; i + 3 <= rel.size(); ++i)
                if (beast::iequals(beast::string_view(rel).substr(i, 3), escaped)) return refuse(404, "no such page");
        rel = decoded(rel, false);
        if (rel.empty() || rel.back() == '/') rel += "index.html";
        for (std::size_t from = 0; from <= rel.size();) {
            const std::size_t to = std::min(rel.find('/', from), rel.size());
            const std::string_view part = std::string_view(rel).substr(from, to - from);
            if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos)
                return refuse(404, "no such page");
            from = to + 1;
        }
        // Where the path really leads, links followed: it must stay in the site's folder.
        char* real = ::realpath((s.site_root + "/" + rel).c_str(), nullptr);
        const std::string path = real != nullptr ? real : "";
        std::free(real);
        struct stat st {};
        if (path.compare(0, s.site_root.size() + 1, s.site_root + "/") != 0 || ::stat(path.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            return refuse(404, "no such page");
        const std::string ext = std::filesystem::path(path).extension().string();
        const bool head = parser_->get().method() == http::verb::head;
        const unsigned version = parser_->get().version();
        const auto common = [&](auto& res) {
            res.version(version);
            res.set(http::field::content_type, file_type(ext));
            res.set(http::field::cache_control, "no-cache");
            res.set("X-Content-Type-Options", "nosniff");
        };
        if (ext == ".html") {
            // Read whole: its policy names the hashes of its inline scripts.
            std::ifstream in(path, std::ios::binary);
            std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            http::response<http::string_body> res{http::status::ok, version};
            common(res);
            res.set("Content-Security-Policy", s.policy_for(path, html, st));
            res.body() = std::move(html);
            return send(std::move(res), head);
        }
        beast::error_code ec;
        http::file_body::value_type file;
        file.open(path.c_str(), beast::file_mode::scan, ec);
        if (ec) return refuse(404, "no such page");
        http::response<http::file_body> res{http::status::ok, version};
        common(res);
        static const std::string plain_policy = play_policy("");
        res.set("Content-Security-Policy", plain_policy);
        if (head) {
            http::response<http::empty_body> h{http::status::ok, version};
            common(h);
            h.content_length(file.size());
            return send(std::move(h), false, false);
        }
        res.body() = std::move(file);
        send(std::move(res), false);
    }

    void reply(api::Reply r) {
        http::response<http::string_body> res{static_cast<http::status>(r.status), parser_->get().version()};
        res.set(http::field::content_type, r.type);
        for (auto& [name, value] : r.headers) res.set(name, value);
        if (route_.kind == Route::Recording && r.status == 200)
            res.set(http::field::cache_control, "public, max-age=31536000, immutable");
        else if (route_.kind == Route::TablePage || route_.kind == Route::PlayerPage || route_.kind == Route::Play)
            res.set(http::field::cache_control, "no-cache");
        else
            res.set(http::field::cache_control, "no-store");
        if (route_.kind == Route::Game) count_game(r);
        res.body() = std::move(r.body);
        send(std::move(res), parser_->get().method() == http::verb::head);
    }

    void count_game(const api::Reply& r) {
        Server::Impl& s = *server_;
        if (r.status == 201) {
            ++s.metrics.verified;
            std::string where;
            for (const auto& [name, value] : r.headers)
                if (name == "Location") where = value;
            s.log.write("game from " + address_ + " stored: " + where + " (" + name_.name + ")");
        } else if (r.status > 0 && r.status < 600) {
            ++s.metrics.refused[static_cast<std::size_t>(r.status)];
        }
        if (r.status == 500) s.log.write("game from " + address_ + " failed: " + r.body);
    }

    // Writes the answer, then reads the next request, or closes when either side asked or a
    // body went unread (its bytes would be taken for the next request).
    template <class Body>
    void send(http::response<Body>&& res, bool head, bool prepare = true) {
        Server::Impl& s = *server_;
        const unsigned status = res.result_int();
        ++s.metrics.requests[std::min<std::size_t>(status / 100, 5)];
        res.set("X-Content-Type-Options", "nosniff");
        const bool close_after = !keep_alive_ || unread_body_ || s.stopping;
        res.keep_alive(!close_after);
        if (prepare) res.prepare_payload();
        if constexpr (std::is_same_v<Body, http::string_body>) {
            if (head) res.body().clear();  // the length stays that of the GET's answer
        }
        auto out = std::make_shared<http::response<Body>>(std::move(res));
        out_ = out;
        stream_.expires_after(s.body_time());
        http::async_write(stream_, *out, [self = shared_from_this(), close_after](beast::error_code ec, std::size_t) {
            self->out_.reset();
            self->body_slot_.reset();
            if (ec) return self->close();
            if (!close_after) return self->read_header();
            if (self->unread_body_) return self->drain();
            self->close();
        });
    }

    // After an answer that left the request's body unread: our side is shut, and a little of
    // what the client still sends is read and dropped, so that closing does not reset the
    // connection before the client has read the answer.
    void drain() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.expires_after(std::chrono::seconds(HttpLimits::drain_seconds));
        drain_more();
    }

    void drain_more() {
        stream_.async_read_some(net::buffer(drain_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->drained_ += n;
            if (ec || self->drained_ >= HttpLimits::drain_bytes) return self->close();
            self->drain_more();
        });
    }

    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }
};

}  // namespace

std::string Server::Impl::policy_for(const std::string& file, const std::string& html, const struct stat& st) {
    const std::string stamp = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                              "/" + std::to_string(st.st_size);
    std::lock_guard lock(policies_mutex);
    auto& [known, policy] = policies[file];
    if (known != stamp || policy.empty()) {
        known = stamp;
        policy = play_policy(html);
    }
    return policy;
}

void Server::Impl::accept() {
    acceptor.async_accept(net::make_strand(ioc), [self = this](beast::error_code ec, tcp::socket socket) {
        if (self->stopping) return;
        if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory) {
            // Out of files: accept again shortly, rather than spin on the same error.
            if (Clock::now() - self->last_refusal_said > std::chrono::seconds(10)) {
                self->log.write("cannot take a connection: " + ec.message());
                self->last_refusal_said = Clock::now();
            }
            self->retry.expires_after(std::chrono::milliseconds(100));
            self->retry.async_wait([self](beast::error_code e) {
                if (!e && !self->stopping) self->accept();
            });
            return;
        }
        if (!ec) {
            // An answer goes out at once, not after the client's acknowledgement of the last.
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Session>(std::move(socket), self)->start();
        }
        self->accept();
    });
}

// Once a second on a database thread: the live games' abandonment, ranking and forgetting.
void Server::Impl::sweep_soon() {
    sweep_timer.expires_after(std::chrono::seconds(1));
    sweep_timer.async_wait([self = this](beast::error_code ec) {
        if (ec || self->stopping) return;
        auto guard = net::make_work_guard(self->ioc);
        const bool taken = self->database.submit([self, guard] {
            try {
                self->live->sweep();
            } catch (const StoreError&) {
                ++self->metrics.database_errors;
            } catch (const std::exception& e) {
                self->log.write(std::string("live games' sweep failed: ") + e.what());
            }
            net::post(self->ioc, [self] {
                if (!self->stopping) self->sweep_soon();
            });
        });
        if (!taken) self->sweep_soon();
    });
}

void Server::Impl::begin_stop() {
    stopping = true;
    beast::error_code ec;
    acceptor.close(ec);
    retry.cancel();
    sweep_timer.cancel();
    std::lock_guard lock(sessions_mutex);
    for (auto& [session, stop_if_idle] : sessions) stop_if_idle();
}

Server::Server(Settings settings) : settings_(std::move(settings)) {}

Server::~Server() = default;

namespace {
std::mutex run_mutex;
}

int Server::run(std::ostream& out, std::ostream& err) {
    std::shared_ptr<Impl> impl;
    {
        std::lock_guard lock(run_mutex);
        if (stop_requested_) return 0;
        impl = std::make_shared<Impl>(settings_, err);
        // Listening first: an address that cannot be had opens no database, creates no file.
        beast::error_code ec;
        const auto address = net::ip::make_address(settings_.host, ec);
        if (!ec) {
            const tcp::endpoint where(address, static_cast<unsigned short>(settings_.port));
            impl->acceptor.open(where.protocol(), ec);
            if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
            if (!ec) impl->acceptor.bind(where, ec);
            if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
        }
        if (ec) {
            impl->log.write("cannot listen on " + settings_.host + ":" + std::to_string(settings_.port) + ": " +
                            ec.message());
            return 1;
        }
        try {
            impl->store = std::make_unique<Store>(settings_.database);
        } catch (const std::exception& e) {
            impl->log.write(e.what());
            return 1;
        }
        impl->store->on_change([log = &impl->log](const std::string& what) { log->write("database " + what); });
        impl->live = std::make_unique<LiveTable>(*impl->store, settings_.live,
                                                 [log = &impl->log](const std::string& what) { log->write(what); });
        // The live games of the database, replayed to their last line, before any batch.
        try {
            impl->live->load_all();
        } catch (const StoreError& e) {
            impl->log.write(std::string("live games not loaded: ") + e.what());
        }
        if (settings_.site) {
            char* real = ::realpath(settings_.site->c_str(), nullptr);
            impl->site_root = real != nullptr ? real : *settings_.site;
            std::free(real);
        }
        const int port = impl->acceptor.local_endpoint().port();
        const bool v6 = settings_.host.find(':') != std::string::npos;
        out << "quorvax-scores: serving on http://" << (v6 ? "[" : "") << settings_.host << (v6 ? "]" : "") << ':'
            << port << "/" << std::endl;
        impl_ = impl;
        net::dispatch(impl->acceptor.get_executor(), [impl = impl.get()] { impl->accept(); });
        net::post(impl->ioc, [impl = impl.get()] { impl->sweep_soon(); });
        if (impl->store->shared())
            impl->listener = std::thread([impl = impl.get()] {
                impl->store->listen_live(
                    [impl](std::int64_t id) {
                        impl->database.submit([impl, id] {
                            try {
                                impl->live->heard(id);
                            } catch (const std::exception&) {
                                ++impl->metrics.database_errors;
                            }
                        });
                    },
                    [impl] { return impl->stopping.load(); });
            });
    }
    // Each I/O thread runs until no connection, accept or job is left: after stop(), once every
    // request in flight is answered.
    const unsigned count = settings_.io_threads != 0 ? settings_.io_threads : std::max(1u, std::thread::hardware_concurrency());
    // A handler that throws (out of memory, say) loses its connection, not the server.
    const auto serve = [impl = impl.get()] {
        for (;;) {
            try {
                impl->ioc.run();
                return;
            } catch (const std::exception& e) {
                impl->log.write(std::string("a connection failed: ") + e.what());
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < count; ++i) threads.emplace_back(serve);
    serve();
    for (std::thread& t : threads) t.join();
    if (impl->listener.joinable()) impl->listener.join();
    {
        std::lock_guard lock(run_mutex);
        impl_.reset();
    }
    return 0;
}

void Server::stop() {
    std::lock_guard lock(run_mutex);
    stop_requested_ = true;
    if (impl_) net::post(impl_->acceptor.get_executor(), [impl = impl_.get()] { impl->begin_stop(); });
}

}  // namespace quorvax::scores
