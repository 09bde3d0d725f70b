// What keeps the server serving under load: a rate limit for each client address, and the
// bounded pool that replays recordings.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quorvax::scores {

// At most `per_minute` games from one address in any minute. Addresses live in memory only.
class RateLimit {
public:
    using Clock = std::chrono::steady_clock;
    explicit RateLimit(int per_minute) : per_minute_(per_minute) {}
    // 0 when the address may send now (and counts it); else the seconds until it may.
    int take(const std::string& address, Clock::time_point now = Clock::now());

private:
    std::mutex mutex_;
    int per_minute_;
    std::unordered_map<std::string, std::deque<Clock::time_point>> sent_;
    Clock::time_point last_sweep_{};
};

// Runs jobs on a fixed number of threads; beyond one job each, at most `queue` jobs wait for
// one. A job that finds the queue full is not taken. Finishes every job taken before the pool is gone.
class ReplayPool {
public:
    ReplayPool(unsigned threads, std::size_t queue);
    ~ReplayPool();
    ReplayPool(const ReplayPool&) = delete;
    ReplayPool& operator=(const ReplayPool&) = delete;

    bool submit(std::function<void()> job);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::size_t queue_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace quorvax::scores
