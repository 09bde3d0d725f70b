#include "scores/server.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <ctime>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "scores/limits.h"
#include "scores/names.h"
#include "scores/site_files.h"
#include "scores/store.h"
#include "scores/verify.h"
#include "version.h"

namespace quorvax::scores {

namespace {

using nlohmann::json;

void answer(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

void refuse(httplib::Response& res, int status, const std::string& why) {
    answer(res, status, json{{"error", why}});
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

std::string utc_now() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

json entry_json(const Entry& e) {
    const std::string recording = "/api/games/" + std::to_string(e.id) + "/recording";
    return json{{"id", e.id},
                {"name", e.name},
                {"score", e.score},
                {"stage", e.stage},
                {"length_ms", e.length_ms},
                {"seed", std::to_string(e.seed)},  // past 2^53 a JSON number loses digits
                {"sha256", e.sha256},
                {"received", e.received},
                {"version", e.version},
                {"recording", recording},
                {"watch", "/play/#watch=" + recording}};
}

// A whole number in plain decimal digits within [0, most], or nothing.
std::optional<std::uint64_t> whole(const std::string& text, std::uint64_t most) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (most - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

const char* reason(int status) {
    switch (status) {
        case 400: return "bad request";
        case 404: return "no such page";
        case 405: return "method not allowed";
        case 413: return "the body is over 8 MiB";
        case 414: return "the address is too long";
        case 431: return "the headers are too large";
        default: return "the request cannot be answered";
    }
}

}  // namespace

std::uint64_t challenge_seed(std::int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return static_cast<std::uint64_t>(tm.tm_year + 1900) * 10000 +
           static_cast<std::uint64_t>(tm.tm_mon + 1) * 100 + static_cast<std::uint64_t>(tm.tm_mday);
}

struct Server::Impl {
    Impl(const Settings& s)
        : store(s.database),
          limit(s.games_per_minute),
          pool(s.replay_threads != 0 ? s.replay_threads
                                     : std::max(1u, std::thread::hardware_concurrency()),
               s.replay_queue) {}

    Store store;
    RateLimit limit;
    ReplayPool pool;
    httplib::Server http;
    bool bound = false;
    int limit_per_minute = 10;

    void post_game(const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& read);
    void routes(const Settings& s);
};

// The body is read here, after the checks that need none of it, and never past 8 MiB. Any
// form of body is taken as the recording's bytes, whatever its Content-Type says.
void Server::Impl::post_game(const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& read) {
    // A refusal before the body is read closes the connection: the body is not waited for.
    const auto refuse_unread = [&res](int status, const std::string& why) {
        res.set_header("Connection", "close");
        refuse(res, status, why);
    };
    if (const int wait = limit.take(req.remote_addr); wait != 0) {
        res.set_header("Retry-After", std::to_string(wait));
        return refuse_unread(429, "too many games from this address: at most " +
                                      std::to_string(limit_per_minute) + " a minute");
    }
    if (!req.has_param("name")) return refuse_unread(400, "give the player's name: ?name=NAME");
    const NameCheck name = check_name(req.get_param_value("name"));
    if (!name.ok) return refuse_unread(400, name.error);
    if (req.has_header("Content-Length")) {
        const auto length = whole(req.get_header_value("Content-Length"), UINT64_MAX);
        if (length && *length > max_body_bytes)
            return refuse_unread(413, "the body is over 8 MiB");
    }
    std::string body;
    bool over = false;
    const bool complete = read([&](const char* data, std::size_t n) {
        if (body.size() + n > max_body_bytes) {
            over = true;
            return false;
        }
        body.append(data, n);
        return true;
    });
    if (over || res.status == 413) return refuse_unread(413, "the body is over 8 MiB");
    if (!complete) return refuse_unread(400, "the body could not be read whole");
    const std::string sha = sha256_hex(body);
    // The replay runs on the pool; this connection's thread waits for its verdict.
    auto verdict = std::make_shared<std::promise<Verdict>>();
    std::future<Verdict> done = verdict->get_future();
    if (!pool.submit([verdict, &body] { verdict->set_value(verify_recording(body)); })) {
        res.set_header("Retry-After", "1");
        return refuse(res, 503, "the server is busy replaying other games: try again shortly");
    }
    const Verdict v = done.get();
    if (const auto* r = std::get_if<Refusal>(&v)) return refuse(res, r->status, r->message);
    const Verified& got = std::get<Verified>(v);
    if (got.score > static_cast<std::uint64_t>(INT64_MAX))
        return refuse(res, 422, "the score does not fit in the table");
    Entry e;
    e.name = name.name;
    e.score = static_cast<std::int64_t>(got.score);
    e.stage = got.stage;
    e.length_ms = got.length_ms;
    e.seed = got.seed;
    e.sha256 = sha;
    e.received = utc_now();
    e.version = QUORVAX_VERSION;
    e.game = sha;             // for now: the recording's hash stands for the game
    e.name_key = name.key;
    const Store::Added added = store.add(e, body);
    if (added.outcome == Store::Added::Outcome::same_game)
        return answer(res, 409, json{{"error", "this recording is in the table already"}, {"id", added.id}});
    if (added.outcome == Store::Added::Outcome::name_taken)
        return answer(res, 409, json{{"error", "the name is taken: " + added.name}, {"name", added.name}});
    e.id = added.id;
    json body_out = entry_json(e);
    body_out["rank"] = store.rank(e, std::nullopt);
    body_out["seed_rank"] = store.rank(e, e.seed);
    res.set_header("Location", "/api/games/" + std::to_string(e.id));
    answer(res, 201, body_out);
}

void Server::Impl::routes(const Settings& s) {
    using httplib::Request;
    using httplib::Response;

    // The table page and its script: names only ever reach it as text, and no script but
    // its own runs there.
    for (const SiteFile& f : site_files()) {
        http.Get(std::string(f.path), [&f](const Request&, Response& res) {
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; object-src 'none'; base-uri 'none'");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_content(std::string(f.text), std::string(f.type));
        });
    }

    http.Post("/api/games", [this](const Request& req, Response& res,
                                   const httplib::ContentReader& read) { post_game(req, res, read); });

    http.Get("/api/scores", [this](const Request& req, Response& res) {
        std::uint64_t lim = 100, off = 0;
        std::optional<std::uint64_t> seed;
        if (req.has_param("limit")) {
            const auto v = whole(req.get_param_value("limit"), 1000);
            if (!v || *v < 1 || *v > 100) return refuse(res, 400, "limit is 1 to 100");
            lim = *v;
        }
        if (req.has_param("offset")) {
            const auto v = whole(req.get_param_value("offset"), INT64_MAX);
            if (!v) return refuse(res, 400, "offset is a whole number");
            off = *v;
        }
        if (req.has_param("seed")) {
            seed = whole(req.get_param_value("seed"), UINT64_MAX);
            if (!seed) return refuse(res, 400, "seed is a whole number below 2^64");
        }
        json rows = json::array();
        std::int64_t rank = static_cast<std::int64_t>(off);
        for (const Entry& e : store.top(static_cast<std::int64_t>(lim), static_cast<std::int64_t>(off), seed)) {
            json row = entry_json(e);
            row["rank"] = ++rank;
            rows.push_back(std::move(row));
        }
        json body{{"scores", rows}, {"total", store.count(seed)}};
        if (seed) body["seed"] = std::to_string(*seed);
        answer(res, 200, body);
    });

    const auto game_id = [](const Request& req, Response& res) -> std::optional<std::int64_t> {
        const auto id = whole(req.matches[1], INT64_MAX);
        if (!id || *id == 0) {
            refuse(res, 400, "a game's id is a whole number from 1");
            return std::nullopt;
        }
        return static_cast<std::int64_t>(*id);
    };
    http.Get(R"(/api/games/([^/]*))", [this, game_id](const Request& req, Response& res) {
        const auto id = game_id(req, res);
        if (!id) return;
        const auto e = store.get(*id);
        if (!e) return refuse(res, 404, "no game " + std::to_string(*id));
        json body = entry_json(*e);
        body["rank"] = store.rank(*e, std::nullopt);
        body["seed_rank"] = store.rank(*e, e->seed);
        answer(res, 200, body);
    });
    http.Get(R"(/api/games/([^/]*)/recording)", [this, game_id](const Request& req, Response& res) {
        const auto id = game_id(req, res);
        if (!id) return;
        const auto text = store.recording(*id);
        if (!text) return refuse(res, 404, "no game " + std::to_string(*id));
        res.set_content(*text, "text/plain; charset=utf-8");
    });

    http.Get("/api/challenge", [](const Request&, Response& res) {
        const auto now = std::chrono::system_clock::now();
        const std::int64_t secs =
            std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        const std::uint64_t seed = challenge_seed(secs);
        const std::string day = std::to_string(seed);
        answer(res, 200,
               json{{"date", day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6, 2)},
                    {"seed", day},
                    {"scores", "/api/scores?seed=" + day}});
    });

    // The browser edition, from the built site.
    http.Get("/play", [](const Request&, Response& res) { res.set_redirect("/play/", 301); });
    if (s.site) {
        // The page's web app manifest, in the type browsers look for.
        http.set_file_extension_and_mimetype_mapping("webmanifest", "application/manifest+json");
        http.set_mount_point("/play/", *s.site);
    } else {
        http.Get("/play/.*", [](const Request&, Response& res) {
            refuse(res, 404, "this server has no browser edition: start it with --site DIR");
        });
    }

    http.set_error_handler([](const Request&, Response& res) {
        if (res.body.empty()) refuse(res, res.status, reason(res.status));
    });
    http.set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
        std::string what = "internal error";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const StoreError&) {
            // The database is away (stopped, restarting, unreachable): the next request
            // opens the connection again.
            res.set_header("Retry-After", "1");
            return refuse(res, 503, "the table's database is not available: try again shortly");
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        refuse(res, 500, what);
    });
}

Server::Server(Settings settings) : settings_(std::move(settings)) {}

Server::~Server() { delete impl_; }

namespace {
std::mutex run_mutex;
}

int Server::run(std::ostream& out, std::ostream& err) {
    Impl* impl = nullptr;
    {
        std::lock_guard lock(run_mutex);
        if (stop_requested_) return 0;
        try {
            impl_ = impl = new Impl(settings_);
        } catch (const std::exception& e) {
            err << "quorvax-scores: " << e.what() << '\n';
            return 1;
        }
        impl->limit_per_minute = settings_.games_per_minute;
        impl->store.on_change([&err](const std::string& what) {
            err << "quorvax-scores: database " << what << std::endl;
        });
        impl->routes(settings_);
        httplib::Server& http = impl->http;
        const int threads = settings_.http_threads;
        http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
        http.set_payload_max_length(max_body_bytes);
        http.set_read_timeout(settings_.read_timeout_s, 0);
        http.set_write_timeout(settings_.read_timeout_s, 0);
        http.set_keep_alive_timeout(settings_.read_timeout_s);
        int port = settings_.port;
        if (port == 0) {
            port = http.bind_to_any_port(settings_.host);
            impl->bound = port > 0;
        } else {
            impl->bound = http.bind_to_port(settings_.host, port);
        }
        if (!impl->bound) {
            err << "quorvax-scores: cannot listen on " << settings_.host << ':' << settings_.port
                << '\n';
            return 1;
        }
        const bool v6 = settings_.host.find(':') != std::string::npos;
        out << "quorvax-scores: serving on http://" << (v6 ? "[" : "") << settings_.host
            << (v6 ? "]" : "") << ':' << port << "/" << std::endl;
    }
    impl->http.listen_after_bind();
    listening_done_ = true;
    return 0;
}

void Server::stop() {
    std::lock_guard lock(run_mutex);
    stop_requested_ = true;
    if (impl_ == nullptr || !impl_->bound) return;
    // httplib's stop() does nothing before its loop runs: a stop that comes between binding
    // and that loop (a SIGTERM just after the start) waits for the loop, or it would be lost.
    while (!impl_->http.is_running() && !listening_done_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    impl_->http.stop();
}

}  // namespace quorvax::scores
