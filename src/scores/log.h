// The server's log on stderr: one line per event, each cut to max_line_bytes (ending in "…")
// with its control characters and invalid bytes escaped, so that a line never spans two and
// a client's text cannot forge one. Lines go through a bounded queue to a writer thread of
// their own: writing one never waits for stderr, and when stderr is stuck and the queue full
// the line is dropped and counted (the count is said once lines flow again).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

namespace quorvax::scores {

class Log {
public:
    static constexpr std::size_t max_line_bytes = 1000;
    static constexpr std::size_t max_queued_lines = 4096;

    // Lines are written to out, each prefixed "quorvax-scores: ".
    explicit Log(std::ostream& out);
    ~Log();  // writes every line queued, then returns
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    void write(std::string_view text);
    std::uint64_t dropped() const { return dropped_total_; }

    // The text as one safe line: control characters and bytes that are not UTF-8 as \xNN
    // (newline \n, tab \t, backslash \\), cut with "…" to at most max_line_bytes.
    static std::string one_line(std::string_view text);

private:
    void run();

    std::ostream& out_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> lines_;
    std::uint64_t dropped_since_ = 0;  // not yet said in the log
    std::atomic<std::uint64_t> dropped_total_{0};
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace quorvax::scores
