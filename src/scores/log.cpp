/*
 * Turns each event into one escaped, capped line and queues it; a writer thread started in the
 * constructor drains the queue to the stream in batches, so callers hold the mutex only to push a
 * string. The destructor sets stopping_, wakes the writer and joins it.
 */
#include "scores/log.h"

#include "script/utf8.h"

namespace quorvax::scores {

Log::Log(std::ostream& out) : out_(out), writer_([this] { run(); }) {}

Log::~Log() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_one();
    writer_.join();
}

std::string Log::one_line(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    const std::string_view cut = "…";
    std::string line;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // ASCII is one byte; otherwise utf8_sequence gives the sequence's length, or 0 for an
        // invalid byte, which is then escaped alone.
        std::size_t n = c < 0x80 ? 1 : script::utf8_sequence(text, i);
        std::string piece;
        if (c == '\n') piece = "\\n";
        else if (c == '\t') piece = "\\t";
        else if (c == '\\') piece = "\\\\";
        else if (n == 0 || c < 0x20 || c == 0x7f) {
            piece = {'\\', 'x', hex[c >> 4], hex[c & 15]};
            n = 1;
        } else {
            piece = text.substr(i, n);
        }
        // Checked before appending, leaving room for the cut mark, so the result stays within
        // max_line_bytes.
        if (line.size() + piece.size() > max_line_bytes - cut.size()) {
            line += cut;
            return line;
        }
        line += piece;
        i += n;
    }
    return line;
}

void Log::write(std::string_view text) {
    std::string line = "quorvax-scores: " + one_line(text) + "\n";
    {
        // Held only to move a string in: never while writing.
        std::lock_guard lock(mutex_);
        if (lines_.size() >= max_queued_lines) {
            ++dropped_since_;
            ++dropped_total_;
            return;
        }
        lines_.push_back(std::move(line));
    }
    ready_.notify_one();
}

void Log::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return stopping_ || !lines_.empty(); });
        // Empty here only when stopping, so queued lines are all written before the thread ends.
        if (lines_.empty()) return;
        std::deque<std::string> batch;
        batch.swap(lines_);
        const std::uint64_t dropped = dropped_since_;
        dropped_since_ = 0;
        // Unlocked while writing, so write() never waits on a stuck stream.
        lock.unlock();
        if (dropped != 0)
            out_ << "quorvax-scores: " << dropped << " log lines dropped: stderr was not taking them\n";
        for (const std::string& line : batch) out_ << line;
        out_.flush();
        lock.lock();
    }
}

}  // namespace quorvax::scores
