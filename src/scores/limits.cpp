/*
 * Holds the two load guards. RateLimit keeps, for each client address, a deque of the times it was
 * let through in the last minute, all under one mutex; each take prunes that deque and either
 * counts the new request or answers the seconds to wait. ReplayPool starts its worker threads at
 * construction; submit puts jobs on a shared deque and wakes one worker, refusing a job once
 * running plus waiting jobs reach threads plus queue, and the destructor sets stopping_, wakes
 * every worker and joins them after they drain what is queued.
 */
#include "scores/limits.h"

namespace quorvax::scores {

int RateLimit::take(const std::string& address, Clock::time_point now) {
    const auto minute = std::chrono::minutes(1);
    std::lock_guard lock(mutex_);
    // Now and then the addresses with nothing in the last minute are forgotten.
    if (now - last_sweep_ > minute) {
        for (auto it = sent_.begin(); it != sent_.end();) {
            if (it->second.empty() || now - it->second.back() >= minute) it = sent_.erase(it);
            else ++it;
        }
        last_sweep_ = now;
    }
    // operator[] makes an empty deque for an address not seen; its old times are dropped first so
    // only the last minute counts.
    auto& times = sent_[address];
    while (!times.empty() && now - times.front() >= minute) times.pop_front();
    // Full: the wait is until the oldest time leaves the minute. Example: per_minute 3, oldest at
    // 10.0 s, now 40.2 s: wait 29.8 s, rounded up to 30. A refusal never answers 0, which would
    // read as allowed.
    if (static_cast<int>(times.size()) >= per_minute_) {
        const auto wait = times.front() + minute - now;
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
        return seconds < 1 ? 1 : static_cast<int>(seconds);
    }
    // Only a request that is let through is recorded; refused ones do not lengthen the wait.
    times.push_back(now);
    return 0;
}

ReplayPool::ReplayPool(unsigned threads, std::size_t queue) : queue_(queue) {
    // Zero threads would leave jobs queued with nobody to run them, so at least one is started.
    if (threads == 0) threads = 1;
    std::lock_guard lock(mutex_);  // submit reads threads_.size()
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ReplayPool::~ReplayPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
}

bool ReplayPool::submit(std::function<void()> job) {
    {
        // Capacity counts jobs running as well as waiting: with 4 threads and queue 8, a submit is
        // refused while 12 jobs are running or waiting together.
        std::lock_guard lock(mutex_);
        // Each thread runs one job; beyond those, `queue_` may wait.
        if (stopping_ || jobs_.size() + running_ >= threads_.size() + queue_) return false;
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

void ReplayPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // With stopping_ set, workers keep taking jobs until the deque is empty, so every
            // accepted job runs before the destructor's join returns.
            if (jobs_.empty()) return;  // stopping, and nothing left to do
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // running_ is raised before the lock is released so that submit never sees the popped
            // job as gone while it still occupies a thread.
            ++running_;
        }
        // The job runs without the lock, so submit and other workers are not held up by a long
        // replay.
        job();
        std::lock_guard lock(mutex_);
        --running_;
    }
}

}  // namespace quorvax::scores
